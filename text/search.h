// Substring search on byte strings, the one primitive every rewrite in Quendal rests on.
//
// Texts are raw bytes: any value, NUL included. Case folding touches the ASCII letters
// A-Z and a-z only; every other byte matches itself alone. Offsets here are 0-based;
// the 1-based positions of the name rewrite live in text.h.
#pragma once

#include <cstddef>
#include <string_view>

namespace quendal {

inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// Offset of the first occurrence of `needle` in `haystack` that starts at `from` or
// later, or kNotFound. An empty needle is never found; a `from` past the end finds
// nothing. Tests sixteen offsets at a time for the needle's first and last byte, then
// compares the bytes between.
//   FindExact("abcabc", "bc", 2) == 4
[[nodiscard]] std::size_t FindExact(std::string_view haystack, std::string_view needle,
                                    std::size_t from = 0);

// As FindExact, but ASCII letters compare without regard to case; the haystack is not
// copied. Searches as FindExact does, each letter of the first and last byte in both cases.
//   FindFolded("xx ABC", "abc") == 3
[[nodiscard]] std::size_t FindFolded(std::string_view haystack, std::string_view needle,
                                     std::size_t from = 0);

// FindExact when `caseSensitive`, else FindFolded.
[[nodiscard]] inline std::size_t Find(std::string_view haystack, std::string_view needle,
                                      std::size_t from, bool caseSensitive) {
    return caseSensitive ? FindExact(haystack, needle, from) : FindFolded(haystack, needle, from);
}

}  // namespace quendal
