// How quendal-batch shows names: every escaped name reads back, by Unescape and by a plain
// reader of the shell's quoting, as the exact bytes it came from, and holds nothing a
// terminal would act on; JSON strings and base64 give the bytes back as the JSON lines
// promise. Unescape, JsonString and SafeForTerminal take any bytes without crashing.
//
// Input: the name, any bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/json.h"
#include "cli/quoting.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/utf8_reference.h"

namespace {

using quendal::fuzz::Expect;
using quendal::fuzz::Unit;
using quendal::fuzz::Units;

// Characters a terminal may act on: C0 and C1 controls, DEL, the marks, embeddings,
// overrides and isolates that reorder text, and the line and paragraph separators.
bool TerminalActs(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 ||
           c == 0x2029;
}

// True when `text` is valid UTF-8 and no character of it is one a terminal acts on.
bool DrawsAsItIs(std::string_view text) {
    for (const Unit& unit : Units(text)) {
        if (!unit.valid || TerminalActs(unit.code)) {
            return false;
        }
    }
    return true;
}

// True when no character of `text` is one a terminal acts on, and no byte outside valid
// UTF-8 is one either (a lone 0x9B is CSI to a terminal that takes 8-bit controls).
bool ActsOnNothing(std::string_view text) {
    for (const Unit& unit : Units(text)) {
        if (TerminalActs(unit.code)) {
            return false;
        }
    }
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads `count` hex digits at `at`; nullopt when they are not all there.
std::optional<std::uint32_t> ReadHex(std::string_view s, std::size_t at, std::size_t count) {
    if (at + count > s.size()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int digit = HexValue(s[at + i]);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

// One $'...' body from `at` (after the opening quote) to its closing quote, as bash reads
// it: C escapes, \xHH a byte, \uHHHH a character. Advances `at` past the closing quote.
bool ReadDollarQuoted(std::string_view s, std::size_t& at, std::string& out) {
    static const std::string_view kSimple = "n\nt\tr\ra\ab\bf\fv\ve\x1b\\\\''\"\"";
    while (at < s.size() && s[at] != '\'') {
        if (s[at] != '\\') {
            out += s[at++];
            continue;
        }
        if (++at == s.size()) {
            return false;
        }
        const char kind = s[at++];
        if (kind == 'x' || kind == 'u') {
            const auto value = ReadHex(s, at, kind == 'x' ? 2 : 4);
            if (!value) {
                return false;
            }
            out += kind == 'x' ? std::string(1, static_cast<char>(*value))
                               : quendal::fuzz::Utf8Of(*value);
            at += kind == 'x' ? 2 : 4;
            continue;
        }
        const std::size_t pair = kSimple.find(kind);
        if (pair == std::string_view::npos || pair % 2 != 0) {
            return false;
        }
        out += kSimple[pair + 1];
    }
    return at++ < s.size();
}

// A shown name read as one word of a POSIX shell that knows $'...' (bash, zsh, ksh):
// unquoted characters, '...' and $'...' parts and \' between them. nullopt for anything a
// shell would read as more or less than one word or as something else.
std::optional<std::string> ReadShellWord(std::string_view s) {
    static const std::string_view kPlain = "%+,-./:=@_";
    std::string out;
    for (std::size_t at = 0; at < s.size();) {
        const char c = s[at];
        if (c == '\'') {
            const std::size_t close = s.find('\'', at + 1);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            out.append(s.substr(at + 1, close - at - 1));
            at = close + 1;
        } else if (c == '$' && at + 1 < s.size() && s[at + 1] == '\'') {
            at += 2;
            if (!ReadDollarQuoted(s, at, out)) {
                return std::nullopt;
            }
        } else if (c == '\\' && at + 1 < s.size() && s[at + 1] == '\'') {
            out += '\'';
            at += 2;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   static_cast<unsigned char>(c) >= 0x80 ||
                   kPlain.find(c) != std::string_view::npos) {
            out += c;
            ++at;
        } else {
            return std::nullopt;  // a blank, or a character the shell acts on
        }
    }
    return out;
}

void CheckEscape(std::string_view name) {
    const std::string shown = quendal::cli::Escape(name);
    Expect(!shown.empty(), "an escaped name is empty (name)", name);
    Expect(DrawsAsItIs(shown), "an escaped name holds a byte a terminal acts on (name, shown)",
           name, shown);
    const std::optional<std::string> back = quendal::cli::Unescape(shown);
    Expect(back && *back == name, "Unescape does not give the name back (name, shown)", name,
           shown);
    const std::optional<std::string> read = ReadShellWord(shown);
    Expect(read && *read == name, "a shell reads the escaped name as other bytes (name, shown)",
           name, shown);
    (void)quendal::cli::Unescape(name);  // any bytes: an answer, never a crash
    const std::string safe = quendal::cli::SafeForTerminal(name);
    Expect(ActsOnNothing(safe),
           "SafeForTerminal let through a byte a terminal acts on (text, safe)", name, safe);
}

// A JSON string literal read back: the bytes of the characters it stands for.
std::optional<std::string> ReadJsonString(std::string_view s) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t at = 1; at + 1 < s.size();) {
        const char c = s[at++];
        if (c == '"' || static_cast<unsigned char>(c) < 0x20) {
            return std::nullopt;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (at + 1 >= s.size()) {
            return std::nullopt;  // the backslash escapes the closing quote
        }
        const char kind = s[at++];
        static const std::string_view kSimple = "\"\"\\\\//b\bf\fn\nr\rt\t";
        const std::size_t pair = kSimple.find(kind);
        if (kind != 'u' && (pair == std::string_view::npos || pair % 2 != 0)) {
            return std::nullopt;
        }
        if (kind != 'u') {
            out += kSimple[pair + 1];
            continue;
        }
        const auto value = ReadHex(s, at, 4);
        if (!value || (*value >= 0xD800 && *value <= 0xDFFF)) {
            return std::nullopt;  // JsonString never needs a surrogate pair
        }
        out += quendal::fuzz::Utf8Of(*value);
        at += 4;
    }
    return out;
}

std::optional<std::string> ReadBase64(std::string_view s) {
    static const std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (s.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '=') {
            const bool tail = i + 2 >= s.size() && s.find_first_not_of('=', i) == s.npos;
            return tail ? std::optional<std::string>(out) : std::nullopt;
        }
        const std::size_t value = kAlphabet.find(s[i]);
        if (value == std::string_view::npos) {
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    return out;
}

void CheckJson(std::string_view text) {
    // What a JSON string of `text` must stand for: each byte outside valid UTF-8 as U+FFFD.
    std::string expected;
    for (const Unit& unit : Units(text)) {
        expected += unit.valid ? std::string(unit.bytes) : quendal::fuzz::Utf8Of(0xFFFD);
    }
    const std::string literal = quendal::cli::JsonString(text);
    Expect(DrawsAsItIs(literal), "a JSON string holds a byte a terminal acts on (text, literal)",
           text, literal);
    const std::optional<std::string> read = ReadJsonString(literal);
    Expect(read && *read == expected, "a JSON string reads back as other text (text, literal)",
           text, literal);

    const std::string encoded = quendal::cli::Base64(text);
    const std::optional<std::string> decoded = ReadBase64(encoded);
    Expect(decoded && *decoded == text, "base64 does not give the bytes back (text, base64)", text,
           encoded);

    const std::string line = quendal::cli::JsonObject().Text("name", text).Line();
    const std::string b64Key = "\"name_b64\":\"";
    const std::size_t b64 = line.find(b64Key);
    const bool valid = quendal::cli::IsValidUtf8(text);
    Expect(valid == (b64 == std::string::npos),
           "a JSON line holds exact bytes exactly when the name is not UTF-8 (text, line)", text,
           line);
    if (b64 != std::string::npos) {
        const std::size_t begin = b64 + b64Key.size();
        const std::optional<std::string> bytes =
            ReadBase64(std::string_view(line).substr(begin, line.find('"', begin) - begin));
        Expect(bytes && *bytes == text, "a JSON line's name_b64 is not the name (text, line)", text,
               line);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quendal::fuzz::ExactCopy name(quendal::fuzz::AsText(data, size));
    CheckEscape(name.View());
    CheckJson(name.View());
    return 0;
}
