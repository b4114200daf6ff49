// Characters of UTF-8 text and their Unicode simple case mappings.
//
// A name or a text is a byte string. Where its bytes form valid UTF-8 they are characters
// (code points) and case operations use Unicode's simple mappings, one code point to one
// code point: 'ß' stays 'ß' in upper case, 'ﬁ' stays 'ﬁ'. A byte that begins no valid
// sequence (a stray continuation byte, a truncated or overlong sequence, a surrogate, a
// value above U+10FFFF) is one character of its own that no case operation changes.
// ASCII takes a fast path without a table lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/ascii.h"

namespace quendal {

// One character of a byte string: a valid UTF-8 sequence, or one byte that begins none.
struct Utf8Char {
    char32_t codePoint;   // the code point; for an invalid byte, the byte's value
    std::uint8_t length;  // bytes taken: 1 to 4 when valid, 1 when not
    bool valid;
};

namespace detail {
Utf8Char DecodeMultibyte(std::string_view text, std::size_t at);
}  // namespace detail

// The character that begins at byte `at` of `text` (at < text.size()). A sequence that is
// overlong, a surrogate, above U+10FFFF, or cut short by the end of `text` is not valid:
// the single byte at `at` is returned with valid = false, and decoding goes on after it.
[[nodiscard]] inline Utf8Char DecodeUtf8(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (ascii::IsAscii(c)) {
        return {static_cast<char32_t>(c), 1, true};
    }
    return detail::DecodeMultibyte(text, at);
}

// True when `text` is valid UTF-8 throughout (an empty text is).
[[nodiscard]] bool IsValidUtf8(std::string_view text);

// How many bytes at the start of `text` are valid UTF-8: the offset of the first byte that
// begins no valid sequence (a sequence cut short by the end of `text` included), or
// text.size(). ASCII is passed over many bytes at a time.
[[nodiscard]] std::size_t ValidUtf8Prefix(std::string_view text);

// Appends the UTF-8 encoding of `codePoint` (a Unicode scalar value) to `out`.
void AppendUtf8(std::string& out, char32_t codePoint);

// Bytes `codePoint` takes in UTF-8: 1 to 4.
[[nodiscard]] std::size_t Utf8Length(char32_t codePoint);

// Simple case mappings of one code point; a code point without one is returned as it is.
// Turkish i follows the default tables: 'ı' upper is 'I', 'İ' lower is 'i'.
[[nodiscard]] char32_t UpperOf(char32_t codePoint);
[[nodiscard]] char32_t LowerOf(char32_t codePoint);
[[nodiscard]] char32_t TitleOf(char32_t codePoint);

// The key under which two characters compare equal without regard to case: Unicode's
// simple case folding, the one the regular expression engine uses too. ASCII letters fold
// to small letters, and two characters beyond ASCII fold onto ASCII ones: 'ſ' (U+017F)
// onto 's' and the Kelvin sign (U+212A) onto 'k'. Turkish i follows the default folding
// ('İ' and 'ı' are letters of their own), and nothing folds to more than one character
// ('ß' is not "ss").  CaselessKey(U'Σ') == U'σ';  CaselessKey(U'\u212A') == U'k'
[[nodiscard]] char32_t CaselessKey(char32_t codePoint);

// Whether the ASCII letter `c` has a case mate beyond ASCII: true for 's' and 'k' (and
// 'S', 'K'), whose classes hold 'ſ' and the Kelvin sign.
[[nodiscard]] bool HasCaseMateBeyondAscii(char c);

// Letters of any script (general category L): the characters that take a word's capital.
[[nodiscard]] bool IsLetter(char32_t codePoint);

// Cased letters, and combining marks that sit on the letter before them: what decides
// whether a capital sigma ends a word.
[[nodiscard]] bool IsCased(char32_t codePoint);
[[nodiscard]] bool IsCombiningMark(char32_t codePoint);

// Every code point whose CaselessKey equals that of `codePoint` (itself included), in
// ascending order: 'k' gives {'K', 'k', U+212A}, 'σ' gives {'Σ', 'ς', 'σ'}.
[[nodiscard]] std::u32string CaselessClass(char32_t codePoint);

}  // namespace quendal
