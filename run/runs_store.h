// The runs folder: one journal a run ("<id>.journal", run/journal_format.h), the runs'
// kept originals (run/keep_places.h), and the locks that tell a run at work.
//
// Journals are trusted only where nobody else can have written them: like ssh's strict
// modes, the runs folder must belong to this user and be writable by nobody else, or no
// journal there is read or written (RunsFolderError says why).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/errors.h"
#include "platform/fs.h"
#include "run/journal_format.h"

namespace quendal {

// How many runs the runs folder keeps; starting a run removes the oldest beyond it, with
// their kept originals, but never a run that is locked (still working, or being undone).
inline constexpr std::size_t kKeptRuns = 10;

// The runs folder: $XDG_STATE_HOME/quendal/runs when that is an absolute path, else
// $HOME/.local/state/quendal/runs; "" when neither can be told.
[[nodiscard]] std::string RunsFolder();

// The runs folder is not safe to trust: another user owns it, or others may write in it.
class RunsFolderError final : public RunError {
  public:
    using RunError::RunError;
};

// Opens the runs folder and checks that it is this user's alone. nullopt when it does not
// exist; throws RunsFolderError when it is not safe, RunError when it cannot be opened.
[[nodiscard]] std::optional<platform::Folder> OpenRunsFolder(const std::string& runsFolder);

// Opens the journal of run `id` in the open runs folder for reading, trusted as its folder
// is: a regular file reached without following a link, this user's, writable by nobody
// else (a journal planted while the folder was open to others is never obeyed, however
// the folder is made safe since). Errc::kNotOurs when it is not.
[[nodiscard]] platform::Result<platform::File> OpenJournalFile(const platform::Folder& runs,
                                                               const std::string& id);

// What refusing the journal of `id` tells the user.
[[nodiscard]] std::string NotOursText(const std::string& runsFolder, const std::string& id);

// Every journal of `runsFolder`, oldest first (by sequence). Unreadable ones are left out,
// and so are journals not to be trusted (OpenJournalFile), whose ids go to `refused` when
// given. Without `whole`, only their headers are read (no records, undone unknown).
// Throws RunsFolderError (see OpenRunsFolder), and RunError when the folder cannot be
// listed to its end.
[[nodiscard]] std::vector<RunJournal> ListRuns(const std::string& runsFolder, bool whole = true,
                                               std::vector<std::string>* refused = nullptr);

// Every journal's header with its summary and whether it is undone, oldest first: what a
// listing shows, read from each journal's start and end alone where they tell (its last
// "S" line, after which come only end and undo marks); a journal without a summary there
// is read line by line, its records counted, not kept: those marked not made are not
// counted, nor, for a run that has not ended (stopped by a full disk, killed, or at work),
// those whose change the disk shows was not made (the name still holds the file a rename
// would have moved, the file still has the state or contents from before). Journals not
// to be trusted come first, each with its id, `untrusted` set and the reason in
// `problems`. Throws RunsFolderError (see OpenRunsFolder), and RunError when the folder
// cannot be listed to its end.
[[nodiscard]] std::vector<RunJournal> ListRunSummaries(const std::string& runsFolder);

// Reads the journal of run `id` (without `whole`: its header); nullopt when there is none.
// Throws RunsFolderError (see OpenRunsFolder), also when the journal itself is not to be
// trusted (OpenJournalFile).
[[nodiscard]] std::optional<RunJournal> ReadRun(const std::string& runsFolder,
                                                const std::string& id, bool whole = true);

// Removes the run `id`: the kept originals its journal names (read a block at a time), its
// keep folders (each reached by handle and checked to be ours) and its journal. Best
// effort; a journal that cannot be read to its end stays, with what it still keeps.
void RemoveRun(const std::string& runsFolder, const std::string& id);

// Removes the oldest runs beyond kKeptRuns - 1, leaving every locked run and every run
// newer than the oldest one kept. Best effort.
void RemoveOldRuns(const std::string& runsFolder);

// Appends lines to one run's journal file.
class JournalFile {
  public:
    // Opens (creating) "<id>.journal" in `runsFolder` for appending, and locks it for as
    // long as it is open: a run holds its journal's lock for its whole life, an undo the
    // lock of the run it takes back. Throws RunError; RunLockedError when another process
    // holds the lock; RunsFolderError when the runs folder is not safe.
    JournalFile(const std::string& runsFolder, const std::string& id, bool durable);
    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    // Appends `line` at once (a killed process leaves it whole: see AppendMap). Throws
    // RunError.
    void Append(std::string_view line);

    // Makes what was appended durable (not without `durable`). Throws RunError.
    void Sync();

    [[nodiscard]] const std::string& Path() const { return m_path; }
    [[nodiscard]] const platform::Folder& RunsFolder() const { return m_folder; }

  private:
    std::string m_path;
    platform::Folder m_folder;
    platform::AppendMap m_file;
    bool m_durable;
    bool m_dirty = false;
};

// The run's journal is locked by another process: the run is still working, or another
// undo takes it back.
class RunLockedError final : public RunError {
  public:
    using RunError::RunError;
};

// True when the run `id` of `runsFolder` is locked: its run or an undo of it is working.
[[nodiscard]] bool RunLocked(const std::string& runsFolder, const std::string& id);

// The journal cannot be written (a full disk, no state folder): the run ends, every change
// made before is in the journal, and the message names the journal, not a file of the run.
class JournalWriteError final : public RunError {
  public:
    using RunError::RunError;
};

}  // namespace quendal
