#include "run/undo.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "files/error_words.h"
#include "files/errors.h"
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

// Which file a record's change leaves at its name: for a rename and an attribute write the
// entry itself, for a rewrite its new contents.
std::pair<std::uint64_t, std::uint64_t> FileOf(const JournalRecord& record) {
    if (record.kind == JournalRecord::Kind::kContents) {
        return {record.after.device, record.after.inode};
    }
    return {record.before.device, record.before.inode};
}

using FileSet = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// The files that runs newer than `run` changed (by their journals), when `run` has a
// rewrite whose change time tells whether it was touched since: their own changes, and
// their undos, move a file's change time too.
FileSet FilesChangedByNewerRuns(const std::string& runsFolder, const RunJournal& run) {
    FileSet files;
    const bool needed =
        std::any_of(run.records.begin(), run.records.end(),
                    [](const JournalRecord& record) { return record.changedNs != 0; });
    if (!needed) {
        return files;
    }
    for (const RunJournal& header : ListRuns(runsFolder, false)) {
        if (header.sequence <= run.sequence || header.id == run.id) {
            continue;
        }
        const std::optional<RunJournal> newer = ReadRun(runsFolder, header.id);
        for (const JournalRecord& record : newer ? newer->records : std::vector<JournalRecord>()) {
            files.insert({record.before.device, record.before.inode});
            files.insert(FileOf(record));
        }
    }
    return files;
}

class Undoer {
  public:
    Undoer(const RunJournal& run, const Folder& runs, Folder start, FileSet changedLater,
           const UndoWarning& warn)
        : m_run(run),
          m_runs(runs),
          m_warn(warn),
          m_folders(std::move(start)),
          m_touchedFiles(std::move(changedLater)) {
        // A rewritten file changed again by the run's later records has a change time of
        // theirs, not the one recorded with the rewrite.
        std::set<std::pair<std::uint64_t, std::uint64_t>> laterChanged;
        for (auto it = run.records.rbegin(); it != run.records.rend(); ++it) {
            if (it->kind == JournalRecord::Kind::kContents &&
                laterChanged.count(FileOf(*it)) == 0) {
                m_changeTimeHolds.insert(it->number);
            }
            laterChanged.insert(FileOf(*it));
        }
    }

    Step Undo(const JournalRecord& record) {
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

    // Keep folders emptied by the undo go, also those an undo stopped before its end had
    // emptied; one still holding an original stays.
    void RemoveEmptyKeepFolders() {
        for (const JournalRecord& record : m_run.records) {
            if (record.kind == JournalRecord::Kind::kContents &&
                record.kept != JournalRecord::Kept::kNone) {
                Keep(record);  // opened once a place
            }
        }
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
    [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> Now(const EntryStatus& recorded) const {
        const std::pair<std::uint64_t, std::uint64_t> file{recorded.device, recorded.inode};
        const auto copied = m_copiedBack.find(file);
        return copied != m_copiedBack.end() ? copied->second : file;
    }

    void Touched(const Folder& folder, const std::pair<std::uint64_t, std::uint64_t>& file) {
        m_touchedFiles.insert(file);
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
            return Skip(path, "its folder is gone");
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
        const std::error_code error = folder->RenameNoReplace(record.newName, record.name);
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
            return Skip(path, "its folder is gone");
        }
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
        if (!(*now == record.attributesAfter) && !UndoStoppedHalfway(*now, record)) {
            return Skip(path, "its attributes changed since the run");
        }
        if (const std::error_code error = folder->WriteRawAttributes(record.name, record.link, *now,
                                                                     record.attributesBefore)) {
            return Fail(path, ReasonWords(error));
        }
        Touched(*folder, FileOf(record));
        return Step::kUndone;
    }

    // True when `now` is what an undo stopped between the two steps of putting back
    // `record`'s attribute write leaves (its marks may be lost with the power): the mode as
    // before, the stored word still as the run wrote it (Folder::WriteRawAttributes writes
    // the mode first). Putting the word back then overwrites only what the run wrote, and
    // keeps the mode whoever set it.
    static bool UndoStoppedHalfway(const RawAttributes& now, const JournalRecord& record) {
        RawAttributes halfway = record.attributesAfter;
        halfway.mode = record.attributesBefore.mode;
        return record.attributesBefore.modeKnown && now == halfway &&
               !(halfway == record.attributesBefore) && !(halfway == record.attributesAfter);
    }

    // True when `now` is the file the rewrite left, untouched since.
    bool AsTheRunLeftIt(const JournalRecord& record, const EntryStatus& now) const {
        if (!now.SameVersion(record.after)) {
            return false;
        }
        const bool changeTimeHolds = record.changedNs != 0 &&
                                     m_changeTimeHolds.count(record.number) != 0 &&
                                     m_touchedFiles.count(FileOf(record)) == 0;
        return !changeTimeHolds || now.changedNs == record.changedNs;
    }

    Step UndoContents(const JournalRecord& record) {
        const std::string path = PathOf(record.folder, record.name);
        const Folder* folder = Open(record.folder);
        if (folder == nullptr) {
            return Skip(path, "its folder is gone");
        }
        const Result<EntryStatus> listed = folder->Status(record.name, false);
        if (listed && listed->SameVersion(record.before)) {
            DropKept(record);
            return Step::kNotMade;
        }
        if (listed.error() == Errc::kFileNotFound) {
            return Skip(path, "deleted since the run");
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
                m_touchedFiles.insert({copy->device, copy->inode});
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

    // Writes the kept copy to a new file beside the file, flushes it and renames it over
    // the file; the kept copy goes once that is done. An undo stopped midway leaves the
    // new file, which the next one replaces.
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
        const std::string temporary = ".quendal-undo-" + record.keepName + ".tmp";
        platform::IgnoreFailure(platform::DeleteEntry(folder, temporary));
        Result<File> copy = File::CreateNew(folder, temporary);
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
        if (const std::error_code closed = copy->Close(); !error) {
            error = closed;
        }
        if (!error) {
            error = platform::ReplaceEntry(folder, temporary, record.name);
        }
        if (error) {
            // The file stays as it was; a stray copy is removed where it can be.
            platform::IgnoreFailure(platform::DeleteEntry(folder, temporary));
            return error;
        }
        platform::IgnoreFailure(platform::DeleteEntry(keep, record.keepName));
        return {};
    }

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
    // Files whose change time this program moved since the run: by this undo, or by a
    // newer run or its undo.
    FileSet m_touchedFiles;
    // Originals put back as copies: the file each is now.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::pair<std::uint64_t, std::uint64_t>>
        m_copiedBack;
    std::set<std::size_t> m_changeTimeHolds;  // rewrites no later record of the run touched
};

}  // namespace

UndoOutcome UndoRun(const std::string& runsFolder, const RunJournal& run, const UndoWarning& warn,
                    bool durable, const UndoPump& pump) {
    RecoverUnfinishedRuns(runsFolder);
    JournalFile journal(runsFolder, run.id, durable);
    // Read again under the lock: what was read before may be what a run still at work had
    // written so far.
    const std::optional<RunJournal> locked = ReadRun(runsFolder, run.id);
    if (!locked && !ReadRun(runsFolder, run.id, false)) {
        // Recovery found that the run, stopped midway, changed nothing.
        platform::IgnoreFailure(platform::DeleteEntry(journal.RunsFolder(), run.id + ".journal"));
        return {};
    }
    if (!locked) {
        throw RunError("Cannot read the journal of the run " + run.id, run.id);
    }
    // Sorted once: an undo run again after an interruption looks up every record in it.
    std::vector<std::size_t> undoneBefore = locked->undoneRecords;
    std::sort(undoneBefore.begin(), undoneBefore.end());
    const auto undoneAlready = [&undoneBefore](const JournalRecord& record) {
        return std::binary_search(undoneBefore.begin(), undoneBefore.end(), record.number);
    };
    UndoProgress progress;
    UndoOutcome& outcome = progress.outcome;
    progress.total = locked->records.size() -
                     static_cast<std::size_t>(std::count_if(locked->records.begin(),
                                                            locked->records.end(), undoneAlready));
    for (const std::string& problem : locked->problems) {
        warn(journal.Path(), problem + " (that line is not used)");
        ++outcome.skipped;
    }
    if (locked->tornLine != 0) {
        // Each record is written before its change: the change of a torn one never began.
        warn(journal.Path(), "line " + std::to_string(locked->tornLine) +
                                 " was cut short when the run was stopped; its change was "
                                 "never made");
    }
    Undoer undoer(*locked, journal.RunsFolder(), OpenStartFolder(*locked),
                  FilesChangedByNewerRuns(runsFolder, *locked), warn);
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
    for (auto it = locked->records.rbegin(); it != locked->records.rend(); ++it) {
        if (undoneAlready(*it)) {
            continue;
        }
        if (pump) {
            pump(progress);
        }
        const Step step = undoer.Undo(*it);
        ++progress.done;
        if (step == Step::kSkipped || step == Step::kFailed) {
            ++outcome.skipped;
            outcome.failed += step == Step::kFailed ? 1 : 0;
            continue;
        }
        if (step == Step::kUndone) {
            ++outcome.undone;
        }
        record("U " + std::to_string(it->number) + "\n");
    }
    if (pump) {
        pump(progress);
    }
    if (durable) {
        undoer.Sync();
    }
    // The sum again, so that a listing finds it near the end after the undo's marks.
    record(FormatSummary(SummaryOf(locked->records)));
    record("D\n");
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
    undoer.RemoveEmptyKeepFolders();
    return outcome;
}

std::optional<RunJournal> LatestRunToUndo(const std::string& runsFolder) {
    RecoverUnfinishedRuns(runsFolder);
    const std::vector<RunJournal> headers = ListRuns(runsFolder, false);
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        std::optional<RunJournal> run = ReadRun(runsFolder, it->id);
        if (run && !run->undone) {
            return run;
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
