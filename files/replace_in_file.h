// Replacement of a text inside a file's contents, safe under every failure.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quendal {

// Asked before each block is searched: true for a case-sensitive search.
using CaseSensitivityQuery = std::function<bool()>;

// Replaces every occurrence of `search` (not empty) in the file `path`, left to right
// without overlap, in the whole file, also across block boundaries; the inserted
// replacement is never searched again. Returns the number of replacements.
//
// Rules:
//  - a file without an occurrence is not touched at all (same bytes, times, inode);
//  - the new contents go to a fresh "<name>.$$$" beside the file (another free name when
//    that one exists; an existing file is never truncated), which then takes the file's
//    place in one atomic rename after every byte was written and both files closed;
//  - the rewritten file keeps its permission bits, owner (where allowed), extended
//    attributes and so its hidden and system bits, and gets its archive bit set;
//  - a symbolic link stays a link: the file it points to is rewritten, in its own folder;
//  - sizes are 64-bit and memory stays constant whatever the file's size.
// Errors, each a RunError after which the file is as it was and no temporary file is left:
// "Cannot open file <path>" when it cannot be opened for reading and writing (its
// read-only bit included), "Cannot create file <temp>" when no temporary file can be
// made, and the I/O error of its code for a failed read, write, close or rename.
std::size_t ReplaceInFile(const std::string& path, std::string_view search,
                          std::string_view replacement, const CaseSensitivityQuery& caseSensitive);

// Counts the replacements ReplaceInFile would make, changing nothing. The file is only
// read, so its read-only bit does not matter here; "Cannot open file <path>" when it
// cannot be read, the I/O error of its code for a failed read.
[[nodiscard]] std::size_t CountInFile(const std::string& path, std::string_view search,
                                      std::string_view replacement,
                                      const CaseSensitivityQuery& caseSensitive);

// The temporary name for `path`: its extension (from the last '.' of the name part)
// replaced by ".$$$", or ".$$$" appended when the name has no dot; attempt n > 0 adds
// "~n" before the extension.  TemporaryNameFor("/d/report.txt", 0) == "/d/report.$$$"
[[nodiscard]] std::string TemporaryNameFor(const std::string& path, int attempt);

}  // namespace quendal
