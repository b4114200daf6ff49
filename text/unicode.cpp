/*
 * Decodes and encodes UTF-8 and answers questions of case and character class. The case and class
 * functions settle code points below 0x80 themselves and ask ICU about the rest. Decoding takes
 * the permitted second byte from the lead byte and treats later bytes as plain continuations. The
 * caseless sets rest on CaselessKey: ICU's closure proposes candidates and equal keys decide, so
 * sets and key comparisons agree. The one state kept between calls is the table of ASCII letter
 * sets, filled on first use.
 */
#include "text/unicode.h"

#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quendal {
namespace {

constexpr bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The range the second byte of a sequence must lie in, by lead byte; the ranges keep out
// overlongs, surrogates and values above U+10FFFF.
struct LeadRule {
    std::uint8_t length;
    unsigned char secondMin;
    unsigned char secondMax;
};

// A length of 0 means that no multibyte sequence begins with this byte, as for 0x80 to 0xC1 and
// 0xF5 to 0xFF. 0xED has to be tested before the range 0xE1 to 0xEF that contains it, or
// surrogates such as ED A0 80 would pass.
constexpr LeadRule RuleFor(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (lead == 0xE0) {
        return {3, 0xA0, 0xBF};
    }
    if (lead == 0xED) {
        return {3, 0x80, 0x9F};
    }
    if (lead >= 0xE1 && lead <= 0xEF) {
        return {3, 0x80, 0xBF};
    }
    if (lead == 0xF0) {
        return {4, 0x90, 0xBF};
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return {4, 0x80, 0xBF};
    }
    if (lead == 0xF4) {
        return {4, 0x80, 0x8F};
    }
    return {0, 0, 0};
}

// The length of 1 lets a caller step over just this byte and try again at the next. The code point
// is only the raw byte, so `valid` must be read first: a stray 0xE9 would otherwise pass for 'é'.
Utf8Char InvalidByte(unsigned char b) {
    return {static_cast<char32_t>(b), 1, false};
}

}  // namespace

namespace detail {

Utf8Char DecodeMultibyte(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const LeadRule rule = RuleFor(lead);
    // A sequence cut off by the end of the text is invalid, which also keeps the reads below in
    // bounds. `at` must lie inside the text.
    if (rule.length == 0 || text.size() - at < rule.length) {
        return InvalidByte(lead);
    }
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if (second < rule.secondMin || second > rule.secondMax) {
        return InvalidByte(lead);
    }
    // The shift leaves the lead's payload bits: masks 0x1F, 0x0F and 0x07 for lengths 2, 3 and 4.
    // For C3 A9, 0xC3 gives 3, and 3 << 6 | 0x29 is 0xE9, 'é'.
    char32_t cp = lead & (0x7F >> rule.length);
    cp = (cp << 6) | (second & 0x3F);
    for (std::size_t k = 2; k < rule.length; ++k) {
        const auto b = static_cast<unsigned char>(text[at + k]);
        if (!IsContinuation(b)) {
            return InvalidByte(lead);
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, rule.length, true};
}

}  // namespace detail

bool IsValidUtf8(std::string_view text) {
    return ValidUtf8Prefix(text) == text.size();
}

// Gives the offset of the first byte that begins no valid sequence, or the text's size. "a"
// followed by a lone C3 gives 1.
std::size_t ValidUtf8Prefix(std::string_view text) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    std::size_t at = 0;
    while (at < text.size()) {
        // ASCII 32 bytes at a time, where it runs that long, else 8.
        if (text.size() - at >= 32) {
            std::uint64_t words[4];
            std::memcpy(words, text.data() + at, sizeof words);
            // ASCII bytes have a clear top bit, so one test on the combined words covers the whole
            // block.
            if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) == 0) {
                at += 32;
                continue;
            }
        }
        if (text.size() - at >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + at, sizeof word);
            if ((word & kHighBits) == 0) {
                at += 8;
                continue;
            }
        }
        // Moves on by a single character; the block tests are then tried again from the new
        // offset.
        const Utf8Char c = DecodeUtf8(text, at);
        if (!c.valid) {
            return at;
        }
        at += c.length;
    }
    return at;
}

std::size_t Utf8Length(char32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

void AppendUtf8(std::string& out, char32_t cp) {
    const std::size_t length = Utf8Length(cp);
    if (length == 1) {
        out.push_back(static_cast<char>(cp));
        return;
    }
    constexpr unsigned char kLeadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0};
    char bytes[4];
    // Fills from the last byte back, six bits at a time, leaving the lead's bits in `cp`. U+20AC
    // gives AC, then 82, then the lead E2.
    for (std::size_t k = length - 1; k > 0; --k) {
        bytes[k] = static_cast<char>(0x80 | (cp & 0x3F));
        cp >>= 6;
    }
    bytes[0] = static_cast<char>(kLeadMarks[length] | cp);
    out.append(bytes, length);
}

char32_t UpperOf(char32_t cp) {
    if (cp < 0x80) {
        return static_cast<char32_t>(ascii::ToUpper(static_cast<char>(cp)));
    }
    return static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp)));
}

char32_t LowerOf(char32_t cp) {
    if (cp < 0x80) {
        return static_cast<char32_t>(ascii::ToLower(static_cast<char>(cp)));
    }
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

// Title case differs from upper case for digraph letters: U+01C6 becomes U+01C5 here, but U+01C4
// in UpperOf.
char32_t TitleOf(char32_t cp) {
    if (cp < 0x80) {
        return static_cast<char32_t>(ascii::ToUpper(static_cast<char>(cp)));
    }
    return static_cast<char32_t>(u_totitle(static_cast<UChar32>(cp)));
}

// A character beyond ASCII can have an ASCII key: the Kelvin sign gives 'k' and 'ſ' gives 's'.
char32_t CaselessKey(char32_t cp) {
    if (cp < 0x80) {
        return static_cast<char32_t>(ascii::ToLower(static_cast<char>(cp)));
    }
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
}

bool IsLetter(char32_t cp) {
    if (cp < 0x80) {
        return ascii::IsLetter(static_cast<char>(cp));
    }
    return u_isalpha(static_cast<UChar32>(cp)) != 0;
}

bool IsCased(char32_t cp) {
    if (cp < 0x80) {
        return ascii::IsLetter(static_cast<char>(cp));
    }
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CASED) != 0;
}

bool IsCombiningMark(char32_t cp) {
    if (cp < 0x80) {
        return false;
    }
    const auto type = u_charType(static_cast<UChar32>(cp));
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
}

namespace {

// Every code point whose CaselessKey is `key`, found through ICU's case closure, which
// holds every character with the same simple case folding (and more: full foldings,
// strings); exactly those with the same key are kept, in ascending order.
std::u32string ClassOfKey(char32_t cp, char32_t key) {
    const std::unique_ptr<USet, decltype(&uset_close)> set(uset_openEmpty(), &uset_close);
    uset_add(set.get(), static_cast<UChar32>(cp));
    uset_closeOver(set.get(), USET_CASE_INSENSITIVE);
    std::u32string members;
    const std::int32_t ranges = uset_getRangeCount(set.get());
    for (std::int32_t r = 0; r < ranges; ++r) {
        UChar32 first = 0;
        UChar32 last = 0;
        UErrorCode status = U_ZERO_ERROR;
        if (uset_getItem(set.get(), r, &first, &last, nullptr, 0, &status) != 0) {
            continue;  // a string of the full folding, not one code point
        }
        for (UChar32 c = first; c <= last; ++c) {
            if (CaselessKey(static_cast<char32_t>(c)) == key) {
                members.push_back(static_cast<char32_t>(c));
            }
        }
    }
    if (std::find(members.begin(), members.end(), cp) == members.end()) {
        members.push_back(cp);
    }
    std::sort(members.begin(), members.end());
    return members;
}

// The classes of the 26 ASCII letters, looked up once: search texts are mostly ASCII.
const std::u32string& AsciiLetterClass(char32_t letter) {
    static const std::array<std::u32string, 26> classes = [] {
        std::array<std::u32string, 26> made;
        for (char32_t c = 'a'; c <= 'z'; ++c) {
            made[c - 'a'] = ClassOfKey(c, c);
        }
        return made;
    }();
    return classes[ascii::ToLower(static_cast<char>(letter)) - 'a'];
}

}  // namespace

// Each letter's set holds its two ASCII cases, so a third member lies beyond ASCII, as 'ſ' does
// for 's'.
bool HasCaseMateBeyondAscii(char c) {
    return ascii::IsLetter(c) && AsciiLetterClass(static_cast<char32_t>(c)).size() > 2;
}

std::u32string CaselessClass(char32_t cp) {
    const char32_t key = CaselessKey(cp);
    // Tests the key, not `cp`, so the Kelvin sign gets the same set as 'k'.
    if (key < 0x80) {
        if (!ascii::IsLetter(static_cast<char>(key))) {
            return {key};
        }
        return AsciiLetterClass(key);
    }
    return ClassOfKey(cp, key);
}

}  // namespace quendal
