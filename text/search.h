// Substring search on byte strings, the one primitive every rewrite in Quendal rests on.
//
// Texts are raw bytes: any value, NUL included. Offsets here are 0-based; the 1-based
// positions of the name rewrite live in text.h.
//
// Without regard to case there are two rules, chosen by the search text:
//  - the text rule, for a search text that is valid UTF-8: characters match when their
//    CaselessKey (text/unicode.h, Unicode's simple case folding) is equal, so 'É' matches
//    'é', 'Σ' matches 'σ' and 'ς', 's' matches 'ſ' and 'k' the Kelvin sign, as they do in
//    the regular expression engine. An occurrence is a run of whole valid characters of
//    the text: it never begins or ends inside a sequence, and a byte that is not valid
//    UTF-8 matches nothing. Its length in bytes may differ from the search text's;
//  - the byte rule, for a search text that is not valid UTF-8: ASCII letters match either
//    case, every other byte matches itself alone.
// For an ASCII search text the two agree but for 'ſ' and the Kelvin sign, so one without
// 's' and 'k' is searched by bytes (FindFolded), and one with them by bytes too, with a
// look around each 'ſ' and Kelvin sign of the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// An occurrence found without regard to case: where it begins and how many bytes it takes.
struct Match {
    std::size_t at = kNotFound;
    std::size_t length = 0;

    [[nodiscard]] bool Found() const { return at != kNotFound; }
};

// The first occurrence of `needle` in `haystack` starting at `from` or later, without
// regard to case (see the rules above). Made for short texts such as names: the text rule
// looks characters up as it goes.
//   FindCaseless("CAFÉ.txt", "é") == {3, 2};  FindCaseless("x", "") is not found
//   FindCaseless("\u212Aey", "KEY") == {0, 5}
[[nodiscard]] Match FindCaseless(std::string_view haystack, std::string_view needle,
                                 std::size_t from = 0);

// FindExact when `caseSensitive`, else FindCaseless.
[[nodiscard]] Match Find(std::string_view haystack, std::string_view needle, std::size_t from,
                         bool caseSensitive);

// A search text prepared once for searching long texts (file contents) without regard to
// case, with FindCaseless's rules and results. Under the byte rule, and for an ASCII
// search text without 's' and 'k', it is FindFolded; otherwise each character of the search
// text becomes the set of characters it matches, so the search itself makes no table
// lookups: it skips ahead by first byte, or, for an ASCII search text with 's' or 'k',
// searches by bytes and tries the few places around an 'ſ' or a Kelvin sign before that.
class CaselessPattern {
  public:
    explicit CaselessPattern(std::string_view needle);

    [[nodiscard]] Match Find(std::string_view haystack, std::size_t from = 0) const;

    // The most bytes an occurrence can take: the needle's length under the byte rule; under
    // the text rule, the sum over its characters of the longest one each can match.
    [[nodiscard]] std::size_t MaxMatchLength() const { return m_maxMatchLength; }

  private:
    [[nodiscard]] std::size_t MatchLengthAt(std::string_view haystack, std::size_t at) const;
    [[nodiscard]] Match FindAsciiWithMates(std::string_view haystack, std::size_t from) const;

    std::string m_needle;
    bool m_textRule = false;
    bool m_ascii = false;               // an ASCII needle under the text rule: it holds 's' or 'k'
    std::string m_mateLeads;            // the lead bytes of their case mates beyond ASCII
    bool m_mateLeadBytes[256] = {};     // the same, as a table
    std::u32string m_members;           // the sets of all characters, one after the other
    std::vector<std::size_t> m_setEnd;  // where each character's set ends in m_members
    bool m_firstBytes[256] = {};        // bytes an occurrence can begin with
    std::string m_firstByteList;        // the same, as a list
    std::size_t m_maxMatchLength = 0;
};

}  // namespace quendal
