// The runner the window, the preview's Apply and Un&do share: what it tells by signals, in
// which order, for a run, an undo and the errors, on real files without a window.
#include <gmock/gmock.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/run_controller.h"
#include "run/preview.h"
#include "tests/support/temp_dir.h"

namespace quendal::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// True when the file at `path` holds exactly `contents`.
bool ReadsAs(const std::string& path, const std::string& contents) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator make this a variable; without them the line
    // would declare a function. A file that cannot be opened reads as empty, so it equals an empty
    // `contents`.
    const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return read == contents;
}

// A front observer that counts what reaches it and never stops the run.
class Front final : public RunObserver {
  public:
    bool ConfirmRootRun() override { return true; }
    void Renamed(const std::string& /*from*/, const std::string& /*to*/) override { ++renamed; }
    void FileDone(const std::string& /*path*/) override { ++filesDone; }
    bool Pump() override {
        ++pumps;
        return false;
    }
    // Nothing resets these counters, so they add up over every run made with the same observer.
    // The test that checks them makes a single run.
    int renamed = 0;
    int filesDone = 0;
    int pumps = 0;
};

// Every signal of the runner as "Kind: text", in the order sent.
class RunControllerTest : public ::testing::Test {
  protected:
    RunControllerTest() : runner(state / "runs") {
        // The handler asks the runner for its depth as the signal arrives, so "RunState: 0" means
        // the depth had already dropped back when the listeners were told.
        QObject::connect(&runner, &RunController::RunStateChanged, &runner, [this] {
            heard.push_back("RunState: " + std::to_string(runner.RunDepth()));
        });
        QObject::connect(&runner, &RunController::UndoStateChanged, &runner, [this](bool on) {
            heard.push_back(std::string("UndoState: ") + (on ? "undoing" : "idle"));
        });
        QObject::connect(&runner, &RunController::Progress, &runner, [this](const QString& line) {
            heard.push_back("Progress: " + line.toStdString());
        });
        QObject::connect(&runner, &RunController::Result, &runner, [this](const QString& line) {
            heard.push_back("Result: " + line.toStdString());
        });
        QObject::connect(&runner, &RunController::UndoAvailable, &runner, [this](bool on) {
            heard.push_back(std::string("UndoAvailable: ") + (on ? "yes" : "no"));
        });
        QObject::connect(
            &runner, &RunController::ErrorRaised, &runner,
            [this](const QString& text) { heard.push_back("Error: " + text.toStdString()); });
        // No test here expects a "Skipped" entry, but one that came would fail the tests that
        // compare the whole list of kinds.
        QObject::connect(&runner, &RunController::SkippedToShow, &runner,
                         [this](const QString& text, const QString&) {
                             heard.push_back("Skipped: " + text.toStdString());
                         });
        // With no interval between them, progress lines are not thinned out by time. The
        // percentage test needs this, as it expects a line for each step however fast the file is
        // rewritten.
        runner.SetProgressInterval(0);
    }

    // Upper-cases the names of every file in `dir`.
    void RunUpperCase() {
        SettingsSnapshot settings;
        settings.startFolder = dir.Path();
        settings.caseChoice = kCaseUpper;
        runner.Run(settings, front, dir.Path());
    }

    // The kinds heard, without their texts, one entry for a row of Progress.
    [[nodiscard]] std::vector<std::string> Kinds() const {
        std::vector<std::string> kinds;
        for (const std::string& line : heard) {
            // The first colon ends the kind, so later colons in the text, as in "Working, 0:0", do
            // no harm.
            const std::string kind = line.substr(0, line.find(':'));
            // A Progress is dropped only when the entry kept before it is one too: Progress,
            // Progress, RunState, Progress gives Progress, RunState, Progress. Other kinds stay
            // even when repeated, so two UndoAvailable in a row count as two.
            if (kind != "Progress" || kinds.empty() || kinds.back() != kind) {
                kinds.push_back(kind);
            }
        }
        return kinds;
    }

    TempDir dir;
    // Must stay above `runner`: members are built in the order they are declared, and the runner's
    // initializer takes its runs folder from `state`.
    TempDir state;
    RunController runner;
    Front front;
    std::vector<std::string> heard;
};

TEST_F(RunControllerTest, ARunSendsProgressThenStateResultAndUndo) {
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) {
        dir.Write("f" + std::to_string(i) + ".txt");
    }

    RunUpperCase();

    // The exact list also fixes the positions used below: one entry each of RunState, Result and
    // UndoAvailable follows the last Progress, which is therefore fourth from the end.
    EXPECT_THAT(Kinds(), ElementsAre("Progress", "RunState", "Result", "UndoAvailable"));
    EXPECT_THAT(heard.front(), StartsWith("Progress: Working, 0:0"));
    EXPECT_THAT(heard[heard.size() - 4], HasSubstr("300 renamed"));  // the last progress
    EXPECT_EQ(heard[heard.size() - 3], "RunState: 0");
    EXPECT_EQ(heard[heard.size() - 2], "Result: 300 files: 300 renamed, 0 rewritten, 0 errors");
    EXPECT_EQ(heard.back(), "UndoAvailable: yes");
    // The front heard every event the runner counted.
    EXPECT_EQ(front.renamed, kFiles);
    EXPECT_EQ(front.filesDone, kFiles);
    // More pumps than files, so at least 301 here: the front gets its turn more often than once a
    // file.
    EXPECT_GT(front.pumps, kFiles);
    EXPECT_EQ(runner.RunDepth(), 0);
}

TEST_F(RunControllerTest, AnUndoSendsItsStateProgressAndResult) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        dir.Write(name, "x");
    }
    RunUpperCase();
    ASSERT_EQ(dir.Tree(), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
    // Forgets what the run sent, so that index 0 below is the first signal of the undo.
    heard.clear();

    const std::optional<RunJournal> latest = runner.RunToUndo();
    ASSERT_TRUE(latest.has_value());
    EXPECT_THAT(RunController::UndoQuestion(*latest).toStdString(),
                HasSubstr("3 renames will be taken back"));
    runner.Undo(*latest);

    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    // RunToUndo sends the first UndoAvailable and Undo the rest: no longer available, undoing, the
    // progress, idle, the new availability and last the result. The state is thus idle again
    // before the result is told.
    EXPECT_THAT(Kinds(), ElementsAre("UndoAvailable", "UndoAvailable", "UndoState", "Progress",
                                     "UndoState", "UndoAvailable", "Result"));
    EXPECT_EQ(heard[0], "UndoAvailable: yes");  // RunToUndo found it
    EXPECT_EQ(heard[1], "UndoAvailable: no");   // not while it is undone
    EXPECT_THAT(heard[3], StartsWith("Progress: Undoing, "));
    EXPECT_EQ(heard[heard.size() - 2], "UndoAvailable: no");  // nothing left to undo
    EXPECT_THAT(heard.back(), StartsWith("Result: Undone: 3 changes taken back, 0 skipped"));
    EXPECT_FALSE(runner.Busy());
}

TEST_F(RunControllerTest, ErrorsComeLastAsTheErrorBoxShowsThem) {
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> kinds;
        std::string error;  // the start of the error box's text
    };
    // The cases run in this order on one runner, and the runs folder set by the second stays until
    // the third replaces it. The first needs a file system that tells a.txt from A.TXT:
    // upper-casing a.txt then meets a name already taken. The run still sends its state, result
    // and undo signals before the error.
    const std::vector<Case> cases = {
        {"a rename onto a name that is taken ends the run",
         [&] {
             dir.Write("a.txt");
             dir.Write("A.TXT");
             dir.Write("b.txt");
             RunUpperCase();
         },
         {"Progress", "RunState", "Result", "UndoAvailable", "Error"},
         "I/O error 183.\n" + dir.Path() + "/a.txt\nAnother file has this name."},
        {"no runs folder to undo from",
         [&] {
             runner.SetRunsFolder("");
             static_cast<void>(runner.RunToUndo());
         },
         {"UndoAvailable", "Error"},
         "Cannot read the journal: no state folder"},
        {"every run kept is undone",
         [&] {
             // This folder is never created, and it counts as one without runs, not as a journal
             // that cannot be read.
             runner.SetRunsFolder(state / "no-runs-yet");
             static_cast<void>(runner.RunToUndo());
         },
         {"UndoAvailable", "UndoAvailable", "Error"},
         "There is no run to undo: every run kept in " + state / "no-runs-yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        c.act();
        EXPECT_EQ(Kinds(), c.kinds);
        // Stops here when nothing was heard, because back() on an empty vector is undefined.
        ASSERT_FALSE(heard.empty());
        EXPECT_THAT(heard.back(), StartsWith("Error: " + c.error));
    }
}

TEST_F(RunControllerTest, ALongFilesRewriteSendsItsPercentage) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    struct Case {
        const char* what;
        std::size_t size;
        std::vector<std::string> percentages;  // as the progress lines tell them, in order
    };
    // The percentage is the share rewritten after each block of 1 MiB, rounded down, and the end
    // of the file sends none. Three blocks and a byte give 33, 66 and then 99 %, since the third
    // block still leaves one byte to go.
    const std::vector<Case> cases = {
        {"one block: no percentage", kMiB, {}},
        {"four blocks", 4 * kMiB, {"25 %", "50 %", "75 %"}},
        {"a byte over three blocks", 3 * kMiB + 1, {"33 %", "66 %", "99 %"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each size, so that every run finds exactly one file and the result
        // line is the same for all cases.
        TempDir files;
        std::string contents(c.size, 'a');
        // Overwrites three of the filler letters, so the size stays as the case gives it. The
        // filler is all "a", so "old" occurs once.
        contents.replace(c.size / 2, 3, "old");
        files.Write("big.iso", contents);
        heard.clear();
        SettingsSnapshot settings;
        settings.startFolder = files.Path();
        settings.contentSearch = "old";
        settings.contentReplacement = "new";
        runner.Run(settings, front, files.Path());

        std::vector<std::string> percentages;
        const std::string rewriting = "; rewriting big.iso: ";
        for (const std::string& line : heard) {
            const std::size_t at = line.find(rewriting);
            if (at != std::string::npos) {
                EXPECT_THAT(line, StartsWith("Progress: Working, "));
                EXPECT_THAT(line, HasSubstr("; in " + files.Path()));
                // Takes everything up to the end of the line, so the percentage must be the last
                // thing the line tells.
                percentages.push_back(line.substr(at + rewriting.size()));
            }
        }
        EXPECT_EQ(percentages, c.percentages);
        // The result is last but one because the run's UndoAvailable follows it.
        EXPECT_EQ(heard[heard.size() - 2], "Result: 1 file: 0 renamed, 1 rewritten, 0 errors");
        contents.replace(c.size / 2, 3, "new");
        EXPECT_TRUE(ReadsAs(files / "big.iso", contents));
    }
}

}  // namespace
}  // namespace quendal::test
