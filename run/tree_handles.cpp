/*
 * Opens the folder a run started in and, from it, the folders its records name, each through the
 * handle of its parent. OpenRunStart gives the start folder only if it passes an identity check.
 * TreeFolders takes that handle and keeps a bounded list of open folders, latest used first, with
 * a map from relative path to list entry. A pointer from Open holds only until a later Open closes
 * that folder.
 */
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
    // Without a recorded device or inode, the path must resolve to itself, so one that goes
    // through a link is refused.
    const bool recorded = run.startDevice != 0 || run.startInode != 0;
    const bool same = recorded
                          ? start->Device() == run.startDevice && start->Inode() == run.startInode
                          : platform::RealPath(run.startFolder) == run.startFolder;
    if (!same) {
        return make_error_code(Errc::kChangedMeanwhile);
    }
    return start;
}

// With 256 files allowed and mostOpen 100, the limit is 64; it is never below 1.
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
    // Up to the deepest folder above it that is open (or the start folder), then down one
    // name at a time: a loop, not a call a level, for a tree of any depth.
    std::size_t reached = relative.rfind('/');
    const Folder* parent = &m_start;
    for (; reached != std::string::npos; reached = relative.rfind('/', reached - 1)) {
        const auto found = m_byPath.find(std::string_view(relative).substr(0, reached));
        if (found != m_byPath.end()) {
            m_opened.splice(m_opened.begin(), m_opened, found->second);
            parent = &found->second->second;
            break;
        }
        if (reached == 0) {
            reached = std::string::npos;
            break;
        }
    }
    // For "a/b/c" with "a" open, reached is 1 and from 2: "b" is opened, then "c".
    std::size_t from = reached == std::string::npos ? 0 : reached + 1;
    while (parent != nullptr) {
        const std::size_t slash = relative.find('/', from);
        parent = OpenBelow(*parent, relative.substr(0, slash), from);
        if (slash == std::string::npos) {
            break;
        }
        from = slash + 1;
    }
    return parent;
}

const Folder* TreeFolders::OpenBelow(const Folder& parent, std::string path, std::size_t name) {
    Result<Folder> folder = parent.OpenSubfolder(std::string_view(path).substr(name));
    if (!folder) {
        m_failure = folder.error();
        return nullptr;
    }
    // Evicts only after the subfolder is open: at a limit of 1, the folder closed is the parent
    // itself. The map entry goes first, as its key is read from the list entry.
    if (m_opened.size() == m_mostOpen) {
        m_byPath.erase(m_opened.back().first);
        m_opened.pop_back();
    }
    m_opened.emplace_front(std::move(path), std::move(*folder));
    m_byPath.emplace(m_opened.front().first, m_opened.begin());
    return &m_opened.front().second;
}

}  // namespace quendal
