/*
 * Carries out the two commands on kept runs, listing them and taking one back, and turns their
 * results into messages and an exit code. The list goes to standard output, everything else to
 * standard error. Undo picks the run by name or takes the latest one, then hands it to UndoRun
 * with two callbacks, one that prints warnings and one that reports a stop signal.
 */
#include "cli/undo.h"

#include <chrono>
#include <cstdio>

#include "cli/batch.h"
#include "cli/failure_words.h"
#include "cli/quoting.h"
#include "files/errors.h"
#include "run/recovery.h"
#include "run/undo.h"

namespace quendal::cli {
namespace {

std::string Prefixed(const std::string& text) {
    return std::string(kProgramName) + ": " + text + "\n";
}

std::string ChangesText(const RunChanges& changes) {
    std::string text = std::to_string(changes.renamed) + " renamed, " +
                       std::to_string(changes.rewritten) + " rewritten, " +
                       std::to_string(changes.attributeWords) + " attribute words";
    if (changes.notUndoable > 0) {
        text += ", " + std::to_string(changes.notUndoable) + " not undoable";
    }
    return text;
}

// Takes back the run the options name, or the most recent one. Throws RunError when the
// runs folder cannot be read.
int Undo(const BatchOptions& options, const std::string& runsFolder, Console& console);

}  // namespace

std::string FormatRunTime(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds time{std::chrono::seconds(seconds)};
    // Rounds down, not towards zero, so times before 1970 also give a time of day from 00:00:00
    // up: -1 is 1969-12-31 23:59:59, and 86461 is 1970-01-02 00:01:01.
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()));
    return text;
}

int ListRunsCommand(const std::string& runsFolder, Console& console) {
    std::vector<RunJournal> runs;
    try {
        // Comes before the listing, so that the runs are read in the state recovery leaves them
        // in.
        RecoverUnfinishedRuns(runsFolder);
        runs = ListRunSummaries(runsFolder);
    } catch (const RunError& error) {
        console.WriteErr(Prefixed(ErrorBoxText(error.what())));
        return kExitError;
    }
    // Having no runs is not an error: the note goes to standard error and the list stays empty.
    if (runs.empty()) {
        console.WriteErr(Prefixed("no runs are kept in " + runsFolder));
        return kExitDone;
    }
    for (const RunJournal& run : runs) {
        // Such a run shows only its id and first problem, not its time, folder or counts.
        // `problems` must not be empty here, as front() needs an element.
        if (run.untrusted) {
            console.WriteOut(run.id + "  refused: " + SafeForTerminal(run.problems.front()) + "\n");
            continue;
        }
        console.WriteOut(run.id + "  " + FormatRunTime(run.time) + "  " + Escape(run.startFolder) +
                         "  " + ChangesText(CountChanges(run)) + (run.undone ? "  undone" : "") +
                         "\n");
    }
    return kExitDone;
}

int UndoCommand(const BatchOptions& options, const std::string& runsFolder, Console& console) {
    // Catches what choosing the run throws; Undo handles the errors of UndoRun itself.
    try {
        return Undo(options, runsFolder, console);
    } catch (const RunError& error) {  // the runs folder cannot be read, or is not safe
        console.WriteErr(Prefixed(ErrorBoxText(error.what())));
        return kExitError;
    }
}

namespace {

int Undo(const BatchOptions& options, const std::string& runsFolder, Console& console) {
    std::optional<RunJournal> run;
    if (!options.undoRun.empty()) {
        run = ReadRun(runsFolder, options.undoRun, false);  // the undo reads the rest
        if (!run) {
            console.WriteErr(Prefixed("no run " + options.undoRun + " is kept in " + runsFolder));
            return kExitError;
        }
    } else {
        run = LatestRunToUndo(runsFolder);
        if (!run) {
            console.WriteErr(Prefixed("no run to undo in " + runsFolder));
            return kExitError;
        }
    }
    // Printed even with `quiet`, which drops only the closing summary.
    const UndoWarning warn = [&console](const std::string& path, const std::string& reason) {
        console.WriteErr(
            Prefixed("warning: " + Escape(path) + ": not undone: " + SafeForTerminal(reason)));
    };
    // Ctrl+C, SIGTERM and SIGHUP stop the undo between two changes, as they stop a run.
    const UndoPump pump = [&console](const UndoProgress& /*progress*/) {
        return console.StopSignalled();
    };
    UndoOutcome outcome;
    try {
        outcome = UndoRun(runsFolder, *run, warn, options.durable, pump);
    } catch (const JournalWriteError& error) {
        console.WriteErr(Prefixed(JournalLine(error)));
        return kExitError;
    } catch (const RunError& error) {
        console.WriteErr(Prefixed(ErrorBoxText(error.what())));
        return kExitError;
    }
    // `skipped` includes the failed changes, so they are subtracted before both are shown: 5
    // skipped with 2 failed reads "3 skipped, 2 errors".
    if (!options.quiet) {
        // As the window says it: a change left because putting it back failed is an error,
        // not one skipped because its file changed since the run.
        std::string line = "run " + run->id + (outcome.stopped ? " undo stopped: " : " undone: ") +
                           std::to_string(outcome.undone) + " changes taken back, " +
                           std::to_string(outcome.skipped - outcome.failed) + " skipped";
        if (outcome.failed > 0) {
            line += ", " + std::to_string(outcome.failed) + " errors";
        }
        if (outcome.stopped) {
            line +=
                "; " + std::string(kProgramName) + " --undo " + run->id + " takes back the rest";
        }
        console.WriteErr(line + '\n');
    }
    // Decided before the skipped changes are looked at, so a stopped undo returns the shell's code
    // for a signal even if it also skipped some. SIGTERM (15) gives 143; when no signal number is
    // known, 2 (SIGINT) stands in and gives 130.
    if (outcome.stopped) {
        const int signal = console.StopSignal();
        return 128 + (signal != 0 ? signal : 2);
    }
    // A single change not taken back is enough for the error code, whether it failed or was merely
    // skipped.
    return outcome.skipped > 0 ? kExitError : kExitDone;
}

}  // namespace

}  // namespace quendal::cli
