// What a run did, counted from what it tells its observer, and the one line that says it
// to the user; the same for an undo. Shared by the window (its result line) and
// quendal-batch (its summary counts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "run/observer.h"
#include "run/undo.h"

namespace quendal {

class RunError;

// Counts of what a run did.
struct RunCounts {
    std::size_t files = 0;            // files that went through the pipeline
    std::size_t changedFiles = 0;     // of those, files with at least one change
    std::size_t renamed = 0;          // renames
    std::size_t contentsChanged = 0;  // files whose contents were rewritten
    std::size_t attributeWords = 0;   // attribute writes that changed a word
    std::size_t errors = 0;           // attribute writes that failed, folders that could
                                      // not be read, files that failed and were left, and
                                      // the error that ended the run
    std::size_t linksLeftAlone = 0;   // links whose target lies outside the tree: their
                                      // contents and words were left alone
    std::size_t notUndoable = 0;      // rewrites whose original could not be kept
};

// Keeps RunCounts as a run's changes and errors are told, one call per observer event.
class RunTally {
  public:
    void Renamed() { Changed(m_counts.renamed); }
    void ContentsChanged() { Changed(m_counts.contentsChanged); }
    void AttributesChanged() { Changed(m_counts.attributeWords); }
    // A failed attribute write: an error; the file goes on through its pipeline.
    void AttributesNotChanged() { ++m_counts.errors; }
    // A link left alone: not an error; the file goes on (its name may still change).
    void LinkLeftAlone() { ++m_counts.linksLeftAlone; }
    // A rewrite that cannot be undone: not an error.
    void RewriteNotUndoable() { ++m_counts.notUndoable; }
    // An error that leaves the file on hand (or a folder): the file counts as neither
    // processed nor changed.
    void Failed();
    // The file on hand went through the whole pipeline.
    void FileDone();

    [[nodiscard]] const RunCounts& Counts() const { return m_counts; }

  private:
    void Changed(std::size_t& count) {
        ++count;
        m_fileChanged = true;
    }

    RunCounts m_counts;
    bool m_fileChanged = false;
};

// A result line in two parts: what happened, which a line cut to fit keeps whole, and the
// folder or file it concerns, which may be cut in the middle.
struct ResultText {
    std::string head;
    std::string tail;

    [[nodiscard]] std::string Whole() const { return head + tail; }
};

// Everything the result line tells of one run, fed with the run's observer events.
class RunSummary {
  public:
    // `startFolder` is the folder the run works on, as absolute path (the path the run
    // names it by in FolderUnreadable); `mask` as typed ("" stands for every file).
    RunSummary(std::string startFolder, std::string mask);

    void FolderUnreadable(const std::string& path, std::error_code error);
    void WalkFinished() { m_walked = true; }
    void Renamed() { m_tally.Renamed(); }
    void AttributesChanged() { m_tally.AttributesChanged(); }
    void AttributesNotChanged(const std::string& path, std::error_code error);
    void ContentsChanged() { m_tally.ContentsChanged(); }
    void LinkLeftAlone() { m_tally.LinkLeftAlone(); }
    void RewriteNotUndoable() { m_tally.RewriteNotUndoable(); }
    void FileDone() { m_tally.FileDone(); }
    // A file that failed while the run went on past it.
    void FileFailed(const RunError& error);
    void RunEnded(RunEnd end, const RunError* error);
    // The run's journal could not be written (`reason`): what it changes cannot be undone.
    void NotJournaled(std::string reason) { m_notJournaled = std::move(reason); }

    [[nodiscard]] const RunCounts& Counts() const { return m_tally.Counts(); }
    // True when the run renamed, rewrote or re-attributed any file.
    [[nodiscard]] bool ChangedAnything() const;

    // The result line, by how the run ended (numbers grouped, see GroupedNumber):
    //   "Folder not found: /data/x"              the start folder is not there
    //   "Nothing changed: the run on the root was not confirmed"
    //   "Nothing matched *.txt in /data"          no file, no error (" or its subfolders"
    //                                             after a walk; "*.*" for an empty mask)
    //   "1 204 files: 1 180 renamed, 24 rewritten, 0 errors"
    //   "Stopped after 12 214 files: 12 214 renamed, 0 rewritten, 0 errors"
    //   "Ended by an error after 3 files: ..."
    // Attribute changes are named when there are any (", 3 attribute changes"), and so are
    // links whose target lies outside the folder (", 2 links left alone"); folders
    // that could not be read inside the errors ("2 errors (1 folder could not be read)"),
    // and the last error's file at the end ("; last error: /data/a.txt (Disk full)"). A run
    // that changed files without a journal says so last ("; not journaled, so it cannot be
    // undone: <reason>"), and so does one with rewrites whose originals could not be kept
    // ("; 2 rewrites cannot be undone: their originals could not be kept").
    // Line() is the whole; in Text() the folder and the last error are the tail.
    [[nodiscard]] ResultText Text() const;
    [[nodiscard]] std::string Line() const { return Text().Whole(); }

    // The line while the run goes: the counts so far, the time since it started and the
    // folder being walked (the tail):
    //   "Working, 0:07: 1 204 files, 1 180 renamed, 24 rewritten, 0 errors; in /data/sub"
    // Attribute changes are named when there are any, as in Text().
    [[nodiscard]] ResultText ProgressText(std::int64_t elapsedMilliseconds,
                                          const std::string& folder) const;

  private:
    void Error(const std::string& path, std::string reason);

    std::string m_startFolder;
    std::string m_mask;
    RunTally m_tally;
    RunEnd m_end = RunEnd::kDone;
    bool m_walked = false;
    bool m_startFolderMissing = false;
    std::size_t m_unreadableFolders = 0;
    std::string m_lastErrorPath;
    std::string m_lastErrorReason;
    std::string m_notJournaled;
};

// A time since a start as the progress lines show it, minutes and seconds: "0:07", "12:03".
[[nodiscard]] std::string ElapsedText(std::int64_t elapsedMilliseconds);

// The separator between groups of three digits: a narrow no-break space (U+202F, UTF-8),
// so that a number never breaks across lines.
inline constexpr const char* kDigitGroupSeparator = "\u202F";

// `number` with its digits in groups of three: GroupedNumber(1204) == "1 204" (with
// kDigitGroupSeparator); numbers below 1000 as they are.
[[nodiscard]] std::string GroupedNumber(std::uint64_t number);

// The question before an undo: which run and what will be taken back. `when` is the run's
// time as the user reads it.
//   "Undo the run of 15 Dec 2026 11:02 in /data? 1 180 renames, 24 rewritten files and
//    3 attribute changes will be taken back."
// Kinds without a change are left out; rewrites whose original could not be kept are named
// in a further sentence.
[[nodiscard]] std::string UndoQuestionText(const std::string& when, const std::string& folder,
                                           const RunChanges& changes);

// The line while an undo goes, as the run's (ProgressText): the time since the undo started,
// the changes taken back so far of those it goes through, those left because they changed
// since the run, those left because putting them back failed, and the run's folder (the
// tail):
//   "Undoing, 0:03: 12 040 of 50 000 changes taken back, 0 skipped, 0 errors; in /data"
[[nodiscard]] ResultText UndoProgressText(std::int64_t elapsedMilliseconds,
                                          const UndoProgress& progress, const std::string& folder);

// The result line after an undo, the counts first (a line cut to fit keeps them):
//   "Undone: 1 207 changes taken back, 0 skipped, of the run of 15 Dec 2026 11:02 in /data"
// with the errors after the skipped when any step failed ("2 skipped, 1 error, of the run")
// and "; last skipped: <path> (<reason>)" when any change was left (the last of either
// kind). The counts are the head. An undo that was stopped says so:
//   "Undo stopped: 240 changes taken back, 0 skipped, of the run of 15 Dec 2026 11:02 in
//    /data; undo again to take back the rest"
[[nodiscard]] ResultText UndoResultLine(const std::string& when, const std::string& folder,
                                        const UndoOutcome& outcome,
                                        const std::string& lastSkippedPath,
                                        const std::string& lastSkippedReason);

// What the box that lists the skipped changes says above the list:
//   "1 change could not be taken back; it was left as it is."
//   "2 changes could not be taken back; they were left as they are."
[[nodiscard]] std::string SkippedText(std::size_t skipped);

}  // namespace quendal
