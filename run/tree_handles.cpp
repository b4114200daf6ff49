#include "run/tree_handles.h"

#include <algorithm>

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

TreeFolders::TreeFolders(Folder start, std::size_t mostOpen)
    : m_start(std::move(start)),
      m_mostOpen(std::clamp<std::size_t>(platform::OpenFilesAllowed() / 4, 1,
                                         std::max<std::size_t>(mostOpen, 1))) {}

const Folder* TreeFolders::Open(const std::string& relative) {
    if (relative.empty()) {
        return &m_start;
    }
    if (const auto found = m_byPath.find(relative); found != m_byPath.end()) {
        m_opened.splice(m_opened.begin(), m_opened, found->second);
        return &found->second->second;
    }
    if (!IsTreeRelativeFolder(relative)) {
        m_failure = make_error_code(Errc::kPathNotFound);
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
        m_failure = folder.error();
        return nullptr;
    }
    if (m_opened.size() == m_mostOpen) {
        m_byPath.erase(m_opened.back().first);
        m_opened.pop_back();
    }
    m_opened.emplace_front(relative, std::move(*folder));
    m_byPath.emplace(m_opened.front().first, m_opened.begin());
    return &m_opened.front().second;
}

}  // namespace quendal
