// The folders of a run's tree as undo and recovery reach them: by handle from the run's
// start folder, checked to be the very folder the run worked in, and from there step by
// step without ever following a link, so that a journal's paths never lead outside.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "platform/fs.h"
#include "run/journal_format.h"

namespace quendal {

// Opens the start folder of `run` and checks it is the folder the run worked in (its
// recorded device and inode; for a journal without them, a path with no link on the way).
// Errors: the open's, or kChangedMeanwhile when another folder stands in its place.
[[nodiscard]] platform::Result<platform::Folder> OpenRunStart(const RunJournal& run);

// The folders below one start folder, opened on first use. Those used last stay open, at
// most `mostOpen` of them and a quarter of the files the process may hold open: a tree of
// more folders than that is reached all the same, each folder opened again from the start
// folder when it is needed again.
class TreeFolders {
  public:
    static constexpr std::size_t kMostOpen = 128;

    explicit TreeFolders(platform::Folder start, std::size_t mostOpen = kMostOpen);

    // The folder `relative` below the start folder ("" is the start folder), reached one
    // name at a time without following links; valid until the next call. Null when it
    // cannot be reached: Failure() tells why (kPathNotFound for a path that does not stay
    // below the start folder).
    const platform::Folder* Open(const std::string& relative);

    // Why the last Open that gave null failed.
    [[nodiscard]] std::error_code Failure() const { return m_failure; }

  private:
    // Opens the subfolder of `parent` whose name begins at `name` in `path` (its path below
    // the start folder) and keeps it open as the one used last.
    const platform::Folder* OpenBelow(const platform::Folder& parent, std::string path,
                                      std::size_t name);

    using Opened = std::list<std::pair<std::string, platform::Folder>>;  // last used first

    platform::Folder m_start;
    std::size_t m_mostOpen;
    Opened m_opened;
    std::unordered_map<std::string_view, Opened::iterator> m_byPath;  // views of m_opened's
    std::error_code m_failure;
};

}  // namespace quendal
