// Folder listing and path functions: how a run finds its work.
//
// Paths use '/' as the separator. Listings return the entries they found, in the stable
// order of the directory search (see platform/mask.h), or the error that kept them from
// reading the folder; an empty list is no error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/fs.h"

namespace quendal {

// Attribute filters handed to the directory search.
inline constexpr std::uint16_t kFilesFilter = platform::kAttrReadOnly | platform::kAttrHidden |
                                              platform::kAttrSystem | platform::kAttrArchive;
inline constexpr std::uint16_t kNormalFilesFilter =
    platform::kAttrReadOnly | platform::kAttrArchive;
inline constexpr std::uint16_t kSubfoldersFilter =
    kFilesFilter | platform::kAttrDirectory | platform::kAttrVolumeLabel;
inline constexpr std::uint16_t kNormalSubfoldersFilter =
    kSubfoldersFilter & ~(platform::kAttrHidden | platform::kAttrSystem);

// Entries of a folder: bare names (no folder part), and whether each is a link to a file.
using FileList = std::vector<platform::DirEntry>;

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
// Sets `path` to JoinPath(folder, name) in the room it has: for a caller that joins a path
// a file and keeps none. `folder` and `name` must not be parts of `path`.
void JoinPathInto(std::string& path, std::string_view folder, std::string_view name);

// The files of the open `folder` that match `mask`: regular files (links to files too),
// hidden and system ones included unless `normalOnly`; never folders, "." or "..".
[[nodiscard]] platform::Result<FileList> ListFiles(const platform::Folder& folder,
                                                   std::string_view mask, bool normalOnly);

// The subfolders of the open `folder` matching `mask` (hidden ones too unless
// `normalOnly`); links to folders are not listed.
[[nodiscard]] platform::Result<FileList> ListSubfolders(const platform::Folder& folder,
                                                        std::string_view mask, bool normalOnly);

// ListFiles(folder, mask, normalOnly) and ListSubfolders(folder, folderMask, normalOnly)
// from one reading of the folder: what a walk through the subfolders needs of each.
[[nodiscard]] platform::Result<platform::SplitListing> ListFilesAndSubfolders(
    const platform::Folder& folder, std::string_view mask, std::string_view folderMask,
    bool normalOnly);

// The same by path, for callers without an open folder: the names of the files of
// `folder` ("" means "/").
[[nodiscard]] platform::Result<std::vector<std::string>> ListFiles(std::string folder,
                                                                   std::string_view mask,
                                                                   bool normalOnly);

// The names of the subfolders of `folder`. A path that names no existing folder is cut
// after its last '/', so the folder that contains it is listed; a path without '/' is cut
// to nothing and the current directory is listed.
[[nodiscard]] platform::Result<std::vector<std::string>> ListSubfolders(std::string folder,
                                                                        std::string_view mask,
                                                                        bool normalOnly);

}  // namespace quendal
