// Small helpers shared by the fuzz targets: splitting an input into fields, copies whose
// last byte ends their allocation (so AddressSanitizer sees any read past them), and the
// failure report that makes libFuzzer keep the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace quendal::fuzz {

// The fuzzer's input as bytes.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Cuts the first field, up to the first NUL, off `input`; takes all of it when there is no
// NUL. Fields of a fuzz input are NUL-separated because no name, mask or argument holds one.
inline std::string_view TakeField(std::string_view& input) {
    const std::size_t end = input.find('\0');
    const std::string_view field = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return field;
}

// Every NUL-separated field of `input`; an empty input has none.
inline std::vector<std::string_view> SplitFields(std::string_view input) {
    std::vector<std::string_view> fields;
    while (!input.empty()) {
        fields.push_back(TakeField(input));
    }
    return fields;
}

// A copy of `text` in an allocation of exactly its size: a read one byte past its end is an
// AddressSanitizer report, which a std::string's spare capacity would hide.
class ExactCopy {
  public:
    explicit ExactCopy(std::string_view text) : m_bytes(text.begin(), text.end()) {}
    [[nodiscard]] std::string_view View() const { return {m_bytes.data(), m_bytes.size()}; }

  private:
    std::vector<char> m_bytes;
};

// Prints what disagreed, with the bytes involved, and aborts so that libFuzzer keeps the
// input as a finding.
[[noreturn]] inline void Fail(const char* what, std::string_view a = {}, std::string_view b = {}) {
    std::fprintf(stderr, "FUZZ FINDING: %s\n", what);
    for (const std::string_view text : {a, b}) {
        std::fprintf(stderr, "  [%zu bytes] ", text.size());
        for (const char c : text.substr(0, 200)) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
                std::fputc(byte, stderr);
            } else {
                std::fprintf(stderr, "\\x%02x", byte);
            }
        }
        std::fputs(text.size() > 200 ? "...\n" : "\n", stderr);
    }
    std::abort();
}

inline void Expect(bool holds, const char* what, std::string_view a = {}, std::string_view b = {}) {
    if (!holds) {
        Fail(what, a, b);
    }
}

}  // namespace quendal::fuzz
