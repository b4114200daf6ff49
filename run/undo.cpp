#include "run/undo.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "files/error_words.h"
#include "files/errors.h"
#include "run/journal_lines.h"
#include "run/recovery.h"
#include "run/tree_handles.h"

namespace quendal {

using platform::EntryStatus;
using platform::Errc;
using platform::File;
using platform::Folder;
using platform::RawAttributes;
using platform::Result;

namespace {

std::string Joined(const std::string& folder, const std::string& name) {
    if (name.empty()) {
        return folder;
    }
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// What undoing one record came to.
enum class Step { kUndone, kNotMade, kSkipped, kFailed };

// The start folder of `run`, checked to be the very folder the run worked in. Throws
// RunError when it is gone or another folder stands in its place.
Folder OpenStartFolder(const RunJournal& run) {
    Result<Folder> start = OpenRunStart(run);
    if (start.error() == Errc::kChangedMeanwhile) {
        throw RunError("Cannot undo the run " + run.id + ": " + run.startFolder +
                           " is no longer the folder the run worked in (it was moved or "
                           "replaced since); nothing was undone",
                       run.startFolder);
    }
    if (!start) {
        throw RunError("Cannot undo the run " + run.id + ": its folder " + run.startFolder +
                           " cannot be opened",
                       run.startFolder, start.error());
    }
    return std::move(*start);
}

using FileId = std::pair<std::uint64_t, std::uint64_t>;  // device and inode

// Which file a record's change leaves at its name: for a rename and an attribute write the
// entry itself, for a rewrite its new contents.
FileId FileOf(const JournalRecord& record) {
    if (record.kind == JournalRecord::Kind::kContents) {
        return {record.after.device, record.after.inode};
    }
    return {record.before.device, record.before.inode};
}

template <typename T>
bool Holds(const std::vector<T>& sorted, const T& value) {
    return std::binary_search(sorted.begin(), sorted.end(), value);
}

// The files a run's rewrites left, the only ones whose change time undo asks about: for
// each, whether a record met so far (undo goes last first) changed it, and whether this
// program moved its change time since the run. A number and two bits a file.
class RewrittenFiles {
  public:
    explicit RewrittenFiles(std::vector<FileId> files) : m_files(std::move(files)) {
        std::sort(m_files.begin(), m_files.end());
        m_files.erase(std::unique(m_files.begin(), m_files.end()), m_files.end());
        m_changedLater.assign(m_files.size(), false);
        m_touched.assign(m_files.size(), false);
    }

    // Called for each made record of the run, last first: true when no later record
    // changed its file.
    bool LastChangeOf(const FileId& file) {
        const std::size_t at = Find(file);
        if (at == kNone) {
            return true;
        }
        const bool last = !m_changedLater[at];
        m_changedLater[at] = true;
        return last;
    }

    // This program moved the file's change time since the run.
    void Touch(const FileId& file) {
        if (const std::size_t at = Find(file); at != kNone) {
            m_touched[at] = true;
        }
    }

    [[nodiscard]] bool Touched(const FileId& file) const {
        const std::size_t at = Find(file);
        return at != kNone && m_touched[at];
    }

    [[nodiscard]] bool Contains(const FileId& file) const { return Find(file) != kNone; }

    [[nodiscard]] bool Empty() const { return m_files.empty(); }

  private:
    static constexpr std::size_t kNone = SIZE_MAX;

    [[nodiscard]] std::size_t Find(const FileId& file) const {
        const auto found = std::lower_bound(m_files.begin(), m_files.end(), file);
        return found != m_files.end() && *found == file
                   ? static_cast<std::size_t>(found - m_files.begin())
                   : kNone;
    }

    std::vector<FileId> m_files;
    std::vector<bool> m_changedLater;
    std::vector<bool> m_touched;
};

// Marks the files of `files` that runs newer than `run` changed (by their journals, read
// line by line): their own changes, and their undos, move a file's change time too.
void TouchFilesOfNewerRuns(const std::string& runsFolder, const RunJournal& run,
                           RewrittenFiles& files) {
    const std::optional<Folder> runs = OpenRunsFolder(runsFolder);
    for (const RunJournal& header :
         runs ? ListRuns(runsFolder, false) : std::vector<RunJournal>()) {
        if (header.sequence <= run.sequence || header.id == run.id) {
            continue;
        }
        Result<File> file = OpenJournalFile(*runs, header.id);
        if (!file) {
            continue;
        }
        std::vector<std::pair<std::size_t, FileId>> met;  // record numbers and their files
        JournalParser parser(
            [&files, &met](JournalRecord&& record) {
                for (const FileId& each :
                     {FileId{record.before.device, record.before.inode}, FileOf(record)}) {
                    if (files.Contains(each)) {
                        met.emplace_back(record.number, each);
                    }
                }
            },
            {});
        const std::optional<JournalExtent> read = ReadJournal(*file, parser);
        const std::optional<RunJournal> newer = read ? parser.Finish() : std::nullopt;
        if (!newer || newer->id != header.id) {
            continue;
        }
        for (const auto& [number, each] : met) {
            if (!Holds(newer->notMade, number)) {
                files.Touch(each);
            }
        }
    }
}

class Undoer {
  public:
    Undoer(const RunJournal& run, const Folder& runs, Folder start, RewrittenFiles& rewritten,
           const UndoWarning& warn)
        : m_run(run),
          m_runs(runs),
          m_warn(warn),
          m_folders(std::move(start)),
          m_rewritten(rewritten) {}

    // Takes back `record`, the last of the run's made records not gone through yet (read
    // last first). `lastChange`: no later record of the run changed its file, so that a
    // rewrite's recorded change time still tells.
    Step Undo(const JournalRecord& record, bool lastChange) {
        m_lastChange = lastChange;
        switch (record.kind) {
            case JournalRecord::Kind::kRename:
                return UndoRename(record);
            case JournalRecord::Kind::kAttributes:
                return UndoAttributes(record);
            case JournalRecord::Kind::kContents:
                return UndoContents(record);
        }
        return Step::kSkipped;
    }

    // Flushes every file system undo changed.
    void Sync() {
        for (const auto& [device, folder] : m_touched) {
            // The changes are made; a failed flush leaves them to the system's writeback.
            platform::IgnoreFailure(folder.SyncFileSystem());
        }
    }

    // Notes the folders whose time the run moved and nobody moved since (it is still the
    // time the run left): their time goes back once all their changes are taken back.
    // Called before anything is taken back.
    void NoteFolderTimes() {
        for (const FolderTimes& times : m_run.folderTimes) {
            const Folder* folder = Open(times.folder);
            const Result<EntryStatus> now =
                folder != nullptr ? folder->OwnStatus() : Result<EntryStatus>(Errc::kFileNotFound);
            if (now && now->modifiedNs == times.afterNs) {
                m_folderTimes[times.folder] = times.beforeNs;
            }
        }
    }

    // A change in `folder` stays: its time stays too.
    void ChangeStays(const std::string& folder) { m_folderTimes.erase(folder); }

    // Puts back the time of every folder noted whose changes are all taken back. Best
    // effort: a time not put back is no change lost.
    void PutBackFolderTimes() {
        for (const auto& [relative, beforeNs] : m_folderTimes) {
            if (const Folder* folder = Open(relative)) {
                platform::IgnoreFailure(folder->SetModifiedTime(beforeNs));
            }
        }
    }

    // Opens the keep folder of `record`'s original, if it has one, whether or not the record
    // is taken back now: an undo stopped before its end may have emptied it.
    void NoteKeepPlace(const JournalRecord& record) {
        if (record.kind == JournalRecord::Kind::kContents &&
            record.kept != JournalRecord::Kept::kNone) {
            Keep(record);  // opened once a place
        }
    }

    // Keep folders emptied by the undo go, also those an undo stopped before its end had
    // emptied (NoteKeepPlace); one still holding an original stays.
    void RemoveEmptyKeepFolders() {
        for (auto& [place, keep] : m_keeps) {
            if (keep) {
                platform::IgnoreFailure(keep->parent.RemoveSubfolder(keep->name));
            }
        }
    }

  private:
    Step Skip(const std::string& path, const std::string& reason) {
        m_warn(path, reason);
        return Step::kSkipped;
    }

    std::string PathOf(const std::string& folder, const std::string& name) const {
        return Joined(Joined(m_run.startFolder, folder), name);
    }

    // A step of putting the change back failed with `reason`.
    Step Fail(const std::string& path, const std::string& reason) {
        m_warn(path, reason);
        return Step::kFailed;
    }

    const Folder* Open(const std::string& relative) { return m_folders.Open(relative); }

    // The folder of the change at `path` could not be opened (TreeFolders::Failure).
    Step FolderNotReached(const std::string& path) {
        const std::error_code why = m_folders.Failure();
        if (why == Errc::kFileNotFound || why == Errc::kPathNotFound) {
            return Skip(path, "its folder is gone or was moved");
        }
        return Fail(path, "its folder cannot be opened: " + ReasonWords(why));
    }

    // The keep folder of `record`'s original, opened by handle and checked to be ours.
    const Folder* Keep(const JournalRecord& record) {
        const std::uint64_t device = record.keepTop.empty() ? 0 : record.before.device;
        auto found = m_keeps.find({record.keepTop, device});
        if (found == m_keeps.end()) {
            Result<KeepHandles> opened = OpenKeepFolder(m_runs, m_run.id, record.keepTop, device);
            found =
                m_keeps
                    .emplace(std::make_pair(record.keepTop, device),
                             opened ? std::optional<KeepHandles>(std::move(*opened)) : std::nullopt)
                    .first;
        }
        return found->second ? &found->second->folder : nullptr;
    }

    // Which file `recorded` is now: an original put back as a copy is a new file.
    [[nodiscard]] FileId Now(const EntryStatus& recorded) const {
        const FileId file{recorded.device, recorded.inode};
        const auto copied = m_copiedBack.find(file);
        return copied != m_copiedBack.end() ? copied->second : file;
    }

    void Touched(const Folder& folder, const FileId& file) {
        m_rewritten.Touch(file);
        const std::uint64_t device = folder.Device();
        if (m_touched.count(device) == 0) {
            if (Result<Folder> copy = folder.Duplicate()) {
                m_touched.emplace(device, std::move(*copy));
            }
        }
    }

    Step UndoRename(const JournalRecord& record) {
        const std::string path = PathOf(record.folder, record.newName);
        const Folder* folder = Open(record.folder);
        if (folder == nullptr) {
            return FolderNotReached(path);
        }
        const Result<EntryStatus> now = folder->Status(record.newName, false);
        if (!now || std::make_pair(now->device, now->inode) != Now(record.before)) {
            const Result<EntryStatus> old = folder->Status(record.name, false);
            if (old && std::make_pair(old->device, old->inode) == Now(record.before)) {
                return Step::kNotMade;
            }
            // A file under neither name may have been renamed again as well as deleted.
            return Skip(path, "renamed, replaced or deleted since the run");
        }
        const std::error_code error =
            folder->RenameNoReplace(record.newName, record.name, now->inode);
        if (error == Errc::kAlreadyExists) {
            return Skip(path, "its old name " + record.name + " is taken");
        }
        if (error) {
            return Fail(path, ReasonWords(error));
        }
        Touched(*folder, FileOf(record));
        return Step::kUndone;
    }

    Step UndoAttributes(const JournalRecord& record) {
        const std::string path = PathOf(record.folder, record.name);
        const Folder* folder = Open(record.folder);
        if (folder == nullptr) {
            return FolderNotReached(path);
        }
        std::uint64_t inode = 0;  // the file checked, which the write must still find
        if (record.before.inode != 0) {
            const Result<EntryStatus> which = folder->Status(record.name, false);
            if (which.error() == Errc::kFileNotFound) {
                return Skip(path, "deleted since the run");
            }
            if (!which) {
                return Skip(path, ReasonWords(which.error()));
            }
            if (std::make_pair(which->device, which->inode) != Now(record.before)) {
                return Skip(path, "another file has its name since the run");
            }
            inode = record.link ? 0 : which->inode;
        }
        Result<RawAttributes> now = folder->ReadRawAttributes(record.name, record.link);
        if (now.error() == Errc::kFileNotFound) {
            return Skip(path, "deleted since the run");
        }
        if (!now) {
            return Fail(path, ReasonWords(now.error()));
        }
        if (!record.attributesBefore.modeKnown) {  // the run left the mode alone
            now->modeKnown = false;
            now->mode = 0;
        }
        if (*now == record.attributesBefore) {
            return Step::kNotMade;
        }
        // An undo stopped between the two steps of putting the write back (its marks may be
        // lost with the power) left the mode as before and the word as the run wrote it:
        // putting the word back overwrites only what the run wrote, and keeps the mode.
        if (!(*now == record.attributesAfter) &&
            !platform::StoppedBetweenModeAndWord(*now, record.attributesAfter,
                                                 record.attributesBefore)) {
            return Skip(path, "its attributes changed since the run");
        }
        if (const std::error_code error = folder->WriteRawAttributes(
                record.name, record.link, *now, record.attributesBefore, inode)) {
            if (error == Errc::kChangedSinceRead || error == Errc::kReplacedSinceListed ||
                error == Errc::kNotAFile) {
                return Skip(path, "its attributes changed since the run");
            }
            return Fail(path, ReasonWords(error));
        }
        Touched(*folder, FileOf(record));
        return Step::kUndone;
    }

    // True when `now` is the file the rewrite left, untouched since.
    bool AsTheRunLeftIt(const JournalRecord& record, const EntryStatus& now) const {
        if (!now.SameVersion(record.after)) {
            return false;
        }
        const bool changeTimeHolds =
            record.changedNs != 0 && m_lastChange && !m_rewritten.Touched(FileOf(record));
        return !changeTimeHolds || now.changedNs == record.changedNs;
    }

    Step UndoContents(const JournalRecord& record) {
        const std::string path = PathOf(record.folder, record.name);
        const Folder* folder = Open(record.folder);
        if (folder == nullptr) {
            return FolderNotReached(path);
        }
        const Result<EntryStatus> listed = folder->Status(record.name, false);
        if (listed && listed->SameVersion(record.before)) {
            DropKept(record);
            return Step::kNotMade;
        }
        if (listed.error() == Errc::kFileNotFound) {
            return Skip(path, "deleted since the run");
        }
        if (listed && PutBackByAnEarlierUndo(record, *listed, *folder)) {
            m_copiedBack[{record.before.device, record.before.inode}] = {listed->device,
                                                                         listed->inode};
            Touched(*folder, FileOf(record));
            return Step::kUndone;
        }
        if (!listed || !listed->SameVersion(record.after)) {
            return Skip(path, "changed since the run");
        }
        if (record.kept == JournalRecord::Kept::kNone) {
            return Skip(path,
                        "its original contents could not be kept, so they cannot be put back");
        }
        // Held under a lease while it is replaced: a program that has it open keeps it.
        Result<File> current = File::OpenEntry(*folder, record.name, false, File::Access::kRead);
        if (!current) {
            return Skip(path, ReasonWords(current.error()));
        }
        if (current->TakeWriteLease() == Errc::kAccessDenied) {
            return Skip(path, "in use: not undone (another program has it open)");
        }
        const Result<EntryStatus> now = current->Status();
        if (!now || !current->IsEntry(*folder, record.name) || !AsTheRunLeftIt(record, *now)) {
            return Skip(path, "changed since the run");
        }
        const Folder* keep = Keep(record);
        if (keep == nullptr) {
            return Skip(path, "its kept original is gone");
        }
        const std::error_code error = record.kept == JournalRecord::Kept::kLink
                                          ? PutBackLink(record, *keep, *folder)
                                          : PutBackCopy(record, *keep, *folder);
        if (!error && current->LeaseBroken()) {
            // Opened meanwhile: it had the new contents, and now has the original's.
            m_warn(path, "opened by another program while its original was put back");
        }
        if (error) {
            return Skip(path, "its original cannot be put back: " + ReasonWords(error));
        }
        if (record.kept == JournalRecord::Kept::kCopy) {
            if (const Result<EntryStatus> copy = folder->Status(record.name, false)) {
                m_copiedBack[{record.before.device, record.before.inode}] = {copy->device,
                                                                             copy->inode};
                m_rewritten.Touch({copy->device, copy->inode});
            }
        }
        Touched(*folder, FileOf(record));
        return Step::kUndone;
    }

    // Moves the kept original (checked to be that very file, unchanged) over the file.
    static std::error_code PutBackLink(const JournalRecord& record, const Folder& keep,
                                       const Folder& folder) {
        const Result<EntryStatus> kept = keep.Status(record.keepName, false);
        if (!kept) {
            return kept.error();
        }
        if (!kept->SameVersion(record.before)) {
            return make_error_code(Errc::kFileNotFound);
        }
        return platform::MoveEntryOver(keep, record.keepName, folder, record.name);
    }

    // True when `now` is the original an earlier undo, stopped before it could record so,
    // already copied back (a new file of the original's size and time, with the kept copy's
    // bytes where that is still there, which then goes).
    bool PutBackByAnEarlierUndo(const JournalRecord& record, const EntryStatus& now,
                                const Folder& folder) {
        if (record.kept != JournalRecord::Kept::kCopy || now.size != record.before.size ||
            now.modifiedNs != record.before.modifiedNs || now.SameVersion(record.after)) {
            return false;
        }
        const Folder* keep = Keep(record);
        Result<File> kept =
            keep != nullptr ? File::OpenEntry(*keep, record.keepName, false, File::Access::kRead)
                            : Result<File>(Errc::kFileNotFound);
        if (kept.error() == Errc::kFileNotFound) {
            return true;  // it went once the copy was in place
        }
        const Result<File> file = File::OpenEntry(folder, record.name, false, File::Access::kRead);
        if (!kept || !file || !SameBytes(*kept, *file, record.before.size)) {
            return false;
        }
        platform::IgnoreFailure(platform::DeleteEntry(*keep, record.keepName));
        return true;
    }

    // True when the first `size` bytes of both files are the same.
    static bool SameBytes(const File& a, const File& b, std::int64_t size) {
        std::vector<char> left(1 << 16);
        std::vector<char> right(left.size());
        for (std::int64_t at = 0; at < size;) {
            const Result<std::int64_t> got = a.ReadAt(left.data(), left.size(), at);
            const Result<std::int64_t> also = b.ReadAt(right.data(), right.size(), at);
            if (!got || !also || *got != *also || *got == 0 ||
                !std::equal(left.begin(), left.begin() + *got, right.begin())) {
                return false;
            }
            at += *got;
        }
        return true;
    }

    // Writes the kept copy to a new file beside the file, flushes it and renames it over
    // the file; the kept copy goes once that is done. The new file has no name while it is
    // written (where the file system allows), then a free one of its own for the instant of
    // the rename: no file of the user's is ever replaced or removed by a look-alike name.
    // An undo stopped after the rename is recognised by the next (PutBackByAnEarlierUndo).
    static std::error_code PutBackCopy(const JournalRecord& record, const Folder& keep,
                                       const Folder& folder) {
        Result<File> kept = File::OpenEntry(keep, record.keepName, false, File::Access::kRead);
        if (!kept) {
            return kept.error();
        }
        const Result<std::int64_t> size = kept->Size();
        if (!size || *size != record.before.size) {
            return make_error_code(Errc::kFileNotFound);
        }
        std::string temporary;
        Result<File> copy = File::CreateUnnamed(folder);
        if (copy.error() == Errc::kNotSupported) {
            copy = CreateFreshlyNamed(folder, record.keepName, temporary);
        }
        if (!copy) {
            return copy.error();
        }
        std::error_code error = copy->CopyFrom(*kept, 0, *size);
        if (!error) {
            // The kept copy is ours: its bits and attributes travel, its owner is ours.
            platform::IgnoreFailure(copy->CopyMetadataFrom(*kept));
            // The original's own time, which the kept copy, written later, does not have.
            error = copy->SetModifiedTime(record.before.modifiedNs);
        }
        if (!error) {
            error = copy->SyncData();
        }
        if (!error && temporary.empty()) {
            error = LinkFreshlyNamed(*copy, folder, record.keepName, temporary);
        }
        const Result<EntryStatus> made = copy->Status();
        if (const std::error_code closed = copy->Close(); !error) {
            error = closed;
        }
        if (!error) {
            error = platform::ReplaceEntry(folder, temporary, record.name);
        }
        if (error) {
            // The file stays as it was; the copy goes where it is still ours.
            RemoveIfOurs(folder, temporary, made);
            return error;
        }
        platform::IgnoreFailure(platform::DeleteEntry(keep, record.keepName));
        return {};
    }

    // The name a put-back copy has for the instant of its rename: one that is free.
    static std::string TemporaryName(const std::string& keepName, int attempt) {
        std::string name = ".quendal-undo-" + keepName;
        if (attempt > 1) {
            name += "-" + std::to_string(attempt);
        }
        return name + ".tmp";
    }

    // A new file under the first free temporary name (where no unnamed file can be had).
    static Result<File> CreateFreshlyNamed(const Folder& folder, const std::string& keepName,
                                           std::string& name) {
        for (int attempt = 1;; ++attempt) {
            name = TemporaryName(keepName, attempt);
            Result<File> made = File::CreateNew(folder, name);
            if (made.error() != Errc::kAlreadyExists || attempt >= kNameAttempts) {
                return made;
            }
        }
    }

    // Gives the unnamed `copy` the first free temporary name.
    static std::error_code LinkFreshlyNamed(const File& copy, const Folder& folder,
                                            const std::string& keepName, std::string& name) {
        for (int attempt = 1;; ++attempt) {
            name = TemporaryName(keepName, attempt);
            const std::error_code error = copy.LinkAs(folder, name);
            if (error != Errc::kAlreadyExists || attempt >= kNameAttempts) {
                if (error) {
                    name.clear();
                }
                return error;
            }
        }
    }

    // Removes `name` when it is still the copy `made` (never a file of anybody else's).
    static void RemoveIfOurs(const Folder& folder, const std::string& name,
                             const Result<EntryStatus>& made) {
        if (name.empty() || !made) {
            return;
        }
        const Result<EntryStatus> there = folder.Status(name, false);
        if (there && there->device == made->device && there->inode == made->inode) {
            platform::IgnoreFailure(platform::DeleteEntry(folder, name));
        }
    }

    static constexpr int kNameAttempts = 100;

    // A rewrite that never took place keeps nothing: the second name of its original goes
    // (checked to be that very file).
    void DropKept(const JournalRecord& record) {
        if (record.kept == JournalRecord::Kept::kNone) {
            return;
        }
        const Folder* keep = Keep(record);
        if (keep == nullptr) {
            return;
        }
        const Result<EntryStatus> kept = keep->Status(record.keepName, false);
        if (kept &&
            (record.kept == JournalRecord::Kept::kCopy ||
             (kept->device == record.before.device && kept->inode == record.before.inode))) {
            platform::IgnoreFailure(platform::DeleteEntry(*keep, record.keepName));
        }
    }

    const RunJournal& m_run;
    const Folder& m_runs;
    const UndoWarning& m_warn;
    TreeFolders m_folders;
    std::map<std::pair<std::string, std::uint64_t>, std::optional<KeepHandles>> m_keeps;
    std::map<std::uint64_t, Folder> m_touched;
    // The run's rewritten files, and which of them this program touched since the run: by
    // this undo, or by a newer run or its undo.
    RewrittenFiles& m_rewritten;
    // Originals put back as copies: the file each is now.
    std::map<FileId, FileId> m_copiedBack;
    bool m_lastChange = true;                           // of the record at hand
    std::map<std::string, std::int64_t> m_folderTimes;  // folder → time to put back
};

}  // namespace

namespace {

// What the first reading of a journal found: its marks, and of its records only numbers.
struct JournalMarks {
    RunJournal run;                     // without records; notMade sorted
    std::vector<std::size_t> undone;    // sorted
    std::vector<std::size_t> problems;  // the lines not used, sorted
    std::vector<std::pair<std::size_t, std::int64_t>> changeTimes;  // by record number
    std::size_t toGoThrough = 0;  // the made records not undone yet
    JournalExtent extent;
    std::size_t lines = 0;
};

}  // namespace

UndoOutcome UndoRun(const std::string& runsFolder, const RunJournal& run, const UndoWarning& warn,
                    bool durable, const UndoPump& pump) {
    RecoverUnfinishedRuns(runsFolder);
    JournalFile journal(runsFolder, run.id, durable);
    // Read again under the lock: what was read before may be what a run still at work had
    // written so far. Read twice, line by line, so that a run of any size is taken back in
    // little memory: first from the start for its marks and counts, then from the end
    // for its records, last first.
    const Result<File> file = OpenJournalFile(journal.RunsFolder(), run.id);
    if (!file) {
        throw RunError("Cannot read the journal of the run " + run.id, run.id, file.error());
    }
    UndoProgress progress;
    UndoOutcome& outcome = progress.outcome;
    JournalMarks marks;
    std::vector<std::size_t> numbers;  // of the records, rising
    std::vector<FileId> rewrittenFiles;
    JournalParser parser(
        [&numbers, &rewrittenFiles](JournalRecord&& record) {
            numbers.push_back(record.number);
            if (record.kind == JournalRecord::Kind::kContents) {
                rewrittenFiles.push_back(FileOf(record));
            }
        },
        [&](std::size_t line, const std::string& why) {
            warn(journal.Path(),
                 "line " + std::to_string(line) + ": " + why + " (that line is not used)");
            ++outcome.skipped;
            marks.problems.push_back(line);
        });
    const std::optional<JournalExtent> extent = ReadJournal(*file, parser);
    if (!extent) {
        throw RunError("Cannot read the journal of the run " + run.id, run.id);
    }
    std::optional<RunJournal> read = parser.Finish();
    if (!read) {
        // Recovery found that the run, stopped midway, changed nothing.
        platform::IgnoreFailure(platform::DeleteEntry(journal.RunsFolder(), run.id + ".journal"));
        return {};
    }
    marks.run = std::move(*read);
    marks.extent = *extent;
    marks.lines = parser.Lines();
    marks.changeTimes = parser.ChangeTimes();
    marks.undone = marks.run.undoneRecords;
    marks.run.undoneRecords = {};
    std::sort(marks.undone.begin(), marks.undone.end());
    for (const std::size_t number : numbers) {
        if (!Holds(marks.run.notMade, number) && !Holds(marks.undone, number)) {
            ++marks.toGoThrough;
        }
    }
    numbers = {};
    progress.total = marks.toGoThrough;
    if (marks.run.tornLine != 0) {
        // Each record is written before its change: the change of a torn one never began.
        warn(journal.Path(), "line " + std::to_string(marks.run.tornLine) +
                                 " was cut short when the run was stopped; its change was "
                                 "never made");
    }
    RewrittenFiles rewritten(std::move(rewrittenFiles));
    const bool changeTimesTell =
        std::any_of(marks.changeTimes.begin(), marks.changeTimes.end(),
                    [&marks](const auto& mark) { return !Holds(marks.run.notMade, mark.first); });
    if (changeTimesTell) {
        TouchFilesOfNewerRuns(runsFolder, marks.run, rewritten);
    }
    Undoer undoer(marks.run, journal.RunsFolder(), OpenStartFolder(marks.run), rewritten, warn);
    // A full state folder does not stop the undo: an undo run again finds what this one
    // took back as the run found it, and passes over it.
    std::string unrecorded;
    const auto record = [&journal, &unrecorded](const std::string& line) {
        try {
            journal.Append(line);
        } catch (const JournalWriteError& error) {
            unrecorded = error.Code() ? ReasonWords(error.Code()) : error.what();
        }
    };
    undoer.NoteFolderTimes();
    // Only the lines up to the last line end: a torn last line's change was never made,
    // and this undo's own marks go after them.
    BackwardLines lines(*file, marks.extent.wholeLines, marks.lines);
    JournalSummary made;
    while (const std::optional<BackwardLines::Line> line = lines.Previous()) {
        if (line->number <= 1 || Holds(marks.problems, line->number)) {
            continue;  // the header, or a line told as not used
        }
        std::optional<JournalRecord> change = parser.Record(line->text);
        if (!change || Holds(marks.run.notMade, change->number)) {
            continue;
        }
        const auto time = std::lower_bound(
            marks.changeTimes.begin(), marks.changeTimes.end(), change->number,
            [](const auto& mark, std::size_t number) { return mark.first < number; });
        if (time != marks.changeTimes.end() && time->first == change->number) {
            change->changedNs = time->second;
        }
        AddToSummary(made, change->kind, change->kept != JournalRecord::Kept::kNone);
        const bool lastChange = rewritten.LastChangeOf(FileOf(*change));
        undoer.NoteKeepPlace(*change);
        if (Holds(marks.undone, change->number)) {
            continue;
        }
        if (pump && pump(progress)) {
            outcome.stopped = true;  // between two changes: the rest waits for a later undo
            break;
        }
        const Step step = undoer.Undo(*change, lastChange);
        ++progress.done;
        if (step == Step::kSkipped || step == Step::kFailed) {
            undoer.ChangeStays(change->folder);
            ++outcome.skipped;
            outcome.failed += step == Step::kFailed ? 1 : 0;
            continue;
        }
        if (step == Step::kUndone) {
            ++outcome.undone;
        }
        record("U " + std::to_string(change->number) + "\n");
    }
    const bool wentThroughAll = !lines.Failed() && !outcome.stopped;
    if (pump && !outcome.stopped) {
        static_cast<void>(pump(progress));  // nothing is left to stop
    }
    if (wentThroughAll) {
        undoer.PutBackFolderTimes();
    }
    // Before the end mark, and made durable with the changes: a run marked undone is never
    // looked at again, and a power cut must not leave its keep folder behind.
    undoer.RemoveEmptyKeepFolders();
    if (durable) {
        undoer.Sync();
    }
    if (lines.Failed()) {
        // What was taken back is marked; an undo run again goes on from there.
        warn(journal.Path(),
             "the journal could not be read to its start, so the undo "
             "stopped there; run it again to take back the rest");
        ++outcome.skipped;
        outcome.failed += 1;
    } else if (!outcome.stopped) {
        // The sum again, so that a listing finds it near the end after the undo's marks.
        record(FormatSummary(made));
        record("D\n");
    }
    try {
        journal.Sync();
    } catch (const JournalWriteError& error) {
        unrecorded = error.Code() ? ReasonWords(error.Code()) : error.what();
    }
    if (!unrecorded.empty()) {
        warn(journal.Path(), "the journal could not record how far the undo got (" + unrecorded +
                                 "); what was taken back stays so, and an undo run again "
                                 "passes over it");
    }
    return outcome;
}

std::optional<RunJournal> LatestRunToUndo(const std::string& runsFolder) {
    RecoverUnfinishedRuns(runsFolder);
    std::vector<RunJournal> runs = ListRunSummaries(runsFolder);
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        if (!it->undone && !it->untrusted) {
            return std::move(*it);
        }
    }
    return std::nullopt;
}

RunChanges CountChanges(const RunJournal& run) {
    if (run.records.empty() && run.summary) {
        return *run.summary;
    }
    return SummaryOf(run.records);
}

}  // namespace quendal
