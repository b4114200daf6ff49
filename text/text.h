// Text rewriting: the pieces that turn a file's name into its new name, and the
// replace-all rule shared with the in-file replacement.
//
// Texts are byte strings; positions are 1-based and 0 means "none". Names are text: case
// operations and case-insensitive searches use Unicode simple case mapping on valid UTF-8
// and keep every byte that is not valid UTF-8 as it is (text/unicode.h, text/search.h). A
// mapping may change a text's length in bytes ('ı' takes two, 'I' one). Counts are
// std::size_t: there is no 65535-byte limit anywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quendal {

// The first `n` bytes of `s`, all of `s` when n >= its length.  LeftText("abc", 2) == "ab"
[[nodiscard]] std::string LeftText(std::string_view s, std::size_t n);

// The last `n` bytes of `s`, all of `s` when n >= its length.  RightText("abc", 2) == "bc"
[[nodiscard]] std::string RightText(std::string_view s, std::size_t n);

// `s` with the `count` bytes at 1-based `pos` replaced by `with`: LeftText(s, pos - 1) +
// with + the bytes after the replaced ones. A `pos` of 0 counts as 1; a range running past
// the end replaces up to the end.  SpliceText("abcde", 2, 3, "X") == "aXe"
[[nodiscard]] std::string SpliceText(std::string_view s, std::size_t pos, std::size_t count,
                                     std::string_view with);

// `t` repeated `n` times; empty for n == 0.  RepeatText("ab", 2) == "abab"
[[nodiscard]] std::string RepeatText(std::string_view t, std::size_t n);

// 1-based position of the first occurrence of `sub` in `text`, or 0. An empty `sub` is
// never found.  Pos("c", "abc") == 3
[[nodiscard]] std::size_t Pos(std::string_view sub, std::string_view text);

// 1-based position of the first real occurrence of `search` in `text` that begins at or
// after `start` (a start of 0 or 1 searches the whole text), or 0. Unlike a search of a
// text whose prefix was hidden behind mask characters, this never reports a position
// inside the skipped prefix, whatever bytes `search` begins with.
//   FindNextFrom("@", "x @ y", 2) == 3;  FindNextFrom("ab", "abab", 2) == 3
[[nodiscard]] std::size_t FindNextFrom(std::string_view search, std::string_view text,
                                       std::size_t start);

// ASCII case mapping; every other byte is kept.
[[nodiscard]] std::string ToUpperAscii(std::string_view s);
[[nodiscard]] std::string ToLowerAscii(std::string_view s);

// Upper case of a name: every valid character by its simple upper-case mapping, every
// other byte kept.  ToUpperText("café") == "CAFÉ";  ToUpperText("straße") == "STRAßE"
[[nodiscard]] std::string ToUpperText(std::string_view s);

// Lower case of a name: every valid character by its simple lower-case mapping, every
// other byte kept, except that a capital sigma ending a word (after a cased letter and
// before none, combining marks skipped; a dot ends the word) becomes the final 'ς'.
//   ToLowerText("ΟΔΟΣ.TXT") == "οδος.txt";  ToLowerText("İ") == "i"
[[nodiscard]] std::string ToLowerText(std::string_view s);

// Replaces every occurrence of `search` in `name` by `replacement`, left to right without
// overlap; the inserted replacement is never searched again. With `caseSensitive` false the
// search is FindCaseless's (text/search.h): 'é' matches 'É', an occurrence is made of whole
// characters and may differ from `search` in byte length; the bytes that are not replaced
// stay as they were. An empty search, or one longer than the name, changes nothing.
//   ReplaceAllInName("a", "ab", "aa", true) == "abab"
//   ReplaceAllInName("TXT", "doc", "a.txt.Txt", false) == "a.doc.doc"
//   ReplaceAllInName("é", "e", "CAFÉ", false) == "CAFe"
[[nodiscard]] std::string ReplaceAllInName(std::string_view search, std::string_view replacement,
                                           std::string_view name, bool caseSensitive);

// Lower-cases `name` (ToLowerText), then gives the first letter of the name, and the first
// letter after each space, its title case; a letter is one of any script. Digits,
// punctuation, marks and invalid bytes do not use up the capital, and a dot does not start
// a word.  TitleCase("2nd part") == "2Nd Part";  TitleCase("MY FILE.TXT") == "My File.txt"
//   TitleCase("über report.txt") == "Über Report.txt";  TitleCase("ÉCOLE") == "École"
[[nodiscard]] std::string TitleCase(std::string_view name);

// The case choices of the main window, by item index.
enum CaseChoice : int {
    kCaseTitle = 0,
    kCaseLower = 1,
    kCaseUpper = 2,
    kCaseKeep = 3,
};

// The name after the case choice: 0 TitleCase, 1 ToLowerText, 2 ToUpperText, anything else
// (3, or -1 when nothing is selected) unchanged. The whole name is converted, extension
// included.
[[nodiscard]] std::string ApplyCaseChoice(std::string_view name, int choice);

// Whether the case choice changes names at all (0, 1 or 2).
[[nodiscard]] bool ChangesCase(int choice);

}  // namespace quendal
