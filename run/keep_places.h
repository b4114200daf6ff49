// Where a run keeps the originals of the files it rewrites, so that undo can put them
// back: "<id>.keep" in the runs folder on the state folder's file system; on any other file
// system "<top>/.quendal-<uid>/<id>" (the way a trash keeps ".Trash-<uid>" per file
// system). One trust rule holds for making, forecasting, reading and removing them: a keep
// folder is reached by handle from its parent, never through a link, and is used only
// when it is ours: owned by this user, writable by nobody else, on the file system it
// keeps for.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/fs.h"

namespace quendal {

// The largest original that is copied where it cannot be kept by a second name.
inline constexpr std::int64_t kCopyLimit = std::int64_t{1} << 20;

// The name of a user's own folder at the top of a file system: ".quendal-<uid>".
[[nodiscard]] std::string OwnTopFolderName();

// True when `folder` is ours to keep originals in: owned by this user, not writable by
// group or others, and (unless `device` is 0) on the file system `device`.
[[nodiscard]] bool IsOwnKeepFolder(const platform::Folder& folder, std::uint64_t device);

// The path of run `id`'s keep folder at `keepTop` ("" for the runs folder), for messages.
[[nodiscard]] std::string KeepFolderPath(const std::string& runsFolder, const std::string& id,
                                         const std::string& keepTop);

// A keep folder opened for reading or removing what it holds, with the folder it lies in
// (to remove it once empty).
struct KeepHandles {
    platform::Folder parent;
    platform::Folder folder;
    std::string name;  // the keep folder's name in `parent`
};

// Opens run `id`'s keep folder at `keepTop` ("" for "<id>.keep" in `runs`) by handle,
// each step without following a link and checked to be ours (IsOwnKeepFolder; a keep folder
// at a top must be on the file system `device`, that of the files it keeps). Errors:
// kFileNotFound when it is not there, kAccessDenied when it is not ours.
[[nodiscard]] platform::Result<KeepHandles> OpenKeepFolder(const platform::Folder& runs,
                                                           const std::string& id,
                                                           const std::string& keepTop,
                                                           std::uint64_t device);

// The keep folders of one run, made on first use, one a file system.
class KeepPlaces {
  public:
    KeepPlaces(const std::string& runsFolder, std::string id, std::uint64_t homeDevice);

    // The keep folder for a file in `folder` (its file system's), made when missing; null
    // when none can be had there. `top` tells where it is ("" for the runs folder's).
    const platform::Folder* For(const platform::Folder& folder, std::string& top);
    // The run's keep folder in the runs folder, made on first use; null when it cannot be.
    const platform::Folder* Home();
    // Forgets the handles (removing nothing).
    void Clear() { m_places.clear(); }

  private:
    struct Place {
        std::optional<platform::Folder> folder;
        std::string top;
    };

    std::string m_runsFolder;
    std::string m_id;
    std::uint64_t m_homeDevice;
    std::map<std::uint64_t, Place> m_places;  // by device
};

// Tells before a run, writing nothing, whether the original of a rewritten file would be
// kept, so that the rewrite can be undone: on the state folder's file system always;
// elsewhere when the top of the file system holds a keep folder of this user's or one can
// be made there; else only for a file of at most kCopyLimit bytes (copied). The answer for
// each file system is found once.
class KeepForecast {
  public:
    explicit KeepForecast(std::string runsFolder);

    [[nodiscard]] bool CanUndo(const platform::Folder& folder, std::int64_t size);

  private:
    [[nodiscard]] bool KeepsOn(const platform::Folder& folder);

    std::string m_runsFolder;
    std::optional<std::uint64_t> m_homeDevice;
    std::map<std::uint64_t, bool> m_keeps;  // by device
};

}  // namespace quendal
