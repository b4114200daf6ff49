/*
 * Lists folders and does the path arithmetic around it. The listings choose an attribute filter
 * from `normalOnly` and hand the search to platform::Folder. Those that take an open folder return
 * its entries as they come, while those that take a path open the folder through ListAt and reduce
 * the entries to names through NamesOf, and an error from either step reaches the caller
 * unchanged. Positions are 1-based, with 0 for "not found".
 */
#include "files/listing.h"

namespace quendal {
namespace {

platform::Result<std::vector<std::string>> NamesOf(platform::Result<FileList> entries) {
    if (!entries) {
        return entries.error();
    }
    std::vector<std::string> names;
    names.reserve(entries->size());
    // `entries` is this function's own copy of the result, so the names can be moved out of it.
    for (platform::DirEntry& entry : *entries) {
        names.push_back(std::move(entry.name));
    }
    return names;
}

platform::Result<FileList> ListAt(const std::string& folderPath, std::string_view mask,
                                  std::uint16_t filter, bool foldersOnly) {
    platform::Result<platform::Folder> folder = platform::Folder::Open(folderPath);
    if (!folder) {
        return folder.error();
    }
    return folder->List(mask, filter, foldersOnly);
}

}  // namespace

std::size_t PosFrom(std::string_view text, std::string_view sub, std::size_t from) {
    // Rejecting 0 first keeps `from - 1` from wrapping around. An empty `sub` passes up to length
    // + 1: in "abc" with `from` 4, 0 + 4 - 1 is not above 3, and the answer is 4.
    if (from == 0 || sub.size() + from - 1 > text.size()) {
        return 0;
    }
    const std::size_t at = text.find(sub, from - 1);
    return at == std::string_view::npos ? 0 : at + 1;
}

std::size_t LastPos(std::string_view text, std::string_view sub) {
    if (sub.size() > text.size()) {
        return 0;
    }
    const std::size_t at = text.rfind(sub);
    return at == std::string_view::npos ? 0 : at + 1;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path;
    JoinPathInto(path, folder, name);
    return path;
}

void JoinPathInto(std::string& path, std::string_view folder, std::string_view name) {
    path.reserve(folder.size() + 1 + name.size());
    path.assign(folder);
    // True when the last '/' is not the final byte: "/data" gives 1 against 5 and gets a
    // separator, "/data/" gives 6 against 6 and does not. An empty folder gives 0 against 0, so
    // the name stays relative.
    if (LastPos(folder, "/") != folder.size()) {
        path += '/';
    }
    path.append(name);
}

platform::Result<FileList> ListFiles(const platform::Folder& folder, std::string_view mask,
                                     bool normalOnly) {
    return folder.List(mask, normalOnly ? kNormalFilesFilter : kFilesFilter);
}

platform::Result<FileList> ListSubfolders(const platform::Folder& folder, std::string_view mask,
                                          bool normalOnly) {
    // The filter carries the file bits as well, so the last argument is what limits the result to
    // folders.
    return folder.List(mask, normalOnly ? kNormalSubfoldersFilter : kSubfoldersFilter, true);
}

platform::Result<platform::SplitListing> ListFilesAndSubfolders(const platform::Folder& folder,
                                                                std::string_view mask,
                                                                std::string_view folderMask,
                                                                bool normalOnly) {
    return folder.ListSplit(mask, normalOnly ? kNormalFilesFilter : kFilesFilter, folderMask,
                            normalOnly ? kNormalSubfoldersFilter : kSubfoldersFilter);
}

platform::Result<std::vector<std::string>> ListFiles(std::string folder, std::string_view mask,
                                                     bool normalOnly) {
    if (folder.empty()) {
        folder.assign(1, '/');  // (assigning "/" trips a false -Wrestrict in g++ 12)
    }
    return NamesOf(ListAt(folder, mask, normalOnly ? kNormalFilesFilter : kFilesFilter, false));
}

platform::Result<std::vector<std::string>> ListSubfolders(std::string folder, std::string_view mask,
                                                          bool normalOnly) {
    if (!platform::IsDirectory(folder)) {
        const std::size_t slash = folder.rfind('/');
        // Keeps the '/' itself: "/data/ne" becomes "/data/", and "/ne" becomes "/" rather than an
        // empty path. Only one part is cut, so if the remaining folder does not exist either,
        // opening it gives the error.
        folder.resize(slash == std::string::npos ? 0 : slash + 1);
    }
    return NamesOf(
        ListAt(folder, mask, normalOnly ? kNormalSubfoldersFilter : kSubfoldersFilter, true));
}

}  // namespace quendal
