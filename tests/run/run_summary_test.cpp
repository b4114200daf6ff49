// The counts and the words of the result line, fed with a run's observer events as the
// window hears them, and the texts around an undo.
#include "run/run_summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "files/errors.h"

namespace quendal {
namespace {

using platform::Errc;

// The separator as the user sees it, written out so that the cases read as the line does.
const std::string nb = kDigitGroupSeparator;

// The cases sit on the edges of the grouping: 999 gets no separator and 1000 the first, 1204 keeps
// the digits after its separator, and 100000 has a full leading group with nothing in front of it.
// The last value is the largest a std::uint64_t can hold: 20 digits, so a leading group of two and
// six groups of three behind it.
TEST(GroupedNumberTest, PutsASeparatorBetweenGroupsOfThreeDigits) {
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1" + nb + "000"},
        {1204, "1" + nb + "204"},
        {12214, "12" + nb + "214"},
        {100000, "100" + nb + "000"},
        {1234567, "1" + nb + "234" + nb + "567"},
        {18446744073709551615u,
         "18" + nb + "446" + nb + "744" + nb + "073" + nb + "709" + nb + "551" + nb + "615"},
    };
    for (const auto& [number, text] : cases) {
        // The plain number is streamed out because a failure would otherwise show only the two
        // grouped texts.
        EXPECT_EQ(GroupedNumber(number), text) << number;
    }
}

// Feeds `count` files through the pipeline, each told by `change` (may be empty).
void Files(RunSummary& summary, std::size_t count,
           const std::function<void(RunSummary&)>& change = {}) {
    // Changes are told before FileDone(), which closes the current file: what was reported since
    // the previous FileDone() belongs to it. With the two swapped, each change would fall to the
    // file after its own.
    for (std::size_t i = 0; i < count; ++i) {
        // An empty std::function tests false, and calling it would throw std::bad_function_call.
        // Without a change the file is still finished, which gives an unchanged file.
        if (change) {
            change(summary);
        }
        summary.FileDone();
    }
}

TEST(RunSummaryTest, TheLineSaysHowEachRunEnded) {
    // The lambdas below capture these errors by reference and RunEnded() gets their address, so
    // they are declared ahead of the table and outlive the loop that runs it.
    const RunError diskFull("Disk full", "/data/b.txt", make_error_code(Errc::kDiskFull));
    // Here the message and the words of the code differ, so the expected reason "File access
    // denied" can only have come from the code.
    const RunError cannotOpen("Cannot open file /data/c.txt", "/data/c.txt",
                              make_error_code(Errc::kAccessDenied));
    // With no error code to describe, the message itself is the reason shown.
    const RunError noCode("Invalid filename", "/data/d.txt");
    // One run told as events: `what` labels a failure, `events` plays the run into a fresh
    // summary, and `line` is the whole text expected afterwards.
    struct Case {
        const char* what;
        std::function<void(RunSummary&)> events;
        std::string line;
    };
    const Case cases[] = {
        {"done, with grouped counts",
         [](RunSummary& s) {
             // Each file here has one change, so the files add up from the kinds: 1180 renamed +
             // 24 rewritten = 1204 files.
             Files(s, 1180, [](RunSummary& f) { f.Renamed(); });
             Files(s, 24, [](RunSummary& f) { f.ContentsChanged(); });
             s.RunEnded(RunEnd::kDone, nullptr);
         },
         "1" + nb + "204 files: 1" + nb + "180 renamed, 24 rewritten, 0 errors"},
        {"one file, singular words",
         [](RunSummary& s) {
             // Both changes come before a single FileDone(), so the file adds to two counts but is
             // one file, not two.
             Files(s, 1, [](RunSummary& f) {
                 f.Renamed();
                 f.ContentsChanged();
             });
             s.RunEnded(RunEnd::kDone, nullptr);
         },
         "1 file: 1 renamed, 1 rewritten, 0 errors"},
        {"attribute changes are named when there are any",
         [](RunSummary& s) {
             Files(s, 3, [](RunSummary& f) { f.AttributesChanged(); });
             // A file without a change raises the total to 4 while the attribute changes stay at
             // 3. Renamed and rewritten are printed even at 0; attribute changes appear only in
             // the lines that have some.
             Files(s, 1);
             s.RunEnded(RunEnd::kDone, nullptr);
         },
         "4 files: 0 renamed, 0 rewritten, 3 attribute changes, 0 errors"},
        {"links left alone are named when there are any",
         [](RunSummary& s) {
             // A link left alone is still a finished file: 2 links + 1 renamed file = 3 files.
             Files(s, 2, [](RunSummary& f) { f.LinkLeftAlone(); });
             Files(s, 1, [](RunSummary& f) { f.Renamed(); });
             s.RunEnded(RunEnd::kDone, nullptr);
         },
         "3 files: 1 renamed, 0 rewritten, 2 links left alone, 0 errors"},
        {"rewrites that cannot be undone are named last",
         [](RunSummary& s) {
             // The rewrite and the note that it cannot be undone are separate events for the same
             // file. The second adds neither a rewrite nor an error: the line still says 2
             // rewritten and 0 errors.
             Files(s, 2, [](RunSummary& f) {
                 f.ContentsChanged();
                 f.RewriteNotUndoable();
             });
             s.RunEnded(RunEnd::kDone, nullptr);
         },
         "2 files: 0 renamed, 2 rewritten, 0 errors; 2 rewrites cannot be undone: their "
         "originals could not be kept"},
        {"files that changed nothing still count",
         [](RunSummary& s) {
             // Finished files are what keep the line from saying that nothing matched, even when
             // none of them changed.
             Files(s, 5);
             s.RunEnded(RunEnd::kDone, nullptr);
         },
         "5 files: 0 renamed, 0 rewritten, 0 errors"},
        {"stopped",
         [](RunSummary& s) {
             Files(s, 12214, [](RunSummary& f) { f.Renamed(); });
             // A stopped run keeps its own wording. The next case shows that this holds with no
             // file finished too, where a run that ended as done would say that nothing matched.
             s.RunEnded(RunEnd::kStopped, nullptr);
         },
         "Stopped after 12" + nb + "214 files: 12" + nb + "214 renamed, 0 rewritten, 0 errors"},
        {"stopped before the first file",
         [](RunSummary& s) { s.RunEnded(RunEnd::kStopped, nullptr); },
         "Stopped after 0 files: 0 renamed, 0 rewritten, 0 errors"},
        {"nothing matched", [](RunSummary& s) { s.RunEnded(RunEnd::kDone, nullptr); },
         "Nothing matched *.txt in /data"},
        {"nothing matched after a walk",
         [](RunSummary& s) {
             // The finished walk is what adds "or its subfolders"; the case before has the same
             // end without it.
             s.WalkFinished();
             s.RunEnded(RunEnd::kDone, nullptr);
         },
         "Nothing matched *.txt in /data or its subfolders"},
        {"the start folder is not there",
         [](RunSummary& s) {
             // The path equals the start folder handed to the constructor in the loop below.
             // Together with a not-found code that replaces the counts with "Folder not found".
             s.FolderUnreadable("/data", make_error_code(Errc::kFileNotFound));
             s.RunEnded(RunEnd::kDone, nullptr);
         },
         "Folder not found: /data"},
        {"the start folder is a file",
         [](RunSummary& s) {
             // The second code that means the start folder is not there; it gives the same line as
             // kFileNotFound.
             s.FolderUnreadable("/data", make_error_code(Errc::kPathNotFound));
             s.RunEnded(RunEnd::kDone, nullptr);
         },
         "Folder not found: /data"},
        {"the start folder cannot be read: an error, not 'nothing matched'",
         [](RunSummary& s) {
             // Any other reason makes the folder an error in the counts form, with the parenthesis
             // telling how many of the errors were folders.
             s.FolderUnreadable("/data", make_error_code(Errc::kAccessDenied));
             s.RunEnded(RunEnd::kDone, nullptr);
         },
         "0 files: 0 renamed, 0 rewritten, 1 error (1 folder could not be read); last error: "
         "/data (File access denied)"},
        {"a subfolder that went missing is an unreadable folder",
         [](RunSummary& s) {
             Files(s, 2);
             // The same code as for a missing start folder, but the path lies below it, so it is
             // counted: 2 unreadable folders make 2 errors.
             s.FolderUnreadable("/data/gone", make_error_code(Errc::kFileNotFound));
             // Reported last, so this path and reason are the ones shown as the last error.
             s.FolderUnreadable("/data/secret", make_error_code(Errc::kAccessDenied));
             s.WalkFinished();
             s.RunEnded(RunEnd::kDone, nullptr);
         },
         "2 files: 0 renamed, 0 rewritten, 2 errors (2 folders could not be read); last error: "
         "/data/secret (File access denied)"},
        {"the root question answered No",
         [](RunSummary& s) { s.RunEnded(RunEnd::kRootRefused, nullptr); },
         "Nothing changed: the run on the root was not confirmed"},
        {"an error ends the run: its file is kept visible",
         [&diskFull](RunSummary& s) {
             // The renamed file was finished before the error. The file that failed gets no
             // FileDone(), so the line says 1 file and 1 error.
             Files(s, 1, [](RunSummary& f) { f.Renamed(); });
             s.RunEnded(RunEnd::kFailed, &diskFull);
         },
         "Ended by an error after 1 file: 1 renamed, 0 rewritten, 1 error; last error: "
         "/data/b.txt (Disk full)"},
        {"the reason is the code's words, not a message that repeats the path",
         [&cannotOpen](RunSummary& s) { s.RunEnded(RunEnd::kFailed, &cannotOpen); },
         "Ended by an error after 0 files: 0 renamed, 0 rewritten, 1 error; last error: "
         "/data/c.txt (File access denied)"},
        {"an error without a code gives its message",
         [&noCode](RunSummary& s) { s.RunEnded(RunEnd::kFailed, &noCode); },
         "Ended by an error after 0 files: 0 renamed, 0 rewritten, 1 error; last error: "
         "/data/d.txt (Invalid filename)"},
        {"failed attribute writes are errors; the last one is shown",
         [](RunSummary& s) {
             Files(s, 1, [](RunSummary& f) {
                 // A failed attribute write does not keep the file from being finished: both files
                 // count, and each adds an error.
                 f.AttributesNotChanged("/data/a.txt", make_error_code(Errc::kNotSupported));
             });
             Files(s, 1, [](RunSummary& f) {
                 f.AttributesNotChanged("/data/b.txt", make_error_code(Errc::kAccessDenied));
             });
             s.RunEnded(RunEnd::kDone, nullptr);
         },
         "2 files: 0 renamed, 0 rewritten, 2 errors; last error: /data/b.txt (File access "
         "denied)"},
        {"changes made without a journal cannot be undone, and the line says so",
         [](RunSummary& s) {
             // The reason is told before any change is known and has to be kept until the line is
             // built, where it shows only if something changed.
             s.NotJournaled("Cannot write the journal in /state (File access denied)");
             Files(s, 1, [](RunSummary& f) { f.Renamed(); });
             s.RunEnded(RunEnd::kDone, nullptr);
         },
         "1 file: 1 renamed, 0 rewritten, 0 errors; not journaled, so it cannot be undone: Cannot "
         "write the journal in /state (File access denied)"},
        {"without a change the missing journal does not matter",
         [](RunSummary& s) {
             s.NotJournaled("Cannot write the journal in /state (File access denied)");
             Files(s, 1);
             s.RunEnded(RunEnd::kDone, nullptr);
         },
         "1 file: 0 renamed, 0 rewritten, 0 errors"},
        {"a file left by its error while the run went on",
         [&diskFull](RunSummary& s) {
             Files(s, 2);
             // Unlike RunEnd::kFailed, this leaves the run going, so the line keeps its ordinary
             // form. The failed file adds an error but no file: 2 files, 1 error.
             s.FileFailed(diskFull);
             s.RunEnded(RunEnd::kDone, nullptr);
         },
         "2 files: 0 renamed, 0 rewritten, 1 error; last error: /data/b.txt (Disk full)"},
    };
    for (const Case& c : cases) {
        // A new summary for each case, since counts and the last error build up over the events.
        RunSummary summary("/data", "*.txt");
        c.events(summary);
        EXPECT_EQ(summary.Line(), c.line) << c.what;
    }
}

// The text comes in two parts so that the paths can be handled apart from the counts. The head is
// compared in full, which proves that no path has slipped into it.
TEST(RunSummaryTest, ThePathsAreTheTailOfTheLine) {
    const RunError diskFull("Disk full", "/data/b.txt", make_error_code(Errc::kDiskFull));
    RunSummary failed("/data", "");
    failed.FileDone();
    failed.RunEnded(RunEnd::kFailed, &diskFull);
    EXPECT_EQ(failed.Text().head,
              "Ended by an error after 1 file: 0 renamed, 0 rewritten, 1 error");
    EXPECT_EQ(failed.Text().tail, "; last error: /data/b.txt (Disk full)");

    RunSummary missing("/data/x", "");
    missing.FolderUnreadable("/data/x", make_error_code(Errc::kFileNotFound));
    // Here the tail is the bare path, without the separator and label that a last error brings.
    EXPECT_EQ(missing.Text().tail, "/data/x");

    // The head stops after the counts, so the run's time and folder, as well as the last skipped
    // path, are not part of it.
    const ResultText undone =
        UndoResultLine("15 Dec 2026 11:02", "/data", {3, 1}, "/data/a", "gone");
    EXPECT_EQ(undone.head, "Undone: 3 changes taken back, 1 skipped");
}

// An empty mask is shown as *.* rather than as a gap in the sentence.
TEST(RunSummaryTest, AnEmptyMaskMatchesEveryFile) {
    RunSummary summary("/", "");
    summary.RunEnded(RunEnd::kDone, nullptr);
    EXPECT_EQ(summary.Line(), "Nothing matched *.* in /");
}

TEST(RunTallyTest, CountsChangedFilesOnceAndNotAFileThatFailed) {
    RunTally tally;
    tally.Renamed();
    tally.ContentsChanged();
    tally.AttributesChanged();
    tally.FileDone();  // one file, three changes
    tally.FileDone();  // unchanged
    tally.Renamed();
    // The pending rename is dropped for the changed-file count, so the FileDone() below closes an
    // unchanged file. The failed file has no FileDone() of its own.
    tally.Failed();  // its change does not make the next file a changed one
    tally.FileDone();
    tally.AttributesNotChanged();
    tally.FileDone();  // a failed attribute write is no change
    const RunCounts& counts = tally.Counts();
    // One for each of the four FileDone() calls; Failed() adds none.
    EXPECT_EQ(counts.files, 4u);
    // Only the first file: its three changes make it one changed file.
    EXPECT_EQ(counts.changedFiles, 1u);
    // The rename before Failed() stays in this total although its file is not counted as changed.
    EXPECT_EQ(counts.renamed, 2u);
    EXPECT_EQ(counts.contentsChanged, 1u);
    EXPECT_EQ(counts.attributeWords, 1u);
    // One from Failed() and one from AttributesNotChanged().
    EXPECT_EQ(counts.errors, 2u);
}

TEST(UndoTextsTest, TheQuestionNamesTheRunAndWhatWillBeTakenBack) {
    struct Case {
        // Filled by position: renames, rewritten files, attribute changes, and rewritten files
        // that cannot be put back. The last is apart from the second, not part of it: {0, 3, 0, 1}
        // promises 3 and names 1 more.
        RunChanges changes;
        std::string text;
    };
    const std::string start = "Undo the run of 15 Dec 2026 11:02 in /data? ";
    // Kinds with a count of 0 are left out and the rest are joined to fit: a comma and "and" for
    // three, "and" for two. With all four at 0 a sentence of its own takes their place.
    const Case cases[] = {
        {{1180, 24, 3, 0},
         start + "1" + nb +
             "180 renames, 24 rewritten files and 3 attribute changes will be taken back."},
        {{1, 0, 0, 0}, start + "1 rename will be taken back."},
        {{0, 1, 1, 0}, start + "1 rewritten file and 1 attribute change will be taken back."},
        {{2, 0, 5, 0}, start + "2 renames and 5 attribute changes will be taken back."},
        {{0, 3, 0, 1},
         start + "3 rewritten files will be taken back. 1 rewritten file cannot be put back: "
                 "its original contents could not be kept."},
        {{0, 3, 0, 2},
         start + "3 rewritten files will be taken back. 2 rewritten files cannot be put back: "
                 "their original contents could not be kept."},
        {{0, 0, 0, 0}, start + "It recorded no change."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UndoQuestionText("15 Dec 2026 11:02", "/data", c.changes), c.text);
    }
}

TEST(UndoTextsTest, TheResultLineCountsWhatWasTakenBackAndShowsTheLastSkip) {
    // The counts are, in order, taken back, skipped, failed and whether the undo was stopped. An
    // empty path leaves out the "last skipped" part.
    EXPECT_EQ(UndoResultLine("15 Dec 2026 11:02", "/data", {1207, 0}, "", "").Whole(),
              "Undone: 1" + nb +
                  "207 changes taken back, 0 skipped, of the run of 15 Dec 2026 11:02 in /data");
    EXPECT_EQ(
        UndoResultLine("15 Dec 2026 11:02", "/data", {1, 2}, "/data/b.txt", "changed since the run")
            .Whole(),
        "Undone: 1 change taken back, 2 skipped, of the run of 15 Dec 2026 11:02 in /data; "
        "last skipped: /data/b.txt (changed since the run)");
    // Changes left because putting them back failed are named apart, when there are any.
    EXPECT_EQ(
        UndoResultLine("15 Dec 2026 11:02", "/data", {5, 3, 1}, "/data/c.txt", "Disk full").Whole(),
        "Undone: 5 changes taken back, 2 skipped, 1 error, of the run of 15 Dec 2026 11:02 "
        "in /data; last skipped: /data/c.txt (Disk full)");
    // A stopped undo says so, and that the rest waits for the next.
    EXPECT_EQ(UndoResultLine("15 Dec 2026 11:02", "/data", {240, 0, 0, true}, "", "").Whole(),
              "Undo stopped: 240 changes taken back, 0 skipped, of the run of 15 Dec 2026 11:02 "
              "in /data; undo again to take back the rest");
    // The advice to undo again comes before the last skip, so the path and its reason stay at the
    // end of the line.
    EXPECT_EQ(UndoResultLine("15 Dec 2026 11:02", "/data", {2, 1, 0, true}, "/data/b.txt",
                             "changed since the run")
                  .Whole(),
              "Undo stopped: 2 changes taken back, 1 skipped, of the run of 15 Dec 2026 11:02 in "
              "/data; undo again to take back the rest; last skipped: /data/b.txt (changed since "
              "the run)");
    EXPECT_EQ(SkippedText(1), "1 change could not be taken back; it was left as it is.");
    // The plural changes the verb and pronoun as well as the noun, and the count is grouped as
    // elsewhere.
    EXPECT_EQ(SkippedText(1500),
              "1" + nb + "500 changes could not be taken back; they were left as they are.");
}

// While an undo goes: the time, how many of the changes it goes through were taken back,
// skipped and failed (skipped excludes the failed), and the run's folder as the tail.
TEST(UndoTextsTest, TheProgressLineCountsWhatWasTakenBackOfHowMany) {
    struct Case {
        // The total, how many were gone through, and the undo counts. In the second case 12040
        // taken back + 3 skipped = 12043 gone through; the 3 include the 1 that failed, so the
        // line says 2 skipped and 1 error.
        UndoProgress progress;
        // In milliseconds, shown as minutes and seconds with the fraction cut off: 3400 gives 0:03
        // and 61000 gives 1:01.
        std::int64_t elapsed;
        std::string head;
    };
    const std::string run = "Undoing, ";
    const Case cases[] = {
        {{50000, 0, {0, 0, 0}},
         0,
         run + "0:00: 0 of 50" + nb + "000 changes taken back, 0 skipped, 0 errors; in "},
        {{50000, 12043, {12040, 3, 1}},
         3400,
         run + "0:03: 12" + nb + "040 of 50" + nb +
             "000 changes taken back, 2 skipped, 1 error; in "},
        {{1, 1, {1, 0, 0}},
         61000,
         run + "1:01: 1 of 1 change taken back, 0 skipped, 0 errors; in "},
    };
    for (const Case& c : cases) {
        const ResultText text = UndoProgressText(c.elapsed, c.progress, "/data");
        // The head ends in "in " with its space, so the folder in the tail can follow directly.
        EXPECT_EQ(text.head, c.head);
        EXPECT_EQ(text.tail, "/data");
    }
}

}  // namespace
}  // namespace quendal
