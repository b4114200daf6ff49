// Runs started from the main window on real files: what the user sees and what the files
// become, including clicks that arrive while the run pumps its events.
#include <sys/stat.h>

#include <gmock/gmock.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "files/replace_in_file.h"
#include "run/journal.h"
#include "run/run_summary.h"
#include "run/undo.h"
#include "tests/app/window_helpers.h"

namespace quendal::test {
namespace {

using ::testing::ElementsAre;

using WindowRunTest = WindowTest;

std::uint16_t Attributes(const std::string& path) {
    const platform::Result<std::uint16_t> word = platform::ReadAttributes(path);
    EXPECT_TRUE(word.ok()) << path;
    return word.value_or(0);
}

bool HasBits(const std::string& path, std::uint16_t bits) {
    return (Attributes(path) & bits) == bits;
}

TEST_F(WindowRunTest, RenamesAndSetsAttributesOfTheMatchingFiles) {
    dir.Write("old copy.txt", "one");
    dir.Write("new copy.txt", "two");
    dir.Write("keep copy.dat", "three");
    window.Edit_Named->setText("*.txt");
    window.Edit_Replace->setText("copy");
    window.Edit_With->setText("final");
    window.CheckBox_ReadOnly_Set->click();
    window.CheckBox_Archief_Clear->click();
    LookIn(dir.Path());

    window.Button_Replace->click();

    EXPECT_THAT(dir.Tree(), ElementsAre("keep copy.dat", "new final.txt", "old final.txt"));
    for (const char* name : {"new final.txt", "old final.txt"}) {
        EXPECT_TRUE(HasBits(dir / name, platform::kAttrReadOnly)) << name;
        EXPECT_FALSE(HasBits(dir / name, platform::kAttrArchive)) << name;
    }
    EXPECT_EQ(ReadFile(dir / "old final.txt"), "one");
    EXPECT_FALSE(HasBits(dir / "keep copy.dat", platform::kAttrReadOnly));
    EXPECT_TRUE(HasBits(dir / "keep copy.dat", platform::kAttrArchive));

    EXPECT_FALSE(window.Button_Stop->isEnabled());
    EXPECT_FALSE(window.AnimateReplace->Playing());
    EXPECT_EQ(rootQuestions, 0);
    EXPECT_TRUE(errorBoxes.empty());
    EXPECT_EQ(window.RunDepth(), 0);
}

TEST_F(WindowRunTest, ReplacesInsideTheFilesWithTheCaseChoice) {
    dir.Write("notes.txt", "Hello hello HELLO");
    window.Edit_ReplaceInFile->setText("hello");
    window.Edit_WithInFile->setText("bye");
    window.CheckBox_CaseSensitive->click();
    window.SetCaseChoice(2);
    LookIn(dir.Path());

    window.Button_Replace->click();

    EXPECT_THAT(dir.Tree(), ElementsAre("NOTES.TXT"));
    EXPECT_EQ(ReadFile(dir / "NOTES.TXT"), "Hello bye HELLO");
}

TEST_F(WindowRunTest, ARunFromTheWindowIsJournaledAndCanBeUndone) {
    dir.Write("notes.txt", "Hello hello");
    window.Edit_ReplaceInFile->setText("hello");
    window.Edit_WithInFile->setText("bye");
    window.SetCaseChoice(2);
    LookIn(dir.Path());

    window.Button_Replace->click();
    ASSERT_THAT(dir.Tree(), ElementsAre("NOTES.TXT"));

    const std::vector<RunJournal> runs = ListRuns(RunsFolder());
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().startFolder, dir.Path());
    const UndoOutcome undone =
        UndoRun(RunsFolder(), runs.back(), [](const std::string& path, const std::string& why) {
            ADD_FAILURE() << path << ": " << why;
        });
    EXPECT_EQ(undone.undone, 2u);
    EXPECT_THAT(dir.Tree(), ElementsAre("notes.txt"));
    EXPECT_EQ(ReadFile(dir / "notes.txt"), "Hello hello");
}

TEST_F(WindowRunTest, StopWhileRunningFinishesTheFileInProgressAndChangesNoMore) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        dir.Write(name);
    }
    window.SetCaseChoice(2);
    LookIn(dir.Path());
    bool playingDuringRun = false;
    bool stopEnabledDuringRun = false;
    // Pump 1 follows the listing, pump 2 the first file.
    AfterPumps(&context, 2, [&] {
        playingDuringRun = window.AnimateReplace->Playing();
        stopEnabledDuringRun = window.Button_Stop->isEnabled();
        window.Button_Stop->click();
        EXPECT_FALSE(window.AnimateReplace->Playing());
        EXPECT_EQ(window.AnimateReplace->Frame(), 23);
    });

    window.Button_Replace->click();

    EXPECT_TRUE(playingDuringRun);
    EXPECT_TRUE(stopEnabledDuringRun);
    EXPECT_THAT(dir.Tree(), ElementsAre("A.TXT", "b.txt", "c.txt"));
    EXPECT_TRUE(window.StopRequested);
    EXPECT_FALSE(window.Button_Stop->isEnabled());
}

TEST_F(WindowRunTest, BoxesTickedDuringTheRunCountForTheFilesThatFollow) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        dir.Write(name);
    }
    LookIn(dir.Path());
    AfterPumps(&context, 2, [&] {
        window.CheckBox_Hidden_Set->click();
        window.SetCaseChoice(2);
    });

    window.Button_Replace->click();

    EXPECT_THAT(dir.Tree(), ElementsAre("B.TXT", "C.TXT", "a.txt"));
    EXPECT_FALSE(HasBits(dir / "a.txt", platform::kAttrHidden));
    EXPECT_TRUE(HasBits(dir / "B.TXT", platform::kAttrHidden));
    EXPECT_TRUE(HasBits(dir / "C.TXT", platform::kAttrHidden));
}

TEST_F(WindowRunTest, WalkShowsEachFolderAndComesBackToTheStartFolder) {
    dir.Write("a/x.txt");
    dir.Write("a/b/y.txt");
    dir.Write("c/z.txt");
    window.CheckBox_LowerMaps->click();
    window.SetCaseChoice(2);
    LookIn(dir.Path());
    std::vector<std::string> shown;
    QObject::connect(window.Edit_Lookin, &QLineEdit::textChanged, &context,
                     [&](const QString& text) {
                         shown.push_back(text.toStdString());
                         // The field's handler moved the current directory there.
                         EXPECT_EQ(platform::CurrentDirectory(), Canonical(text.toStdString()));
                     });

    window.Button_Replace->click();

    EXPECT_THAT(shown, ElementsAre(dir / "a", dir / "a/b", dir / "c", dir.Path()));
    EXPECT_THAT(dir.Tree(), ElementsAre("a/", "a/X.TXT", "a/b/", "a/b/Y.TXT", "c/", "c/Z.TXT"));
    EXPECT_EQ(window.Edit_Lookin->text().toStdString(), dir.Path());
    EXPECT_EQ(platform::CurrentDirectory(), Canonical(dir.Path()));
}

// The run keeps changes in flight across its pump, so nothing starts under it: R&eplace,
// Replace &again, Pre&view and Un&do are disabled while it works, and a click on them (or a
// call of their handlers, as an accelerator would make) starts nothing and changes no
// field; the run goes on with its own texts to its end.
TEST_F(WindowRunTest, ButtonsThatStartWorkAreDisabledDuringARunAndStartNothing) {
    dir.Write("r1.txt");
    dir.Write("a/a1.txt");
    dir.Write("a/deep/d1.txt");
    dir.Write("b/b1.txt");
    window.Edit_Named->setText("*.txt");
    window.Edit_Replace->setText("1");
    window.Edit_With->setText("1o");
    window.CheckBox_LowerMaps->click();
    LookIn(dir.Path());
    int depthInside = 0;
    std::vector<bool> enabledInside;
    // Pumps: 1 after listing the start folder, 2 after r1.txt, 3 after listing a,
    // 4 after a1.txt: the Look-in field shows folder a.
    AfterPumps(&context, 4, [&] {
        for (QPushButton* button : {window.Button_Replace, window.Button_Again,
                                    window.Button_Preview, window.Button_Undo}) {
            enabledInside.push_back(button->isEnabled());
            QTest::mouseClick(button, Qt::LeftButton);
        }
        window.Edit_With->setText("1n");
        window.Button_ReplaceClick();
        window.Button_AgainClick();
        window.Button_PreviewClick();
        window.Button_UndoClick();
        depthInside = window.RunDepth();
        enabledInside.push_back(window.Button_Stop->isEnabled());
    });

    window.Button_Replace->click();

    EXPECT_THAT(enabledInside, ElementsAre(false, false, false, false, true));
    EXPECT_EQ(depthInside, 1);
    // Replace again cleared nothing, and the run kept the texts it started with.
    EXPECT_EQ(window.Edit_With->text().toStdString(), "1n");
    EXPECT_THAT(dir.Tree(), ElementsAre("a/", "a/a1o.txt", "a/deep/", "a/deep/d1o.txt", "b/",
                                        "b/b1o.txt", "r1o.txt"));
    EXPECT_EQ(ListRuns(RunsFolder()).back().startFolder, dir.Path());
    // Idle again: every button that starts work is usable.
    for (QPushButton* button :
         {window.Button_Replace, window.Button_Again, window.Button_Preview, window.Button_Undo}) {
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    }
    EXPECT_FALSE(window.Button_Stop->isEnabled());
    EXPECT_FALSE(window.AnimateReplace->Playing());
    EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(WindowRunTest, EverySpellingOfTheRootAsksAndNoEndsTheRunChangingNothing) {
    // Settings that would change nothing even if a run over "/" slipped through.
    window.Edit_Named->setText("no-file-is-named-like-this-*.quendal-test");
    window.SetBaseFolder(dir.Path());
    std::string upToRoot;
    for (char c : Canonical(dir.Path())) {
        upToRoot += c == '/' ? "../" : "";
    }
    const std::string rootLink = dir / "to-root";
    std::filesystem::create_directory_symlink("/", rootLink);
    for (const std::string& lookIn : {std::string("/"), std::string(), std::string("//"),
                                      std::string("/tmp/.."), upToRoot, rootLink}) {
        SCOPED_TRACE("Look in \"" + lookIn + "\"");
        rootQuestions = 0;
        rootAnswer = false;
        LookIn(lookIn);
        bool pumped = false;
        AfterPumps(&context, 1, [&] { pumped = true; });

        window.Button_Replace->click();

        EXPECT_EQ(rootQuestions, 1);
        EXPECT_FALSE(pumped);  // nothing was listed, so nothing was handled either
        EXPECT_TRUE(window.StopRequested);
        EXPECT_FALSE(window.Button_Stop->isEnabled());  // the run has ended and shows it
        EXPECT_FALSE(window.AnimateReplace->Playing());
        EXPECT_EQ(window.Edit_Lookin->text().toStdString(), lookIn);
        QApplication::processEvents();  // let the queued action go
        EXPECT_TRUE(pumped);
    }
}

TEST_F(WindowRunTest, ARenameOntoAnExistingFileEndsTheRunInTheErrorBox) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        dir.Write(name, name);
    }
    window.Edit_Replace->setText("a");
    window.Edit_With->setText("b");
    window.CheckBox_ReadOnly_Set->click();
    LookIn(dir.Path());

    window.Button_Replace->click();

    // The message for the code, then the file the run stopped at, then why.
    EXPECT_THAT(errorBoxes, ElementsAre("I/O error 183.\n" + QString::fromStdString(dir / "a.txt") +
                                        "\nAnother file has this name."));
    EXPECT_THAT(dir.Tree(), ElementsAre("a.txt", "b.txt", "c.txt"));
    EXPECT_EQ(ReadFile(dir / "b.txt"), "b.txt");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        EXPECT_FALSE(HasBits(dir / name, platform::kAttrReadOnly)) << name;  // none went on
    }
    // The run has ended: the window shows it.
    EXPECT_FALSE(window.Button_Stop->isEnabled());
    EXPECT_FALSE(window.AnimateReplace->Playing());
    EXPECT_EQ(window.RunDepth(), 0);
}

// While a run goes the result line shows how far it is, a line that changes as files are
// done and folders entered; the result replaces it at the end.
TEST_F(WindowRunTest, TheResultLineShowsProgressThenTheResult) {
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) {
        dir.Write("sub" + std::to_string(i % 6) + "/f" + std::to_string(i) + ".txt", "x");
    }
    window.SetProgressInterval(0);
    window.SetCaseChoice(2);
    window.CheckBox_LowerMaps->setChecked(true);
    LookIn(dir.Path());
    std::vector<std::string> samples;
    QTimer sampler;
    sampler.setInterval(1);
    QObject::connect(&sampler, &QTimer::timeout,
                     [&] { samples.push_back(window.ResultLine().toStdString()); });
    sampler.start();

    window.Button_Replace->click();
    sampler.stop();

    // The number of files in each progress line, in the order they were seen.
    std::vector<long> counts;
    std::set<std::string> lines;
    bool namedASubfolder = false;
    for (const std::string& line : samples) {
        if (line.rfind("Working, ", 0) != 0) {
            continue;
        }
        lines.insert(line);
        const std::size_t from = line.find(": ") + 2;
        std::string digits;
        for (std::size_t at = from; at < line.find(" file", from); ++at) {
            if (std::isdigit(static_cast<unsigned char>(line[at]))) {
                digits += line[at];
            }
        }
        counts.push_back(std::stol(digits));
        namedASubfolder =
            namedASubfolder || line.find("; in " + (dir / "sub")) != std::string::npos;
    }
    EXPECT_GE(lines.size(), 3u) << "the progress should change while the run goes";
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_TRUE(namedASubfolder);
    EXPECT_EQ(window.ResultLine().toStdString(), GroupedNumber(kFiles) +
                                                     " files: " + GroupedNumber(kFiles) +
                                                     " renamed, 0 rewritten, 0 errors");
}

// The result line shows its whole text, however long the path in it: it wraps (after any
// "/" of a path), and a text longer than two lines makes the row and the window taller
// until a shorter one comes.
TEST_F(WindowRunTest, TheResultLineShowsALongTextWhole) {
    const int baseHeight = window.height();
    const int twoLines = window.Label_Result->height();
    struct Case {
        int depth;    // folders of 26 letters between the test's folder and the files
        bool taken;   // the rename meets a name that is taken: the line names the path
        bool taller;  // the row needs more than two lines
    };
    const Case cases[] = {
        {0, false, false},  // "1 file: 1 renamed, ..."
        {2, true, true},    // the error's path, wrapped after its "/"
        {30, true, true},   // a path of some 900 bytes
        {0, false, false},  // and back to two lines
    };
    int previousHeight = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        std::string folder = dir / "run";
        std::filesystem::remove_all(folder);
        for (int i = 0; i < c.depth; ++i) {
            folder += "/folder-with-a-long-name-" + std::string(1, static_cast<char>('a' + i % 26));
        }
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/a.txt") << "x";
        if (c.taken) {
            std::ofstream(folder + "/b.txt") << "x";
        }
        window.Edit_Replace->setText("a");
        window.Edit_With->setText("b");
        LookIn(folder);
        window.Button_Replace->click();

        const std::string whole = window.ResultLine().toStdString();
        if (c.taken) {
            EXPECT_THAT(whole, ::testing::HasSubstr(folder + "/a.txt"));
            // A longer path takes more lines.
            EXPECT_GT(window.Label_Result->height(), previousHeight);
        }
        previousHeight = window.Label_Result->height();
        // The label holds every character of the line (with break chances after "/"), and
        // is tall enough for all its lines at its width.
        QString shown = window.Label_Result->text();
        shown.remove(QChar(0x200B));
        EXPECT_EQ(shown.toStdString(), whole);
        EXPECT_GE(window.Label_Result->height(),
                  window.Label_Result->heightForWidth(window.Label_Result->width()));
        EXPECT_EQ(window.Label_Result->height() > twoLines, c.taller);
        EXPECT_EQ(window.height() - baseHeight, window.Label_Result->height() - twoLines);
        EXPECT_LE(window.Label_Result->geometry().bottom(), window.height() - 4);
    }
    EXPECT_EQ(errorBoxes.size(), 2u);
    EXPECT_EQ(window.height(), baseHeight);
}

// Each kind of failure that ends a run: the error box keeps the message and the path, and
// says why in plain words on a third line.
TEST_F(WindowRunTest, TheErrorBoxSaysWhyInPlainWords) {
    struct Case {
        const char* what;
        std::function<void(const std::string& folder)> setUp;
        const char* file;  // the file the box names, in the case's folder
        const char* reason;
    };
    const std::string longName(300, 'x');
    const Case cases[] = {
        {"a rename onto a taken name",
         [&](const std::string& folder) {
             dir.Write(folder + "/a.txt", "a");
             dir.Write(folder + "/b.txt", "b");
             window.Edit_Replace->setText("a");
             window.Edit_With->setText("b");
         },
         "a.txt", "Another file has this name."},
        {"a new name longer than the file system takes",
         [&](const std::string& folder) {
             dir.Write(folder + "/a.txt", "a");
             window.Edit_Replace->setText("a");
             window.Edit_With->setText(QString::fromStdString(longName));
         },
         "a.txt", "The name is too long for the file system."},
        {"new contents for a read-only file",
         [&](const std::string& folder) {
             dir.Write(folder + "/a.txt", "alpha");
             test::SetMode(dir / (folder + "/a.txt"), 0444);
             window.Edit_ReplaceInFile->setText("alpha");
             window.Edit_WithInFile->setText("omega");
         },
         "a.txt", "The file is read-only."},
    };
    int number = 0;
    for (const Case& c : cases) {
        window.Button_AgainClick();
        errorBoxes.clear();
        const std::string folder = "case" + std::to_string(++number);
        c.setUp(folder);
        LookIn(dir / folder);

        window.Button_Replace->click();

        ASSERT_EQ(errorBoxes.size(), 1u) << c.what;
        const QStringList lines = errorBoxes[0].split('\n');
        ASSERT_EQ(lines.size(), 3) << c.what << ": " << errorBoxes[0].toStdString();
        EXPECT_FALSE(lines[0].isEmpty()) << c.what;
        EXPECT_EQ(lines[1].toStdString(), dir / (folder + "/" + c.file)) << c.what;
        EXPECT_EQ(lines[2].toStdString(), c.reason) << c.what;
    }
}

TEST_F(WindowRunTest, ARelativeLookInRunsInTheStartFolderNotWhereTypingMovedTo) {
    dir.Write("start/sub/f.txt");
    dir.Write("rel/sub/f.txt");
    dir.Write("rel/sub/sub/f.txt");
    window.SetBaseFolder(dir / "start");
    window.SetCaseChoice(2);
    QTest::keyClicks(window.Edit_Lookin, QString::fromStdString(dir / "rel"));
    window.Edit_Lookin->selectAll();
    QTest::keyClicks(window.Edit_Lookin, "sub");

    window.Button_Replace->click();

    EXPECT_THAT(dir.Tree(),
                ElementsAre("rel/", "rel/sub/", "rel/sub/f.txt", "rel/sub/sub/",
                            "rel/sub/sub/f.txt", "start/", "start/sub/", "start/sub/F.TXT"));
    EXPECT_EQ(rootQuestions, 0);
    EXPECT_TRUE(errorBoxes.empty());
}

// Every entry's name and what tells a change of it (inode, mode, size, modification and
// change times), read without opening it: an open would break the run's lease on a file it
// is rewriting.
std::map<std::string, std::string> Versions(const TempDir& dir) {
    std::map<std::string, std::string> entries;
    for (const std::string& name : dir.Tree()) {
        struct stat st = {};
        EXPECT_EQ(lstat((dir / name).c_str(), &st), 0) << name;
        entries[name] = std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " +
                        std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec) + " " +
                        std::to_string(st.st_ctim.tv_sec) + "." +
                        std::to_string(st.st_ctim.tv_nsec);
    }
    return entries;
}

// The window as the active one, so that accelerators reach it as they reach a user's.
void Activate(QWidget& window) {
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, kEventsWaitMs));
}

// A user presses R&eplace (a click and its accelerator) while a long file is rewritten,
// then Stop: no second run starts, neither at once nor after the first has ended, and no
// file changes after the Stop (the long file stays as it was).
TEST_F(WindowRunTest, ReplacePressedDuringALongRewriteStartsNothingAndNoFileChangesAfterStop) {
    Activate(window);
    // The accelerator reaches the button: it goes down at once and clicks it a moment later.
    dir.Write("warm-up/w.txt");
    LookIn(dir / "warm-up");
    window.SetCaseChoice(2);
    QSignalSpy warmUpEnded(&window.Runner(), &RunController::RunStateChanged);
    QTest::keyClick(&window, Qt::Key_E, Qt::AltModifier);
    EXPECT_TRUE(window.Button_Replace->isDown());
    ASSERT_TRUE(warmUpEnded.wait(kEventsWaitMs));
    ASSERT_THAT(dir.Tree(), ElementsAre("warm-up/", "warm-up/W.TXT"));
    std::filesystem::remove_all(dir / "warm-up");

    const std::string big(4 * kContentBlockBytes, 'x');  // four blocks, three pumps within
    dir.Write("a.txt", "plain");
    dir.Write("big.bin", big);
    dir.Write("c.txt", "plain");
    dir.Write("d.txt", "plain");
    window.Edit_ReplaceInFile->setText("x");
    window.Edit_WithInFile->setText("y");
    LookIn(dir.Path());
    window.SetProgressInterval(0);  // told within the file, right before its pump
    std::optional<std::map<std::string, std::string>> atStop;
    bool replaceDownAfterKey = true;
    int depthAfterClicks = 0;
    QObject::connect(&window.Runner(), &RunController::Progress, &context,
                     [&](const QString& line) {
                         if (atStop || !line.contains("rewriting big.bin")) {
                             return;
                         }
                         QTest::mouseClick(window.Button_Replace, Qt::LeftButton);
                         QTest::keyClick(&window, Qt::Key_E, Qt::AltModifier);
                         replaceDownAfterKey = window.Button_Replace->isDown();
                         depthAfterClicks = window.RunDepth();
                         QTest::mouseClick(window.Button_Stop, Qt::LeftButton);
                         atStop = Versions(dir);
                     });
    QSignalSpy runsEnded(&window.Runner(), &RunController::RunStateChanged);

    window.Button_Replace->click();
    // Whatever a run would have left waiting in the event queue comes now.
    QApplication::processEvents();
    QApplication::processEvents();

    ASSERT_TRUE(atStop.has_value()) << "the rewrite never told its progress";
    EXPECT_FALSE(replaceDownAfterKey);
    EXPECT_EQ(depthAfterClicks, 1);
    EXPECT_EQ(runsEnded.count(), 1);
    EXPECT_EQ(Versions(dir), *atStop);
    EXPECT_EQ(ReadFile(dir / "big.bin"), big);
    EXPECT_EQ(ReadFile(dir / "c.txt"), "plain");
    EXPECT_TRUE(window.StopRequested);
    EXPECT_EQ(window.RunDepth(), 0);
    EXPECT_FALSE(window.Button_Stop->isEnabled());
    EXPECT_TRUE(window.Button_Replace->isEnabled());
}

// The root question is asked inside the run: R&eplace pressed there is not held for later.
TEST_F(WindowRunTest, ReplacePressedWhileTheRootQuestionIsOpenStartsNothingAfterTheRun) {
    dir.Write("a.txt");
    window.SetCaseChoice(2);
    bool replaceEnabled = true;
    window.SetRootQuestion([&](QWidget*) {
        replaceEnabled = window.Button_Replace->isEnabled();
        LookIn(dir.Path());
        QTest::mouseClick(window.Button_Replace, Qt::LeftButton);
        window.Button_ReplaceClick();
        return false;
    });
    LookIn("/");

    window.Button_Replace->click();
    QApplication::processEvents();

    EXPECT_FALSE(replaceEnabled);
    EXPECT_THAT(dir.Tree(), ElementsAre("a.txt"));
    EXPECT_EQ(window.RunDepth(), 0);
    EXPECT_FALSE(window.Button_Stop->isEnabled());
}

TEST_F(WindowRunTest, ClosingTheWindowDuringARunWaitsForTheRunToEnd) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        dir.Write(name);
    }
    window.SetCaseChoice(2);
    LookIn(dir.Path());
    bool closed = true;
    bool visibleAfterClose = false;
    AfterPumps(&context, 2, [&] {
        closed = window.close();
        visibleAfterClose = window.isVisible();
    });

    window.Button_Replace->click();

    EXPECT_FALSE(closed);
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_THAT(dir.Tree(), ElementsAre("A.TXT", "B.TXT", "C.TXT"));  // the run went on
    EXPECT_FALSE(window.isVisible());                                 // then the window closed
}

}  // namespace
}  // namespace quendal::test
