// UTF-8 as the fuzz references see it: a text is a row of units, each a valid UTF-8 sequence
// (one code point) or a single byte that begins none. Written from RFC 3629, apart from the
// code under test, so that the two cannot share a mistake.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quendal::fuzz {

struct Unit {
    std::string_view bytes;  // the sequence, or the one byte
    bool valid;              // a whole valid sequence
    char32_t code;           // the code point when valid, else the byte's value
};

// Length of the valid UTF-8 sequence at the front of `s` (shortest form, no surrogates, at
// most U+10FFFF), or 0 when `s` is empty or its first byte begins no valid sequence.
[[nodiscard]] std::size_t ValidSequenceLength(std::string_view s);

// `s` cut into units, left to right.
[[nodiscard]] std::vector<Unit> Units(std::string_view s);

// The UTF-8 bytes of a code point.
[[nodiscard]] std::string Utf8Of(char32_t c);

}  // namespace quendal::fuzz
