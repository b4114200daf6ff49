// What a content replacement would change in a file, as a unified diff a person reads
// before the run (the preview, quendal-batch --dry-run --diff). Nothing is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/replace_in_file.h"
#include "platform/errors.h"
#include "platform/fs.h"

namespace quendal {

struct DiffRequest {
    std::string_view search;  // not empty
    std::string_view replacement;
    bool caseSensitive = false;
    int contextLines = 3;    // unchanged lines shown around each change
    std::string_view label;  // the file's name as bytes, for the "---" and "+++" lines
    std::int64_t maxBytes = std::int64_t{64} << 20;  // larger files get a one-line notice
    bool showBinary = false;  // a file holding NUL bytes gets its diff too, not a notice
    // When set, the run's plan replaces instead of `search` and `replacement` (which are
    // then its first pair): a regular expression or several pairs, as the run applies them.
    const ReplacePlan* plan = nullptr;
};

// `name` as the "---" and "+++" lines of a diff write it, so that GNU patch and git read
// the very bytes back: as it is when it holds only printable ASCII other than '"' and
// '\'; otherwise in double quotes with C escapes (\t \n \r \a \b \f \v \" \\) and
// every other control byte, DEL and every byte above 0x7F as a three-digit octal escape,
// the form git diff writes. A name with a blank and no quotes is followed by a tab, which
// tells patch where the name ends.
//   DiffName("a.txt") == "a.txt";  DiffName("a b") == "a b\t";
//   DiffName("a\tb\xe7") == "\"a\\tb\\347\""
[[nodiscard]] std::string DiffName(std::string_view name);

// The unified diff of replacing every occurrence of `request.search` in `text` the way a
// run does (left to right, without overlap, the replacement never searched again): a
// "--- label" and a "+++ label" line (the label as DiffName writes it), then one "@@ -a,b +c,d @@"
// hunk per group of changed lines that lie within 2 × contextLines of each other. Lines end with
// '\n'; a last line without one is followed by "\ No newline at end of file", as diff and patch
// expect. An occurrence that spans lines changes all of them; a replacement that removes or adds
// line ends is shown as the lines it really gives. The lines carry the text's own bytes
// (a CR before a line's '\n' stays in the line, as does any byte), so that GNU patch gives
// exactly the replaced text. An empty text has no lines, as diff -u counts them: what it
// gets is one hunk "@@ -0,0 +1,N @@" of added lines, and a text that becomes empty loses all
// of its lines ("@@ -1,N +0,0 @@"). "" when nothing matches or an empty text stays empty.
// Takes time in proportion to the text and the replacements, however many lines merge.
//   DiffOfReplacement("a\nfoo\nb\n", {"foo", "bar", true, 1, "f"}) ==
//       "--- f\n+++ f\n@@ -1,3 +1,3 @@\n a\n-foo\n+bar\n b\n"
[[nodiscard]] std::string DiffOfReplacement(std::string_view text, const DiffRequest& request);

// DiffOfReplacement of the file's contents, read without changing a byte or a time. A file
// holding a NUL byte in its first 8 000 bytes is taken as binary (unless
// `request.showBinary`: its diff is then made as for any text, NUL bytes and all), and one
// larger than `maxBytes` is not read whole: for either, when it has an occurrence at all,
// one line instead of the diff:
//   Binary file LABEL: 3 replacements, not shown
//   Large file LABEL: 3 replacements, not shown (over 64 MiB)
// An entry that is no longer a regular file gives "". Errors: those of opening and
// reading the file (kFileNotFound, kAccessDenied, an I/O error).
[[nodiscard]] platform::Result<std::string> ContentDiff(const FileRef& target,
                                                        const DiffRequest& request);

// ContentDiff of the file `path` (links followed); an empty label is `path`.
[[nodiscard]] platform::Result<std::string> ContentDiff(const std::string& path,
                                                        DiffRequest request);

// The same with the default context and size limit.
[[nodiscard]] platform::Result<std::string> ContentDiff(const std::string& path,
                                                        std::string_view search,
                                                        std::string_view replacement,
                                                        bool caseSensitive, int contextLines = 3);

}  // namespace quendal
