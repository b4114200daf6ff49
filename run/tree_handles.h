// The folders of a run's tree as undo and recovery reach them: by handle from the run's
// start folder, checked to be the very folder the run worked in, and from there step by
// step without ever following a link, so that a journal's paths never lead outside.
#pragma once

#include <map>
#include <string>

#include "platform/fs.h"
#include "run/journal_format.h"

namespace quendal {

// Opens the start folder of `run` and checks it is the folder the run worked in (its
// recorded device and inode; for a journal without them, a path with no link on the way).
// Errors: the open's, or kChangedMeanwhile when another folder stands in its place.
[[nodiscard]] platform::Result<platform::Folder> OpenRunStart(const RunJournal& run);

// The folders below one start folder, opened on first use and kept.
class TreeFolders {
  public:
    explicit TreeFolders(platform::Folder start);

    // The folder `relative` below the start folder ("" is the start folder), reached one
    // name at a time without following links; null when it cannot be reached.
    const platform::Folder* Open(const std::string& relative);

  private:
    std::map<std::string, platform::Folder> m_folders;  // by path below the start folder
};

}  // namespace quendal
