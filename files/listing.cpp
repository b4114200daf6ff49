#include "files/listing.h"

#include "platform/fs.h"

namespace quendal {

std::size_t PosFrom(std::string_view text, std::string_view sub, std::size_t from) {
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
    std::string path(folder);
    if (LastPos(folder, "/") != folder.size()) {
        path += '/';
    }
    path.append(name);
    return path;
}

int ListFiles(std::string folder, std::string_view mask, FileList& list, bool normalOnly) {
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    std::vector<platform::DirEntry> entries;
    (void)platform::SearchDirectory(folder, mask, normalOnly ? kNormalFilesFilter : kFilesFilter,
                                    entries);
    for (platform::DirEntry& entry : entries) {
        list.push_back(std::move(entry.name));
    }
    return list.empty() ? ecNoFilesFound : ecSuccess;
}

int ListSubfolders(std::string folder, std::string_view mask, FileList& list, bool normalOnly) {
    if (platform::IsDirectory(folder) && (folder.empty() || folder.back() != '/')) {
        folder += '/';
    }
    const std::size_t slash = folder.rfind('/');
    folder.resize(slash == std::string::npos ? 0 : slash + 1);
    std::vector<platform::DirEntry> entries;
    (void)platform::SearchDirectory(
        folder, mask, normalOnly ? kNormalSubfoldersFilter : kSubfoldersFilter, entries, true);
    for (platform::DirEntry& entry : entries) {
        list.push_back(std::move(entry.name));
    }
    return list.empty() ? ecNoSubfoldersFound : ecSuccess;
}

}  // namespace quendal
