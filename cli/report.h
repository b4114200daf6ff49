// What quendal-batch tells the user while and after it runs: one line per change, a
// progress line on a terminal, a summary, and errors as the window's error box shows them.
// Every name is shown quoted (cli/quoting.h), so no line holds a control byte; with --json
// the change lines and the summary are JSON lines (cli/json.h) instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "cli/console.h"
#include "files/errors.h"
#include "run/run_summary.h"

namespace quendal::cli {

// How a run ended, for the summary and the exit code.
enum class Outcome { kDone, kStopped, kFailed };

struct ReportSettings {
    bool changeLines = false;  // --verbose or --dry-run
    bool progress = false;     // a terminal, and not --quiet
    bool summary = true;       // not --quiet
    bool dryRun = false;
    bool json = false;         // change lines and the summary as JSON lines on standard output
    bool terminalOut = false;  // standard output is a terminal: diffs are made safe for it
};

class Reporter {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The progress line is redrawn at most every `interval` (measured with `clock`).
    Reporter(Console& console, ReportSettings settings, Clock clock = DefaultClock,
             std::chrono::milliseconds interval = std::chrono::milliseconds(100));

    // One call per change actually made (or, in a dry run, recorded), with full paths.
    // Each prints its line when change lines are on:
    //   rename OLD -> NEW
    //   attributes PATH 0xOLD -> 0xNEW
    //   contents PATH N replacements
    // or, with json, one object per change:
    //   {"kind":"rename","path":OLD,"old":OLD_NAME,"new":NEW_NAME}
    //   {"kind":"attributes","path":PATH,"old":WORD,"new":WORD}
    //   {"kind":"contents","path":PATH,"replacements":N}
    void Renamed(const std::string& from, const std::string& to);
    void AttributesChanged(const std::string& path, std::uint16_t from, std::uint16_t to);
    void ContentsChanged(const std::string& path, std::size_t replacements);

    // An attribute write that failed; the run goes on, the summary counts it:
    //   cannot change the attributes of PATH: REASON
    void AttributesNotChanged(const std::string& path, const std::string& reason);

    // What the content change of `path` would be, as a unified diff (files/content_diff.h):
    // written after the change line with the file's own bytes, so that GNU patch applies
    // it; on a terminal each line made safe for it instead (tabs kept); with json one
    // {"kind":"diff","path":PATH,"diff":TEXT} object.
    void ContentDiff(const std::string& path, const std::string& diff);

    // A link whose target the run left alone (outside the folder, or no longer a file);
    // not an error, the summary counts it:
    //   warning: PATH: link left alone: REASON
    // with json also {"kind":"warning","path":PATH,"message":LINE}.
    void LinkLeftAlone(const std::string& path, const std::string& reason);

    // A rewrite whose original could not be kept; not an error, the summary counts it:
    //   warning: PATH: cannot be undone: its original contents could not be kept
    // with json also {"kind":"warning","path":PATH,"message":LINE}.
    void RewriteNotUndoable(const std::string& path);

    // What an earlier, unfinished run left behind and could not be removed; not an error:
    //   warning: PATH: left behind by an unfinished run, cannot be removed: REASON
    // with json also {"kind":"warning","path":PATH,"message":LINE}.
    void LeftoverNotRemoved(const std::string& path, const std::string& reason);

    // A folder the run could not read; the run goes on, the summary counts it:
    //   cannot read the folder PATH: REASON
    void FolderUnreadable(const std::string& path, const std::string& reason);

    // The walk entered `folder`; shown on the progress line.
    void FolderEntered(const std::string& folder);

    // A file went through the pipeline; may redraw the progress line.
    void FileDone();

    // An error: the one that ended the run, a file that failed and was left as it was
    // while the run went on (--keep-going), a folder that could not be read. On standard
    // error as `line` (already safe for a terminal); with json also
    // {"kind":"error","path":PATH,"message":LINE} on standard output ("path" left out when `path`
    // is empty).
    void ReportError(const std::string& line, const std::string& path = {});

    // Clears the progress line and prints the summary:
    //   "<n> files processed, <n> renamed, <n> contents changed, <n> attribute words
    //    changed, <n> errors", with ", <n> links left alone" and ", <n> not undoable"
    //    when there were any,
    //    "stopped: " in front after Ctrl+C and
    //    " (dry run: nothing was changed)" behind in a dry run; with json instead
    //   {"kind":"summary","outcome":"done"|"stopped"|"failed","dry_run":B,"files":N,
    //    "changed_files":N,"renamed":N,"contents_changed":N,"attribute_words_changed":N,
    //    "errors":N,"links_left_alone":N,"not_undoable":N} on standard output.
    void Finish(Outcome outcome);

    // Each counter but `files` and `changedFiles` matches one kind of change line.
    [[nodiscard]] const RunCounts& Counts() const { return m_tally.Counts(); }

    // True when each change is printed on a line of its own.
    [[nodiscard]] bool ShowsChangeLines() const { return m_settings.changeLines; }

    static std::chrono::steady_clock::time_point DefaultClock();

  private:
    // `line` on standard error; with json also {"kind":KIND,"path":PATH,"message":LINE}
    // ("path" left out when `path` is empty).
    void TellOnErr(const char* kind, const std::string& line, const std::string& path);
    void ChangeLine(const std::string& line);
    void JsonLine(const std::string& line);
    void DrawProgress();
    void ClearProgress();

    Console& m_console;
    ReportSettings m_settings;
    Clock m_clock;
    std::chrono::milliseconds m_interval;
    std::chrono::steady_clock::time_point m_lastDrawn{};
    bool m_everDrawn = false;
    bool m_progressShown = false;
    std::string m_folder;
    RunTally m_tally;
};

}  // namespace quendal::cli
