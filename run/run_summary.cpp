/*
 * Turns what a run or an undo reports into counts and the sentences that tell the user about it.
 * The run's events come in one at a time: RunSummary passes them to its RunTally, which counts
 * them, and keeps beside it the last error and how the run ended. Text and ProgressText read that
 * state without changing it, so progress can be asked for at any point, while Text takes the run
 * as done until RunEnded says otherwise. The undo texts keep no state and work from their
 * arguments alone.
 */
#include "run/run_summary.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "files/errors.h"
#include "run/run.h"

namespace quendal {
namespace {

// "1 file", "2 files": `count` grouped, with the word in the singular for one.
std::string Counted(std::size_t count, const char* one, const char* many) {
    // Zero takes the plural, as in "0 errors".
    return GroupedNumber(count) + " " + (count == 1 ? one : many);
}

// The reason an error gives: its code's words, or its message when it has no code.
std::string ReasonOf(const RunError& error) {
    // An error code tests as false when its value is 0; the exception's own message then stands
    // in.
    return error.Code() ? error.Code().message() : std::string(error.what());
}

// "a", "a and b", "a, b and c".
std::string JoinedWithAnd(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            // The separator goes in front of each part but the first, so the last part is the one
            // that gets " and ": with three parts, i = 1 adds ", " and i = 2 adds " and ".
            text += i + 1 == parts.size() ? " and " : ", ";
        }
        text += parts[i];
    }
    return text;
}

bool MeansNotFound(std::error_code error) {
    return error == platform::Errc::kFileNotFound || error == platform::Errc::kPathNotFound;
}

}  // namespace

// Clears the flag so that a change made before the failure is not credited to the next file that
// completes. The counts of renames, rewrites and attribute writes are not taken back.
void RunTally::Failed() {
    ++m_counts.errors;
    m_fileChanged = false;
}

void RunTally::FileDone() {
    ++m_counts.files;
    // A file that was both renamed and rewritten counts once here, though it raised two of the
    // other counts.
    if (m_fileChanged) {
        ++m_counts.changedFiles;
    }
    m_fileChanged = false;
}

RunSummary::RunSummary(std::string startFolder, std::string mask)
    : m_startFolder(std::move(startFolder)), m_mask(std::move(mask)) {}

void RunSummary::FolderUnreadable(const std::string& path, std::error_code error) {
    // A missing start folder gets its own sentence in Text and is not counted as an error. The
    // paths are compared as text, so the constructor must be given the same spelling the run
    // reports. Any other failure on the start folder, such as a denied access, is counted below.
    if (path == m_startFolder && MeansNotFound(error)) {
        m_startFolderMissing = true;
        return;
    }
    ++m_unreadableFolders;
    m_tally.Failed();
    Error(path, error.message());
}

void RunSummary::AttributesNotChanged(const std::string& path, std::error_code error) {
    // Unlike Failed, this keeps the changed flag: a file that was renamed and then failed an
    // attribute write still counts as changed.
    m_tally.AttributesNotChanged();
    Error(path, error.message());
}

void RunSummary::FileFailed(const RunError& error) {
    m_tally.Failed();
    Error(error.Path(), ReasonOf(error));
}

void RunSummary::RunEnded(RunEnd end, const RunError* error) {
    m_end = end;
    if (error != nullptr) {
        m_tally.Failed();
        Error(error->Path(), ReasonOf(*error));
    }
}

void RunSummary::Error(const std::string& path, std::string reason) {
    m_lastErrorPath = path;
    m_lastErrorReason = std::move(reason);
}

bool RunSummary::ChangedAnything() const {
    const RunCounts& counts = m_tally.Counts();
    // Adds up the single changes instead of reading changedFiles, which misses a file that was
    // renamed and then failed.
    return counts.renamed + counts.contentsChanged + counts.attributeWords > 0;
}

std::string ElapsedText(std::int64_t elapsedMilliseconds) {
    // A negative time shows as 0:00, and parts of a second are dropped: 7999 ms gives 7, shown as
    // "0:07". Minutes run on past an hour, so 3600000 ms gives "60:00".
    const std::int64_t seconds = std::max<std::int64_t>(0, elapsedMilliseconds) / 1000;
    const std::string secondsText = std::to_string(seconds % 60);
    return std::to_string(seconds / 60) + (secondsText.size() < 2 ? ":0" : ":") + secondsText;
}

ResultText RunSummary::ProgressText(std::int64_t elapsedMilliseconds,
                                    const std::string& folder) const {
    const RunCounts& counts = m_tally.Counts();
    std::string line = "Working, " + ElapsedText(elapsedMilliseconds) + ": " +
                       Counted(counts.files, "file", "files") + ", " +
                       GroupedNumber(counts.renamed) + " renamed, " +
                       GroupedNumber(counts.contentsChanged) + " rewritten, ";
    if (counts.attributeWords > 0) {
        line += Counted(counts.attributeWords, "attribute change", "attribute changes") + ", ";
    }
    line += Counted(counts.errors, "error", "errors");
    if (folder.empty()) {
        return {line, ""};
    }
    return {line + "; in ", folder};
}

ResultText RunSummary::Text() const {
    if (m_end == RunEnd::kRootRefused) {
        return {"Nothing changed: the run on the root was not confirmed", ""};
    }
    // Tested before the counts, since this case leaves them all at zero and would otherwise read
    // as "Nothing matched".
    if (m_startFolderMissing) {
        return {"Folder not found: ", m_startFolder};
    }
    const RunCounts& counts = m_tally.Counts();
    // A stopped or failed run without files falls through to its own wording, and an error must
    // not be hidden behind "Nothing matched".
    if (m_end == RunEnd::kDone && counts.files == 0 && counts.errors == 0) {
        return {
            "Nothing matched " + (m_mask.empty() ? std::string(kAllFilesMask) : m_mask) + " in ",
            m_startFolder + (m_walked ? " or its subfolders" : "")};
    }
    std::string line;
    const std::string files = Counted(counts.files, "file", "files");
    switch (m_end) {
        case RunEnd::kStopped:
            line = "Stopped after " + files;
            break;
        case RunEnd::kFailed:
            line = "Ended by an error after " + files;
            break;
        default:
            line = files;
            break;
    }
    line += ": " + GroupedNumber(counts.renamed) + " renamed, " +
            GroupedNumber(counts.contentsChanged) + " rewritten, ";
    if (counts.attributeWords > 0) {
        line += Counted(counts.attributeWords, "attribute change", "attribute changes") + ", ";
    }
    if (counts.linksLeftAlone > 0) {
        line += Counted(counts.linksLeftAlone, "link left alone", "links left alone") + ", ";
    }
    line += Counted(counts.errors, "error", "errors");
    // These folders are already part of the error count, hence the parentheses: they explain it
    // and add nothing to it.
    if (m_unreadableFolders > 0) {
        line += " (" + Counted(m_unreadableFolders, "folder", "folders") + " could not be read)";
    }
    std::string tail;
    if (!m_lastErrorPath.empty() || !m_lastErrorReason.empty()) {
        tail = "; last error: " + m_lastErrorPath;
        tail += m_lastErrorPath.empty() ? m_lastErrorReason : " (" + m_lastErrorReason + ")";
    }
    // Without a journal none of the changes can be undone, so this replaces the narrower note
    // about single rewrites. A run that changed nothing does not mention the journal.
    if (ChangedAnything() && !m_notJournaled.empty()) {
        tail += "; not journaled, so it cannot be undone: " + m_notJournaled;
    } else if (counts.notUndoable > 0) {
        tail += "; " + Counted(counts.notUndoable, "rewrite cannot", "rewrites cannot") +
                " be undone: " + (counts.notUndoable == 1 ? "its original" : "their originals") +
                " could not be kept";
    }
    return {line, tail};
}

std::string GroupedNumber(std::uint64_t number) {
    const std::string digits = std::to_string(number);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes where the digits left are a multiple of three: for 1204, at i = 1 three
        // remain, giving "1", separator, "204". Testing i > 0 keeps 204 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += kDigitGroupSeparator;
        }
        text += digits[i];
    }
    return text;
}

std::string UndoQuestionText(const std::string& when, const std::string& folder,
                             const RunChanges& changes) {
    std::vector<std::string> parts;
    if (changes.renamed > 0) {
        parts.push_back(Counted(changes.renamed, "rename", "renames"));
    }
    if (changes.rewritten > 0) {
        parts.push_back(Counted(changes.rewritten, "rewritten file", "rewritten files"));
    }
    if (changes.attributeWords > 0) {
        parts.push_back(Counted(changes.attributeWords, "attribute change", "attribute changes"));
    }
    std::string text = "Undo the run of " + when + " in " + folder + "? ";
    if (parts.empty()) {
        return text + "It recorded no change.";
    }
    text += JoinedWithAnd(parts) + " will be taken back.";
    if (changes.notUndoable > 0) {
        text += " " + Counted(changes.notUndoable, "rewritten file", "rewritten files") +
                " cannot be put back: " + (changes.notUndoable == 1 ? "its" : "their") +
                " original contents could not be kept.";
    }
    return text;
}

ResultText UndoProgressText(std::int64_t elapsedMilliseconds, const UndoProgress& progress,
                            const std::string& folder) {
    const UndoOutcome& outcome = progress.outcome;
    return {"Undoing, " + ElapsedText(elapsedMilliseconds) + ": " + GroupedNumber(outcome.undone) +
                " of " + Counted(progress.total, "change", "changes") + " taken back, " +
                GroupedNumber(outcome.skipped - outcome.failed) + " skipped, " +
                Counted(outcome.failed, "error", "errors") + "; in ",
            folder};
}

ResultText UndoResultLine(const std::string& when, const std::string& folder,
                          const UndoOutcome& outcome, const std::string& lastSkippedPath,
                          const std::string& lastSkippedReason) {
    ResultText text;
    text.head = std::string(outcome.stopped ? "Undo stopped: " : "Undone: ") +
                Counted(outcome.undone, "change", "changes") + " taken back, " +
                GroupedNumber(outcome.skipped - outcome.failed) + " skipped";
    if (outcome.failed > 0) {
        text.head += ", " + Counted(outcome.failed, "error", "errors");
    }
    text.tail = ", of the run of " + when + " in " + folder;
    if (outcome.stopped) {
        text.tail += "; undo again to take back the rest";
    }
    // Failed steps are among the skipped, so a lone failure is named here too. The path and reason
    // are used only in this case.
    if (outcome.skipped > 0) {
        text.tail += "; last skipped: " + lastSkippedPath + " (" + lastSkippedReason + ")";
    }
    return text;
}

std::string SkippedText(std::size_t skipped) {
    return Counted(skipped, "change", "changes") + " could not be taken back; " +
           (skipped == 1 ? "it was left as it is." : "they were left as they are.");
}

}  // namespace quendal
