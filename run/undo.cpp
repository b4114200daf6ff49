#include "run/undo.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "files/errors.h"

namespace quendal {

using platform::EntryStatus;
using platform::Errc;
using platform::File;
using platform::Folder;
using platform::RawAttributes;
using platform::Result;

namespace {

std::string Joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// What undoing one record came to.
enum class Step { kUndone, kNotMade, kSkipped, kFailed };

class Undoer {
  public:
    Undoer(const UndoWarning& warn) : m_warn(warn) {}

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

  private:
    Step Skip(const std::string& path, const std::string& reason) {
        m_warn(path, reason);
        return Step::kSkipped;
    }

    // A step of putting the change back failed with `reason`.
    Step Fail(const std::string& path, const std::string& reason) {
        m_warn(path, reason);
        return Step::kFailed;
    }

    const Folder* Open(const std::string& path) {
        auto found = m_folders.find(path);
        if (found == m_folders.end()) {
            Result<Folder> folder = Folder::Open(path);
            if (!folder) {
                return nullptr;
            }
            found = m_folders.emplace(path, std::move(*folder)).first;
        }
        return &found->second;
    }

    void Touched(const Folder& folder) {
        const std::uint64_t device = folder.Device();
        if (m_touched.count(device) == 0) {
            if (Result<Folder> copy = folder.Duplicate()) {
                m_touched.emplace(device, std::move(*copy));
            }
        }
    }

    Step UndoRename(const JournalRecord& record) {
        const std::string path = Joined(record.folder, record.newName);
        const Folder* folder = Open(record.folder);
        if (folder == nullptr) {
            return Skip(path, "its folder is gone");
        }
        const Result<EntryStatus> now = folder->Status(record.newName, false);
        if (!now || now->device != record.before.device || now->inode != record.before.inode) {
            const Result<EntryStatus> old = folder->Status(record.name, false);
            if (old && old->device == record.before.device && old->inode == record.before.inode) {
                return Step::kNotMade;
            }
            // A file under neither name may have been renamed again as well as deleted.
            return Skip(path, "renamed or replaced since the run");
        }
        const std::error_code error = folder->RenameNoReplace(record.newName, record.name);
        if (error == Errc::kAlreadyExists) {
            return Skip(path, "its old name " + record.name + " is taken");
        }
        if (error) {
            return Fail(path, error.message());
        }
        Touched(*folder);
        return Step::kUndone;
    }

    Step UndoAttributes(const JournalRecord& record) {
        const std::string path = Joined(record.folder, record.name);
        const Folder* folder = Open(record.folder);
        if (folder == nullptr) {
            return Skip(path, "its folder is gone");
        }
        Result<RawAttributes> now = folder->ReadRawAttributes(record.name, record.link);
        if (now.error() == Errc::kFileNotFound) {
            return Skip(path, "deleted since the run");
        }
        if (!now) {
            return Fail(path, now.error().message());
        }
        if (!record.attributesBefore.modeKnown) {  // the run left the mode alone
            now->modeKnown = false;
            now->mode = 0;
        }
        if (*now == record.attributesBefore) {
            return Step::kNotMade;
        }
        if (!(*now == record.attributesAfter)) {
            return Skip(path, "its attributes changed since the run");
        }
        if (const std::error_code error = folder->WriteRawAttributes(record.name, record.link, *now,
                                                                     record.attributesBefore)) {
            return Fail(path, error.message());
        }
        Touched(*folder);
        return Step::kUndone;
    }

    Step UndoContents(const JournalRecord& record) {
        const std::string path = Joined(record.folder, record.name);
        const Folder* folder = Open(record.folder);
        if (folder == nullptr) {
            return Skip(path, "its folder is gone");
        }
        const Result<EntryStatus> now = folder->Status(record.name, false);
        const bool rewritten = now && now->SameVersion(record.after);
        const bool original = now && now->SameVersion(record.before);
        if (original) {
            DropKept(record);
            return Step::kNotMade;
        }
        if (now.error() == Errc::kFileNotFound) {
            return Skip(path, "deleted since the run");
        }
        if (!rewritten) {
            return Skip(path, "changed since the run");
        }
        if (record.kept == JournalRecord::Kept::kNone) {
            return Skip(path,
                        "its original contents could not be kept, so they cannot be put back");
        }
        const Folder* keep = Open(record.keepFolder);
        if (keep == nullptr) {
            return Skip(path, "its kept original is gone");
        }
        const std::error_code error = record.kept == JournalRecord::Kept::kLink
                                          ? PutBackLink(record, *keep, *folder)
                                          : PutBackCopy(record, *keep, *folder);
        if (error) {
            return Fail(path, "its original cannot be put back: " + error.message());
        }
        Touched(*folder);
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
    // the file; the kept copy goes once that is done.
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

    // A rewrite that never took place keeps nothing.
    void DropKept(const JournalRecord& record) {
        if (record.kept == JournalRecord::Kept::kNone) {
            return;
        }
        if (const Folder* keep = Open(record.keepFolder)) {
            platform::IgnoreFailure(platform::DeleteEntry(*keep, record.keepName));
        }
    }

    const UndoWarning& m_warn;
    std::map<std::string, Folder> m_folders;
    std::map<std::uint64_t, Folder> m_touched;
};

// Keep folders emptied by the undo go; one still holding an original stays.
void RemoveEmptyKeepFolders(const RunJournal& run) {
    std::vector<std::string> done;
    for (const JournalRecord& record : run.records) {
        if (record.kept == JournalRecord::Kept::kNone || record.keepFolder.empty() ||
            std::find(done.begin(), done.end(), record.keepFolder) != done.end()) {
            continue;
        }
        done.push_back(record.keepFolder);
        const std::size_t slash = record.keepFolder.rfind('/');
        if (slash == std::string::npos) {
            continue;
        }
        const std::string parent = slash == 0 ? "/" : record.keepFolder.substr(0, slash);
        if (Result<Folder> folder = Folder::Open(parent)) {
            // Fails while the folder still holds a file: then it has to stay.
            platform::IgnoreFailure(folder->RemoveSubfolder(record.keepFolder.substr(slash + 1)));
        }
    }
}

}  // namespace

UndoOutcome UndoRun(const std::string& runsFolder, const RunJournal& run, const UndoWarning& warn,
                    bool durable, const UndoPump& pump) {
    JournalFile journal(runsFolder, run.id, durable);
    // Read again under the lock: what was read before may be what a run still at work had
    // written so far.
    const std::optional<RunJournal> locked = ReadRun(runsFolder, run.id);
    if (!locked) {
        throw RunError("Cannot read the journal of the run " + run.id, run.id);
    }
    // Sorted once: an undo run again after an interruption looks up every record in it.
    std::vector<std::size_t> undoneBefore = locked->undoneRecords;
    std::sort(undoneBefore.begin(), undoneBefore.end());
    const auto undoneAlready = [&undoneBefore](const JournalRecord& record) {
        return std::binary_search(undoneBefore.begin(), undoneBefore.end(), record.number);
    };
    Undoer undoer(warn);
    UndoProgress progress;
    UndoOutcome& outcome = progress.outcome;
    progress.total = locked->records.size() -
                     static_cast<std::size_t>(std::count_if(locked->records.begin(),
                                                            locked->records.end(), undoneAlready));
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
        journal.Append("U " + std::to_string(it->number) + "\n");
    }
    if (pump) {
        pump(progress);
    }
    if (durable) {
        undoer.Sync();
    }
    journal.Append("D\n");
    journal.Sync();
    RemoveEmptyKeepFolders(run);
    return outcome;
}

std::optional<RunJournal> LatestRunToUndo(const std::string& runsFolder) {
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
    RunChanges changes;
    for (const JournalRecord& record : run.records) {
        switch (record.kind) {
            case JournalRecord::Kind::kRename:
                ++changes.renamed;
                break;
            case JournalRecord::Kind::kAttributes:
                ++changes.attributeWords;
                break;
            case JournalRecord::Kind::kContents:
                ++changes.rewritten;
                if (record.kept == JournalRecord::Kept::kNone) {
                    ++changes.notUndoable;
                }
                break;
        }
    }
    return changes;
}

}  // namespace quendal
