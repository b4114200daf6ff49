// The ASCII letter primitives every byte-level case rule in Quendal rests on: the name
// order of a listing, the byte rule of masks and searches, and the fast path of the case
// conversions. Bytes 0x80 and above are never letters here.
#pragma once

#include <string_view>

namespace quendal::ascii {

[[nodiscard]] constexpr bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}

[[nodiscard]] constexpr bool IsLower(char c) {
    return c >= 'a' && c <= 'z';
}

[[nodiscard]] constexpr bool IsLetter(char c) {
    return IsUpper(c) || IsLower(c);
}

// 'a'-'z' to 'A'-'Z'; every other byte is returned as it is.
[[nodiscard]] constexpr char ToUpper(char c) {
    return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

// 'A'-'Z' to 'a'-'z'; every other byte is returned as it is.
[[nodiscard]] constexpr char ToLower(char c) {
    return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// True for a byte below 0x80: one whole character in UTF-8, never part of a longer one.
[[nodiscard]] constexpr bool IsAscii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

// True when every byte of `s` is below 0x80 (also for an empty `s`).
[[nodiscard]] constexpr bool IsAscii(std::string_view s) {
    unsigned char any = 0;
    for (const char c : s) {
        any |= static_cast<unsigned char>(c);
    }
    return any < 0x80;
}

}  // namespace quendal::ascii
