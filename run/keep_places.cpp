/*
 * Finds, makes and checks the folders that hold kept originals, one per device. KeepPlaces makes
 * them and caches the open handles by device number, OpenKeepFolder reaches an existing one again
 * from its top, and KeepForecast looks without making anything and caches a yes or no. Beyond the
 * runs folder all three go through OwnTopFolder for the per-user level, and IsOwnKeepFolder judges
 * the opened handle, not the path.
 */
#include "run/keep_places.h"

namespace quendal {

using platform::EntryStatus;
using platform::Errc;
using platform::Folder;
using platform::Result;

namespace {

// The write bits of group and others, in octal: mode 0775 gives 020 and is refused, 0755 gives 0
// and passes.
constexpr std::uint32_t kWritableByOthers = 022;

// The top folder's own folder, opened (made first when `make`) and checked to be ours.
Result<Folder> OwnTopFolder(const Folder& top, std::uint64_t device, bool make) {
    Result<Folder> own =
        make ? top.MakeSubfolder(OwnTopFolderName(), 0700) : top.OpenSubfolder(OwnTopFolderName());
    if (!own) {
        // A link where it should be is somebody else's doing.
        return own.error() == Errc::kPathNotFound ? make_error_code(Errc::kAccessDenied)
                                                  : own.error();
    }
    // Checked in both modes, so that a folder which was there before with another owner or a
    // looser mode is refused too.
    if (!IsOwnKeepFolder(*own, device)) {
        return make_error_code(Errc::kAccessDenied);
    }
    return own;
}

std::string Joined(const std::string& folder, const std::string& name) {
    // For the root the folder part is dropped, which gives "/name" and not "//name".
    return (folder == "/" ? "" : folder) + "/" + name;
}

}  // namespace

std::string OwnTopFolderName() {
    return ".quendal-" + std::to_string(platform::UserId());
}

bool IsOwnKeepFolder(const Folder& folder, std::uint64_t device) {
    const Result<EntryStatus> status = folder.OwnStatus();
    // A status that cannot be read counts as not ours.
    return status && status->owner == platform::UserId() &&
           (status->mode & kWritableByOthers) == 0 && (device == 0 || status->device == device);
}

std::string KeepFolderPath(const std::string& runsFolder, const std::string& id,
                           const std::string& keepTop) {
    if (keepTop.empty()) {
        return runsFolder + "/" + id + ".keep";
    }
    // For user 1000, run "7" and the top "/mnt" this gives "/mnt/.quendal-1000/7".
    return Joined(Joined(keepTop, OwnTopFolderName()), id);
}

Result<KeepHandles> OpenKeepFolder(const Folder& runs, const std::string& id,
                                   const std::string& keepTop, std::uint64_t device) {
    KeepHandles handles;
    if (keepTop.empty()) {
        // KeepHandles owns its parent, while `runs` stays with the caller, hence a second handle.
        Result<Folder> parent = runs.Duplicate();
        if (!parent) {
            return parent.error();
        }
        handles.parent = std::move(*parent);
        handles.name = id + ".keep";
    } else {
        Result<Folder> top = Folder::Open(keepTop);
        // Opening makes nothing; when the top itself cannot be opened, its error is passed on as
        // this step's.
        Result<Folder> own = top ? OwnTopFolder(*top, device, false) : top.error();
        if (!own) {
            return own.error();
        }
        handles.parent = std::move(*own);
        handles.name = id;
    }
    Result<Folder> folder = handles.parent.OpenSubfolder(handles.name);
    if (!folder) {
        return folder.error() == Errc::kPathNotFound ? make_error_code(Errc::kAccessDenied)
                                                     : folder.error();
    }
    // In the runs folder only owner and mode are checked (device 0); at a top the device must
    // match as well.
    if (!IsOwnKeepFolder(*folder, keepTop.empty() ? 0 : device)) {
        return make_error_code(Errc::kAccessDenied);
    }
    handles.folder = std::move(*folder);
    return handles;
}

// ---- KeepPlaces ----

KeepPlaces::KeepPlaces(const std::string& runsFolder, std::string id, std::uint64_t homeDevice)
    : m_runsFolder(runsFolder), m_id(std::move(id)), m_homeDevice(homeDevice) {}

const Folder* KeepPlaces::Home() {
    // A failed attempt leaves an entry without a folder, so the next call tries again.
    Place& place = m_places[m_homeDevice];
    if (!place.folder) {
        Result<Folder> runs = Folder::Open(m_runsFolder);
        Result<Folder> keep = runs ? runs->MakeSubfolder(m_id + ".keep", 0700) : runs.error();
        if (!keep || !IsOwnKeepFolder(*keep, 0)) {
            return nullptr;
        }
        place.folder = std::move(*keep);
    }
    // Points into a map entry, which later insertions do not move: it holds until Clear or the end
    // of this object.
    return &*place.folder;
}

const Folder* KeepPlaces::For(const Folder& folder, std::string& top) {
    const std::uint64_t device = folder.Device();
    // Tested first, so that no per-user top folder is made on the home device.
    if (device == m_homeDevice) {
        top.clear();
        return Home();
    }
    auto found = m_places.find(device);
    if (found == m_places.end()) {
        Place place;
        place.top = platform::FileSystemTop(folder.Path());
        Result<Folder> topFolder =
            place.top.empty() ? Result<Folder>(Errc::kPathNotFound) : Folder::Open(place.top);
        // Each step takes over the error of the one before it, so after the first failure nothing
        // further is opened or made.
        Result<Folder> own = topFolder ? OwnTopFolder(*topFolder, device, true) : topFolder.error();
        Result<Folder> keep = own ? own->MakeSubfolder(m_id, 0700) : own.error();
        if (keep && IsOwnKeepFolder(*keep, device)) {
            place.folder = std::move(*keep);
        }
        // Stored even without a folder: a device that failed once is answered with null from then
        // on, without another try, until Clear.
        found = m_places.emplace(device, std::move(place)).first;
    }
    if (!found->second.folder) {
        return nullptr;
    }
    // Set only on success; when null is returned for another device, the caller's `top` keeps its
    // old value.
    top = found->second.top;
    return &*found->second.folder;
}

// ---- KeepForecast ----

KeepForecast::KeepForecast(std::string runsFolder) : m_runsFolder(std::move(runsFolder)) {}

bool KeepForecast::CanUndo(const Folder& folder, std::int64_t size) {
    // The limit itself still counts as small enough, and for such a size no file system is looked
    // at.
    return size <= kCopyLimit || KeepsOn(folder);
}

bool KeepForecast::KeepsOn(const Folder& folder) {
    if (!m_homeDevice) {
        // The runs folder, or the nearest folder above it that exists yet.
        for (std::string path = m_runsFolder; !path.empty();) {
            const Result<Folder> home = Folder::Open(path);
            if (home) {
                m_homeDevice = home->Device();
                break;
            }
            const std::string parent = platform::SplitPath(path).first;
            // A path that is its own parent ends the climb, which would otherwise never stop.
            path = parent == path ? std::string() : parent;
        }
    }
    const std::uint64_t device = folder.Device();
    // If no folder could be opened, the empty m_homeDevice equals no device, and the climb is
    // repeated on the next call.
    if (m_homeDevice == device) {
        return true;
    }
    const auto known = m_keeps.find(device);
    if (known != m_keeps.end()) {
        return known->second;
    }
    const std::string top = platform::FileSystemTop(folder.Path());
    bool keeps = false;
    if (!top.empty()) {
        const Result<Folder> topFolder = Folder::Open(top);
        const Result<Folder> own =
            topFolder ? OwnTopFolder(*topFolder, device, false) : topFolder.error();
        // A missing own folder could still be made, so the top must take new entries; an existing
        // one that passed the check must take them itself. After another error, such as a folder
        // that is not ours, the answer stays false.
        if (own.error() == Errc::kFileNotFound) {
            keeps = platform::CanCreateIn(top);
        } else if (own) {
            keeps = platform::CanCreateIn(Joined(top, OwnTopFolderName()));
        }
    }
    // Kept for the life of this object: a later change on that file system goes unnoticed.
    m_keeps.emplace(device, keeps);
    return keeps;
}

}  // namespace quendal
