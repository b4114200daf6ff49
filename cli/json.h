// The JSON lines of quendal-batch --json: one object per line, built field by field. Pure
// functions on byte strings; no locale, no OS.
//
// Texts are bytes and file names need not be UTF-8, but JSON strings are Unicode. So a
// text field holds the text when it is valid UTF-8; when it is not, the field holds the
// text with each byte that is not part of a valid character replaced by U+FFFD (for
// people), and a second field named "<key>_b64" holds the exact bytes in base64 (RFC 4648,
// with padding): a reader that finds "<key>_b64" takes the bytes from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quendal::cli {

// `text` as a JSON string literal, quotes included. Escapes '"', '\\', every control
// character (U+0000..U+001F, U+007F..U+009F) and the characters that reorder text or
// separate lines, as \uXXXX (or \n, \t, \r, \b, \f); writes every other character as it
// is; replaces each byte that is not part of valid UTF-8 by U+FFFD. The result is valid
// UTF-8 and holds no control byte.
//   JsonString("a\"b\n") == "\"a\\\"b\\n\""
[[nodiscard]] std::string JsonString(std::string_view text);

// `bytes` in base64 (RFC 4648 alphabet, '=' padding).
//   Base64("\xff") == "/w=="
[[nodiscard]] std::string Base64(std::string_view bytes);

// One JSON object on one line, fields in the order they were added. Keys are ASCII names
// chosen by the program.
//   JsonObject().Text("kind", "rename").Number("n", 2).Line() == "{\"kind\":\"rename\",\"n\":2}"
class JsonObject {
  public:
    // A text field; adds "<key>_b64" with the exact bytes when `bytes` is not valid UTF-8.
    JsonObject& Text(std::string_view key, std::string_view bytes);
    JsonObject& Number(std::string_view key, std::uint64_t value);
    JsonObject& Boolean(std::string_view key, bool value);

    // The object, closed, without an end of line.
    [[nodiscard]] std::string Line() const;

  private:
    void Key(std::string_view key);

    std::string m_body;
};

}  // namespace quendal::cli
