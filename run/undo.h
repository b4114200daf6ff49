// Taking a run back from its journal (run/journal.h).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "run/journal.h"

namespace quendal {

// What an undo did.
struct UndoOutcome {
    std::size_t undone = 0;   // changes taken back
    std::size_t skipped = 0;  // changes left as they are, each with a warning
    std::size_t failed = 0;   // of the skipped, those left because a step of putting them
                              // back failed (an error, not a file changed since the run)
    bool stopped = false;     // the pump asked to stop before every change was gone through:
                              // what was taken back is recorded, an undo run again goes on
};

// How far an undo is.
struct UndoProgress {
    std::size_t total = 0;  // the changes the undo goes through: those of the run not
                            // recorded as undone (a change the run never made among them)
    std::size_t done = 0;   // of those, gone through so far
    UndoOutcome outcome;    // what it did so far
};

// Tells the outside about a change undo leaves alone: the path and why.
using UndoWarning = std::function<void(const std::string& path, const std::string& reason)>;

// Called before each change undo goes through and once after the last, with how far the
// undo is, so that a window can show it and handle its events. true (Stop, Ctrl+C) asks the
// undo to stop before the next change; the answer after the last change counts for nothing.
using UndoPump = std::function<bool(const UndoProgress& progress)>;

// Takes back the changes of `run`, last first: a rewrite's kept original is put back in
// its file's place, a renamed file gets its old name, an attribute state its old state
// (permission bits and stored word exactly). It never replaces what the run did not
// write: a rewritten file that changed since (other inode, size or modification time), a
// file renamed or changed since, an old name now taken, an attribute state other than the
// run left it: each is skipped with a warning and the rest goes on. A change the journal
// recorded but the run never made (it was cut short) is passed over silently. Each change
// taken back is recorded in the journal ("U"), the whole undo at the end ("D"), and every
// file system touched is flushed (not without `durable`). A change recorded as undone is
// never done again, so an interrupted undo can be run again. `pump` (when given) is called
// before each change and after the last, before the flushes. The run's journal is locked for the
// whole undo and read again under the lock: a run still at work, or being undone by another
// process, is refused with RunLockedError before anything is touched. Of `run` only the id
// is used. The journal is read line by line, from its start for its marks and then from its
// end for its records, so that memory does not grow with the run's size (only a number or
// two a record: which are undone, not made, rewritten). Throws RunError when the journal
// cannot be read or written.
// When `pump` asks to stop, nothing more is taken back: what was stays recorded, the run is
// not marked undone, folder times stay as they are, and the outcome says `stopped`.
[[nodiscard]] UndoOutcome UndoRun(const std::string& runsFolder, const RunJournal& run,
                                  const UndoWarning& warn, bool durable = true,
                                  const UndoPump& pump = {});

// The most recent run of `runsFolder` that is not undone yet, as ListRunSummaries reads it
// (its header and summary, no records); nullopt when every kept run is undone or none is
// kept.
[[nodiscard]] std::optional<RunJournal> LatestRunToUndo(const std::string& runsFolder);

// The number of changes of each kind a journal records, for listings: its summary when
// only that was read (ListRunSummaries), else the sum of its records.
using RunChanges = JournalSummary;
[[nodiscard]] RunChanges CountChanges(const RunJournal& run);

}  // namespace quendal
