#include "run/tree_handles.h"

namespace quendal {

using platform::Errc;
using platform::Folder;
using platform::Result;

Result<Folder> OpenRunStart(const RunJournal& run) {
    Result<Folder> start = Folder::Open(run.startFolder);
    if (!start) {
        return start;
    }
    const bool recorded = run.startDevice != 0 || run.startInode != 0;
    const bool same = recorded
                          ? start->Device() == run.startDevice && start->Inode() == run.startInode
                          : platform::RealPath(run.startFolder) == run.startFolder;
    if (!same) {
        return make_error_code(Errc::kChangedMeanwhile);
    }
    return start;
}

TreeFolders::TreeFolders(Folder start) {
    m_folders.emplace(std::string(), std::move(start));
}

const Folder* TreeFolders::Open(const std::string& relative) {
    const auto found = m_folders.find(relative);
    if (found != m_folders.end()) {
        return &found->second;
    }
    if (!IsTreeRelativeFolder(relative)) {
        return nullptr;
    }
    const std::size_t slash = relative.rfind('/');
    const Folder* parent =
        Open(slash == std::string::npos ? std::string() : relative.substr(0, slash));
    if (parent == nullptr) {
        return nullptr;
    }
    Result<Folder> folder =
        parent->OpenSubfolder(slash == std::string::npos ? relative : relative.substr(slash + 1));
    if (!folder) {
        return nullptr;
    }
    return &m_folders.emplace(relative, std::move(*folder)).first->second;
}

}  // namespace quendal
