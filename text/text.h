// Text rewriting: the pieces that turn a file's name into its new name, and the
// replace-all rule shared with the in-file replacement.
//
// Texts are byte strings; positions are 1-based and 0 means "none". Case operations act
// on the ASCII letters A-Z and a-z only, so they never change a text's length and UTF-8
// stays valid UTF-8. Counts are std::size_t: there is no 65535-byte limit anywhere.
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

// Replaces every occurrence of `search` in `name` by `replacement`, left to right without
// overlap; the inserted replacement is never searched again. With `caseSensitive` false the
// ASCII letters of the search compare without regard to case, and the bytes that are not
// replaced keep their case. An empty search, or one longer than the name, changes nothing.
//   ReplaceAllInName("a", "ab", "aa", true) == "abab"
//   ReplaceAllInName("TXT", "doc", "a.txt.Txt", false) == "a.doc.doc"
[[nodiscard]] std::string ReplaceAllInName(std::string_view search, std::string_view replacement,
                                           std::string_view name, bool caseSensitive);

// Lower-cases `name`, then capitalises the first ASCII letter of the name and the first one
// after each space. Digits and punctuation do not use up the capital, and a dot does not
// start a word.  TitleCase("2nd part") == "2Nd Part";  TitleCase("MY FILE.TXT") == "My File.txt"
[[nodiscard]] std::string TitleCase(std::string_view name);

// The case choices of the main window, by item index.
enum CaseChoice : int {
    kCaseTitle = 0,
    kCaseLower = 1,
    kCaseUpper = 2,
    kCaseKeep = 3,
};

// The name after the case choice: 0 TitleCase, 1 lower case, 2 upper case, anything else
// (3, or -1 when nothing is selected) unchanged. The whole name is converted, extension
// included.
[[nodiscard]] std::string ApplyCaseChoice(std::string_view name, int choice);

}  // namespace quendal
