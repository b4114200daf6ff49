// Folder listing and path functions: how a run finds its work.
//
// Paths use '/' as the separator. Listings report an empty result through result codes,
// never through exceptions, and append bare names (no folder part) to the caller's list in
// the stable order of the directory search (see platform/mask.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quendal {

// Result codes of the listing functions.
inline constexpr int ecSuccess = 0;
inline constexpr int ecNoFilesFound = 990001;
inline constexpr int ecNoSubfoldersFound = 990002;

// Attribute filters handed to the directory search.
inline constexpr unsigned kFilesFilter = 0x27;             // read-only, hidden, system, archive
inline constexpr unsigned kNormalFilesFilter = 0x21;       // read-only, archive
inline constexpr unsigned kSubfoldersFilter = 0x3F;        // all six bits
inline constexpr unsigned kNormalSubfoldersFilter = 0x39;  // no hidden, no system

using FileList = std::vector<std::string>;

// 1-based position of the first occurrence of `sub` in `text` starting at `from` (1 or
// more) or later, or 0. An empty `sub` is found at `from` while from <= length + 1.
//   PosFrom("abcabc", "bc", 3) == 5;  PosFrom("abc", "abcd", 1) == 0
[[nodiscard]] std::size_t PosFrom(std::string_view text, std::string_view sub, std::size_t from);

// 1-based position of the last occurrence of `sub` in `text`, overlaps counted, or 0.
//   LastPos("aaa", "aa") == 2;  LastPos(text, "") == length + 1
[[nodiscard]] std::size_t LastPos(std::string_view text, std::string_view sub);

// `folder` + `name` when the folder ends with '/' or is empty, else folder + "/" + name.
//   JoinPath("/", "x") == "/x";  JoinPath("/data", "x") == "/data/x";  JoinPath("", "x") == "x"
[[nodiscard]] std::string JoinPath(std::string_view folder, std::string_view name);

// Appends the files of `folder` that match `mask`: regular files (links to files too),
// hidden and system ones included unless `normalOnly`; never folders, "." or "..". An
// empty folder means "/". Returns 0 when `list` holds a name afterwards (names it held
// before count), else ecNoFilesFound; a folder that cannot be read adds nothing.
[[nodiscard]] int ListFiles(std::string folder, std::string_view mask, FileList& list,
                            bool normalOnly);

// Appends the subfolders of `folder` matching `mask` (hidden ones too unless
// `normalOnly`); links to folders are not listed. A path that names no existing folder is
// cut after its last '/', so the folder that contains it is listed; a path without '/' is
// cut to nothing and the current directory is listed. Returns 0 when `list` holds a name
// afterwards, else ecNoSubfoldersFound.
[[nodiscard]] int ListSubfolders(std::string folder, std::string_view mask, FileList& list,
                                 bool normalOnly);

}  // namespace quendal
