// quendal-batch's journal commands: --runs lists the journaled runs, --undo takes one back.
#pragma once

#include <cstdint>
#include <string>

#include "cli/console.h"
#include "cli/options.h"

namespace quendal::cli {

// "YYYY-MM-DD HH:MM:SS UTC" for `seconds` since the epoch.
[[nodiscard]] std::string FormatRunTime(std::int64_t seconds);

// Lists the runs of `runsFolder` on standard output, oldest first, one a line:
//   <id>  <time>  <start folder>  <n> renamed, <n> rewritten, <n> attribute words[, <n> not
//   undoable][  undone]
// "No runs are kept in <folder>" on standard error when there are none. Exit kExitDone.
[[nodiscard]] int ListRunsCommand(const std::string& runsFolder, Console& console);

// Undoes the run `options.undoRun` names, or the most recent not undone yet, printing a
// warning on standard error for each change it leaves alone and a summary at the end
// (unless --quiet). Ctrl+C, SIGTERM and SIGHUP stop it between two changes: what was taken
// back stays recorded, the summary says "undo stopped" and how to take back the rest, and
// the exit status is kExitStopped's (128 + the signal). Otherwise exit kExitDone, kExitError
// when anything was skipped, no such run exists or the journal cannot be written.
[[nodiscard]] int UndoCommand(const BatchOptions& options, const std::string& runsFolder,
                              Console& console);

}  // namespace quendal::cli
