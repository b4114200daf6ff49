// What the window tells after a run (the result line) and how it takes a run back
// (Un&do last run...), on real files, with a runs folder of each test's own.
#include <gmock/gmock.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <set>

#include "run/journal.h"
#include "run/run_summary.h"
#include "tests/app/window_helpers.h"

namespace quendal::test {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drives the window through whole runs and undos on real files, then checks the result line, the
// folder tree, the buttons and the journals. A test fills the fields, clicks Replace, and mostly
// clicks Undo next; each click returns once its run or undo is over, so the checks can follow
// directly. What has to happen in the middle of a run or undo is hooked in beforehand, through
// AfterPumps, a timer or the Progress signal. The journals in the runs folder are the state that
// links a run to its undo, and tests read them back to see what was recorded.
class WindowUndoTest : public WindowTest {
  protected:
    // Both dialogs are replaced by lambdas, so an undo goes on without anybody at the screen. They
    // capture the fixture and read `undoAnswer` when the question is put, so a test can still
    // change the answer after its run.
    WindowUndoTest() {
        window.SetRunsFolder(state / "runs");
        window.SetUndoQuestion([this](QWidget*, const QString& text) {
            questions.push_back(text.toStdString());
            return undoAnswer;
        });
        window.SetSkippedBox([this](QWidget*, const QString& text, const QString& details) {
            skippedBoxes.push_back({text.toStdString(), details.toStdString()});
        });
    }

    // A run over `folder` that upper-cases every name and replaces "hello" by "bye" inside.
    void RunUpperCaseAndBye(const std::string& folder) {
        // Choice 2 is upper case: notes.txt becomes NOTES.TXT. The checkboxes keep what the test
        // gave them, so a test that wants subfolders or attributes ticks those before calling
        // this.
        window.SetCaseChoice(2);
        window.Edit_ReplaceInFile->setText("hello");
        window.Edit_WithInFile->setText("bye");
        LookIn(folder);
        window.Button_Replace->click();
    }

    [[nodiscard]] std::string Result() const { return window.ResultLine().toStdString(); }

    struct Skipped {
        std::string text;
        std::string details;
    };

    // Kept apart from `dir`, so the journals neither show up in dir.Tree() nor become files that a
    // run over `dir` would rename.
    TempDir state;
    // Yes unless a test says otherwise before it clicks Undo.
    bool undoAnswer = true;
    std::vector<std::string> questions;
    std::vector<Skipped> skippedBoxes;
};

// One window serves all the cases in turn, so each case must start from an empty folder and
// cleared fields. The cases also share `errorBoxes`: the single box expected at the end means that
// a missing folder and a refused root are told on the result line alone.
TEST_F(WindowUndoTest, TheResultLineSaysWhatEachRunDid) {
    struct Case {
        const char* what;
        std::function<void()> prepare;  // fills the window; the run starts afterwards
        std::string line;
    };
    const std::string folder = dir / "files";
    const Case cases[] = {
        {"done",
         [&] {
             // The mask lets a.txt and b.txt through and leaves c.dat out, which gives 2 files, 2
             // renames and 2 cleared archive bits. Only a.txt contains "hello", hence 1 rewritten.
             dir.Write("files/a.txt", "hello");
             dir.Write("files/b.txt", "no greeting");
             dir.Write("files/c.dat");
             window.Edit_Named->setText("*.txt");
             window.SetCaseChoice(2);
             window.Edit_ReplaceInFile->setText("hello");
             window.Edit_WithInFile->setText("bye");
             window.CheckBox_Archief_Clear->click();
             LookIn(folder);
         },
         "2 files: 2 renamed, 1 rewritten, 2 attribute changes, 0 errors"},
        {"stopped after the first file",
         [&] {
             for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
                 dir.Write(std::string("files/") + name);
             }
             window.SetCaseChoice(2);
             LookIn(folder);
             // Pump 1 follows the listing, pump 2 the first file.
             AfterPumps(&context, 2, [&] { window.Button_Stop->click(); });
         },
         "Stopped after 1 file: 1 renamed, 0 rewritten, 0 errors"},
        {"nothing matched",
         [&] {
             dir.Write("files/a.dat");
             window.Edit_Named->setText("*.txt");
             window.SetCaseChoice(2);
             LookIn(folder);
         },
         "Nothing matched *.txt in " + folder},
        {"folder not found",
         [&] {
             window.SetCaseChoice(2);
             LookIn(dir / "missing");
         },
         "Folder not found: " + dir / "missing"},
        {"root refused",
         [&] {
             // No file should match this mask, so the root stays untouched even if the refusal did
             // not work.
             window.Edit_Named->setText("no-file-is-named-like-this-*.quendal-test");
             rootAnswer = false;
             LookIn("/");
         },
         "Nothing changed: the run on the root was not confirmed"},
        {"an error ended the run",
         [&] {
             // Replacing "a" by "b" turns a.txt into b.txt, a name already taken. The first rename
             // therefore fails and ends the run before any file is finished: 0 files, 1 error.
             dir.Write("files/a.txt", "a");
             dir.Write("files/b.txt", "b");
             window.Edit_Replace->setText("a");
             window.Edit_With->setText("b");
             LookIn(folder);
         },
         "Ended by an error after 0 files: 0 renamed, 0 rewritten, 1 error; last error: " + folder +
             "/a.txt (I/O error 183)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Files left by the case before, such as A.TXT, would be counted again in the next line.
        std::filesystem::remove_all(folder);
        dir.MakeDir("files");
        // Clears what the last case entered. The "hello" pair and the ticked archive box of the
        // first case would otherwise act in the later ones and add to their counts.
        window.Button_AgainClick();
        // Must come before prepare(), because the root case sets the answer to No there; the case
        // after it needs Yes back.
        rootAnswer = true;
        c.prepare();

        window.Button_Replace->click();

        EXPECT_EQ(Result(), c.line);
        EXPECT_EQ(window.Label_Result->toolTip().toStdString(), c.line);
    }
    // The error box still shows the error that ended the run.
    EXPECT_EQ(errorBoxes.size(), 1u);
}

TEST_F(WindowUndoTest, AnUnreadableSubfolderIsCountedAndItsPathShown) {
    if (RunningAsRoot()) {
        GTEST_SKIP() << "root reads a folder without permissions";
    }
    dir.Write("a.txt");
    const std::string locked = dir.MakeDir("locked");
    // Without any permission the folder can be seen from its parent but not listed. The walk
    // counts that as an error and still renames a.txt, so the line shows one file done and one
    // error.
    SetMode(locked, 0);
    window.CheckBox_LowerMaps->click();
    window.SetCaseChoice(2);
    LookIn(dir.Path());

    window.Button_Replace->click();
    // The permissions come back before the checks, so the folder can be read and removed again
    // however they turn out.
    SetMode(locked, 0700);

    EXPECT_EQ(Result(),
              "1 file: 1 renamed, 0 rewritten, 1 error (1 folder could not be read); last error: " +
                  locked + " (File access denied)");
}

TEST_F(WindowUndoTest, TheUndoButtonIsEnabledOnlyWhenARunCanBeTakenBackAndNoRunGoesOn) {
    EXPECT_FALSE(window.Button_Undo->isEnabled());  // nothing journaled yet

    dir.Write("a.txt", "nothing to replace");
    window.Edit_ReplaceInFile->setText("hello");
    window.Edit_WithInFile->setText("bye");
    LookIn(dir.Path());
    window.Button_Replace->click();
    EXPECT_FALSE(window.Button_Undo->isEnabled());  // a run that changed nothing keeps none

    dir.Write("b.txt", "hello");
    // Starts as true, so the check below also fails if the callback is never called.
    bool enabledDuringRun = true;
    AfterPumps(&context, 2, [&] { enabledDuringRun = window.Button_Undo->isEnabled(); });
    window.Button_Replace->click();
    EXPECT_FALSE(enabledDuringRun);
    EXPECT_TRUE(window.Button_Undo->isEnabled());

    window.Button_Undo->click();
    EXPECT_FALSE(window.Button_Undo->isEnabled());  // its only run is undone
    EXPECT_EQ(ReadFile(dir / "b.txt"), "hello");
}

TEST_F(WindowUndoTest, NoToTheQuestionChangesNothing) {
    dir.Write("notes.txt", "hello");
    dir.Write("other.txt", "plain");
    // Both names change but only notes.txt contains "hello", so the question must speak of 2
    // renames and 1 rewritten file.
    RunUpperCaseAndBye(dir.Path());
    ASSERT_THAT(dir.Tree(), ElementsAre("NOTES.TXT", "OTHER.TXT"));
    const std::string resultOfRun = Result();
    undoAnswer = false;

    window.Button_Undo->click();

    ASSERT_EQ(questions.size(), 1u);
    EXPECT_THAT(questions[0], StartsWith("Undo the run of "));
    EXPECT_THAT(questions[0], EndsWith(" in " + dir.Path() +
                                       "? 2 renames and 1 rewritten file will be taken back."));
    EXPECT_THAT(dir.Tree(), ElementsAre("NOTES.TXT", "OTHER.TXT"));
    EXPECT_EQ(ReadFile(dir / "NOTES.TXT"), "bye");
    EXPECT_EQ(Result(), resultOfRun);
    EXPECT_TRUE(window.Button_Undo->isEnabled());
    // Reads the journal from the disk: a refused undo must leave no record there either, or a
    // later undo would pass over changes that are still in place.
    const std::optional<RunJournal> run = LatestRunToUndo(window.RunsFolderPath());
    ASSERT_TRUE(run.has_value());
    EXPECT_TRUE(run->undoneRecords.empty());
}

TEST_F(WindowUndoTest, YesRestoresTheTreeAndTheResultLineSaysSo) {
    dir.Write("notes.txt", "hello hello");
    dir.Write("sub/deep.txt", "say hello");
    dir.Write("same.TXT", "unchanged");
    // Taken before the run sets the hidden bit, so that the undo can be compared with the
    // attributes the file really had.
    const std::uint16_t before = platform::ReadAttributes(dir / "sub/deep.txt").value_or(0);
    window.CheckBox_LowerMaps->click();
    window.CheckBox_Hidden_Set->click();
    RunUpperCaseAndBye(dir.Path());
    // The folder "sub/" keeps its lower case, as the run renames files only. same.TXT is renamed
    // too, since its stem changes.
    ASSERT_THAT(dir.Tree(), ElementsAre("NOTES.TXT", "SAME.TXT", "sub/", "sub/DEEP.TXT"));

    window.Button_Undo->click();

    ASSERT_EQ(questions.size(), 1u);
    EXPECT_THAT(dir.Tree(), ElementsAre("notes.txt", "same.TXT", "sub/", "sub/deep.txt"));
    EXPECT_EQ(ReadFile(dir / "notes.txt"), "hello hello");
    EXPECT_EQ(ReadFile(dir / "sub/deep.txt"), "say hello");
    EXPECT_EQ(platform::ReadAttributes(dir / "sub/deep.txt").value_or(0), before);
    // Three renames, two rewrites and three attribute words.
    EXPECT_THAT(Result(), StartsWith("Undone: 8 changes taken back, 0 skipped, of the run of "));
    EXPECT_THAT(Result(), EndsWith(" in " + dir.Path()));
    EXPECT_TRUE(skippedBoxes.empty());
    EXPECT_TRUE(errorBoxes.empty());
    EXPECT_FALSE(window.Button_Undo->isEnabled());
    EXPECT_FALSE(window.AnimateReplace->Playing());
}

// While an undo goes the result line tells how far it is (how many changes of the run were
// taken back so far, of how many, skipped, errors, the time and the folder), a line that
// changes as it works; the undo's result replaces it at the end.
TEST_F(WindowUndoTest, TheResultLineShowsTheUndosProgressThenItsResult) {
    // Enough changes for the undo to last through several ticks of the sampler. The files are
    // spread over 6 subfolders, 500 in each.
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) {
        dir.Write("sub" + std::to_string(i % 6) + "/f" + std::to_string(i) + ".txt", "x");
    }
    window.SetCaseChoice(2);
    window.CheckBox_LowerMaps->setChecked(true);
    LookIn(dir.Path());
    window.Button_Replace->click();
    ASSERT_EQ(Result(), GroupedNumber(kFiles) + " files: " + GroupedNumber(kFiles) +
                            " renamed, 0 rewritten, 0 errors");
    // With no wait between progress lines, the label can change as often as the undo has something
    // to tell. It is set after the run, whose own progress is of no interest here.
    window.SetProgressInterval(0);
    std::vector<std::string> samples;
    // The timer fires only when events are processed, and the click on Undo returns only at the
    // end. Samples with progress in them therefore show that the undo keeps the window alive while
    // it works.
    QTimer sampler;
    sampler.setInterval(1);
    QObject::connect(&sampler, &QTimer::timeout, [&] { samples.push_back(Result()); });
    sampler.start();

    window.Button_Undo->click();
    sampler.stop();

    // The changes taken back in each progress line, in the order they were seen.
    std::vector<long> takenBack;
    std::set<std::string> lines;
    const std::string rest = " of " + GroupedNumber(kFiles) +
                             " changes taken back, 0 skipped, 0 errors; in " + dir.Path();
    for (const std::string& line : samples) {
        // A tick may also catch the result line of the run or of the finished undo; these carry no
        // progress and are passed over.
        if (line.rfind("Undoing, ", 0) != 0) {
            continue;
        }
        lines.insert(line);
        EXPECT_THAT(line, EndsWith(rest));
        // The count stands between the first ": " and the next " of ". Its digits are picked out
        // one by one, because large numbers are written in groups and std::stol would stop at a
        // separator.
        const std::size_t from = line.find(": ") + 2;
        std::string digits;
        for (std::size_t at = from; at < line.find(" of ", from); ++at) {
            if (std::isdigit(static_cast<unsigned char>(line[at]))) {
                digits += line[at];
            }
        }
        takenBack.push_back(std::stol(digits));
    }
    EXPECT_GE(lines.size(), 3u) << "the progress should change while the undo goes";
    // Equal neighbours are allowed, since two ticks may see the same line; only a falling count
    // fails.
    EXPECT_TRUE(std::is_sorted(takenBack.begin(), takenBack.end()));
    EXPECT_THAT(Result(), StartsWith("Undone: " + GroupedNumber(kFiles) +
                                     " changes taken back, 0 skipped, of the run of "));
    EXPECT_THAT(Result(), EndsWith(" in " + dir.Path()));
    // 3000 files plus the 6 subfolders make 3006 entries, so nothing was lost or left double.
    EXPECT_EQ(dir.Tree().size(), static_cast<std::size_t>(kFiles + 6));
    EXPECT_TRUE(std::filesystem::exists(dir / "sub0/f0.txt"));
}

// Stop ends an undo before its next change: what it took back stays so and is recorded,
// the result line says it stopped, and Un&do then takes back the rest. While the undo
// works, Stop is the only button that acts: nothing else can start under it.
TEST_F(WindowUndoTest, StopEndsAnUndoBetweenTwoChangesAndTheNextUndoTakesBackTheRest) {
    constexpr int kFiles = 600;
    constexpr int kStopAfter = 100;  // changes taken back when Stop is pressed
    for (int i = 0; i < kFiles; ++i) {
        dir.Write("sub" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", "x");
    }
    const std::vector<std::string> before = dir.Tree();
    window.SetCaseChoice(2);
    window.CheckBox_LowerMaps->setChecked(true);
    LookIn(dir.Path());
    window.Button_Replace->click();
    // Gives the id of the run, needed further down to read the same journal again after the stop.
    const std::vector<RunJournal> runs = ListRuns(window.RunsFolderPath(), false);
    ASSERT_EQ(runs.size(), 1u);
    window.SetProgressInterval(0);  // told before every change the undo takes back
    int told = 0;
    std::vector<bool> enabledDuringUndo;
    bool stopped = false;
    QObject::connect(&window.Runner(), &RunController::Progress, &context,
                     [&](const QString& line) {
                         if (stopped || !line.startsWith("Undoing, ") || ++told <= kStopAfter) {
                             return;
                         }
                         // The order matters: the expected list below has four disabled buttons
                         // and then Stop, which is pressed last so that the others are tried while
                         // the undo is still going.
                         for (QPushButton* button :
                              {window.Button_Replace, window.Button_Again, window.Button_Preview,
                               window.Button_Undo, window.Button_Stop}) {
                             enabledDuringUndo.push_back(button->isEnabled());
                             if (button != window.Button_Stop) {
                                 QTest::mouseClick(button, Qt::LeftButton);
                             }
                         }
                         EXPECT_TRUE(window.AnimateReplace->Playing());
                         QTest::mouseClick(window.Button_Stop, Qt::LeftButton);
                         stopped = true;
                     });

    window.Button_Undo->click();

    ASSERT_TRUE(stopped);
    EXPECT_THAT(enabledDuringUndo, ElementsAre(false, false, false, false, true));
    EXPECT_EQ(window.RunDepth(), 0);  // the click on Replace started nothing
    EXPECT_THAT(Result(), StartsWith("Undo stopped: " + std::to_string(kStopAfter) +
                                     " changes taken back, 0 skipped, of the run of "));
    EXPECT_THAT(Result(), EndsWith(" in " + dir.Path() + "; undo again to take back the rest"));
    // The run left every file with the ending .TXT, so a lower-case .txt marks a file whose rename
    // was taken back.
    std::size_t lowerCase = 0;
    for (const std::string& name : dir.Tree()) {
        lowerCase += name.find(".txt") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(lowerCase, static_cast<std::size_t>(kStopAfter));
    const std::optional<RunJournal> stoppedRun = ReadRun(window.RunsFolderPath(), runs[0].id);
    ASSERT_TRUE(stoppedRun);
    // The run must not be marked as undone yet, or it would no longer be offered; the 100 records
    // tell the next undo what to leave out.
    EXPECT_FALSE(stoppedRun->undone);
    EXPECT_EQ(stoppedRun->undoneRecords.size(), static_cast<std::size_t>(kStopAfter));
    EXPECT_FALSE(window.Button_Stop->isEnabled());
    EXPECT_FALSE(window.AnimateReplace->Playing());
    EXPECT_TRUE(window.Button_Replace->isEnabled());
    ASSERT_TRUE(window.Button_Undo->isEnabled());
    EXPECT_TRUE(skippedBoxes.empty());

    window.Button_Undo->click();

    // The second line counts its own changes only: 600 - 100 = 500.
    EXPECT_THAT(Result(), StartsWith("Undone: " + std::to_string(kFiles - kStopAfter) +
                                     " changes taken back, 0 skipped, of the run of "));
    EXPECT_EQ(dir.Tree(), before);
    EXPECT_FALSE(window.Button_Undo->isEnabled());
    EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(WindowUndoTest, AFileChangedSinceTheRunIsSkippedAndListedWithItsReason) {
    dir.Write("a.txt", "hello a");
    dir.Write("b.txt", "hello b");
    window.Edit_ReplaceInFile->setText("hello");
    window.Edit_WithInFile->setText("bye");
    LookIn(dir.Path());
    window.Button_Replace->click();
    // The content no longer matches what the run wrote, so putting the old text back would destroy
    // the user's edit. Of the two rewrites, the one in b.txt can still be taken back.
    dir.Write("a.txt", "edited by the user since");

    window.Button_Undo->click();

    EXPECT_EQ(ReadFile(dir / "a.txt"), "edited by the user since");  // never overwritten
    EXPECT_EQ(ReadFile(dir / "b.txt"), "hello b");
    EXPECT_THAT(Result(), StartsWith("Undone: 1 change taken back, 1 skipped, of the run of "));
    EXPECT_THAT(Result(), EndsWith(" in " + dir.Path() + "; last skipped: " + dir / "a.txt" +
                                   " (changed since the run)"));
    ASSERT_EQ(skippedBoxes.size(), 1u);
    EXPECT_EQ(skippedBoxes[0].text, "1 change could not be taken back; it was left as it is.");
    EXPECT_EQ(skippedBoxes[0].details, dir / "a.txt" + ": changed since the run");
    // The run counts as undone: what could be taken back was.
    EXPECT_FALSE(window.Button_Undo->isEnabled());
}

TEST_F(WindowUndoTest, AJournalThatCannotBeReadIsToldAndNothingIsTouched) {
    dir.Write("notes.txt", "hello");
    RunUpperCaseAndBye(dir.Path());
    const std::vector<RunJournal> runs = ListRuns(window.RunsFolderPath(), false);
    ASSERT_EQ(runs.size(), 1u);
    // A journal is named after the id of its run.
    const std::string journal = window.RunsFolderPath() + "/" + runs[0].id + ".journal";
    // The journal goes while the question is open.
    window.SetUndoQuestion([&](QWidget*, const QString&) {
        // By now the window has found the run and asked about it, so the failure comes from
        // reading the journal after the Yes. With the file gone no run is left, and the button
        // goes off.
        std::filesystem::remove(journal);
        return true;
    });

    window.Button_Undo->click();

    EXPECT_THAT(errorBoxes, ElementsAre("Cannot read the journal of the run:\n" +
                                        QString::fromStdString(journal)));
    EXPECT_THAT(dir.Tree(), ElementsAre("NOTES.TXT"));
    EXPECT_FALSE(window.Button_Undo->isEnabled());
}

TEST_F(WindowUndoTest, AJournalThatCannotBeWrittenIsToldAndNothingIsTouched) {
    if (RunningAsRoot()) {
        GTEST_SKIP() << "root writes into a folder without write permission";
    }
    dir.Write("notes.txt", "hello");
    RunUpperCaseAndBye(dir.Path());
    // Folder and journals stay readable but not writable: the run is found and offered, yet the
    // undo cannot record what it does. It must then give up before the first change, so NOTES.TXT
    // keeps its name.
    SetMode(window.RunsFolderPath(), 0500);
    for (const auto& entry : std::filesystem::directory_iterator(window.RunsFolderPath())) {
        SetMode(entry.path().string(), 0400);
    }

    window.Button_Undo->click();

    ASSERT_EQ(errorBoxes.size(), 1u);
    EXPECT_THAT(errorBoxes[0].toStdString(), HasSubstr("journal"));
    EXPECT_THAT(Result(), StartsWith("Could not undo the run of "));
    EXPECT_THAT(dir.Tree(), ElementsAre("NOTES.TXT"));
    // Write permission is needed again to delete the journals along with the temporary folder.
    SetMode(window.RunsFolderPath(), 0700);
}

TEST_F(WindowUndoTest, ARunWhoseJournalCannotBeWrittenGoesOnAndSaysItCannotBeUndone) {
    // A plain file stands where a parent folder is needed, so "runs" cannot be created below it.
    // This fails for root as well, so the test needs no skip.
    const std::string notAFolder = state.Write("not-a-folder");
    window.SetRunsFolder(notAFolder + "/runs");
    dir.Write("notes.txt", "hello");

    RunUpperCaseAndBye(dir.Path());

    EXPECT_THAT(dir.Tree(), ElementsAre("NOTES.TXT"));
    EXPECT_THAT(Result(), StartsWith("1 file: 1 renamed, 1 rewritten, 0 errors; not journaled, so "
                                     "it cannot be undone: Cannot write the journal in " +
                                     notAFolder + "/runs"));
    EXPECT_FALSE(window.Button_Undo->isEnabled());
    EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(WindowUndoTest, WithoutAStateFolderTheUndoButtonStaysOff) {
    window.SetRunsFolder("");
    EXPECT_FALSE(window.Button_Undo->isEnabled());
    // Calls the handler directly, because click() on a disabled button does nothing. The handler
    // has to notice the missing folder by itself.
    window.Button_UndoClick();  // as a shortcut would, were the button enabled
    EXPECT_THAT(errorBoxes, ElementsAre("Cannot read the journal: no state folder (set HOME or "
                                        "XDG_STATE_HOME)."));
}

}  // namespace
}  // namespace quendal::test
