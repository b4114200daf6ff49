// The subfolder walk and the content step, through the whole run on real trees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/errors.h"
#include "platform/fs.h"
#include "run/run.h"
#include "tests/support/run_fixture.h"
#include "tests/support/temp_dir.h"
#include "text/text.h"

namespace quendal {
namespace {

using test::FakeWindow;
using test::ReadFile;
using test::TempDir;
using ::testing::ElementsAre;

class WalkTest : public test::RunFixture {
  protected:
    void SetUp() override {
        // The base sets the start folder; without this call lookIn would stay empty, which the run
        // treats as the root.
        RunFixture::SetUp();
        window.includeSubfolders = true;
    }
};

TEST_F(WalkTest, PreOrderDepthFirstSiblingsInListingOrder) {
    // Written out of order on purpose, so the expected order can only come from the walk: a
    // folder's own files first, then each subfolder with all that lies below it before the next
    // sibling.
    for (const char* file : {"f", "a/f", "a/b/f", "a/b/c/f", "z/f", "a/y/f"})
        dir.Write(file);
    const std::string before = platform::CurrentDirectory();
    RunReplace(window, window);
    EXPECT_THAT(Processed(), ElementsAre("f", "a/f", "a/b/f", "a/b/c/f", "a/y/f", "z/f"));
    // The start folder is not announced on entry. It appears once, at the end, when WalkFinished
    // puts it back in the field.
    EXPECT_THAT(window.shownFolders, ElementsAre(dir / "a", dir / "a/b", dir / "a/b/c", dir / "a/y",
                                                 dir / "z", dir.Path()));
    EXPECT_EQ(window.lookIn, dir.Path());
    EXPECT_EQ(platform::CurrentDirectory(), before);  // only the window moves it
    EXPECT_FALSE(window.stopEnabled);
}

TEST_F(WalkTest, HiddenFoldersAreEnteredAndTheMaskIsForFilesOnly) {
    dir.Write(".git/config.txt");
    dir.Write("notes.md/inner.txt");
    dir.Write("notes.md/skip.md");
    window.mask = "*.txt";
    window.caseChoice = kCaseUpper;
    RunReplace(window, window);
    // notes.md fails the mask as a name but is entered all the same, and neither folder is put in
    // upper case: the case choice, like the mask, applies to files.
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{".git/", ".git/CONFIG.TXT", "notes.md/",
                                                    "notes.md/INNER.TXT", "notes.md/skip.md"}));
}

TEST_F(WalkTest, FolderWithoutMatchingFilesIsPassedWithoutPumpingButEntered) {
    dir.MakeDir("empty/sub");
    dir.Write("empty/sub/f");
    std::vector<std::string> shownAtPump;
    // FolderEntered writes the current folder into lookIn, so reading it at each pump tells which
    // folder the run was in.
    window.onPump = [&](int) { shownAtPump.push_back(window.lookIn); };
    RunReplace(window, window);
    // Start folder after listing; then only empty/sub, after listing and after its file.
    EXPECT_THAT(shownAtPump, ElementsAre(dir.Path(), dir / "empty/sub", dir / "empty/sub"));
    EXPECT_THAT(Processed(), ElementsAre("empty/sub/f"));
}

TEST_F(WalkTest, StopDuringTheWalkStillVisitsEveryFolderButChangesNothing) {
    for (const char* file : {"a/1", "a/2", "b/1", "b/c/1"})
        dir.Write(file);
    window.caseChoice = kCaseUpper;
    // One processed file means a/1 has just been finished, so the stop comes while a/2 is still
    // waiting in the same folder.
    window.onPump = [this](int) {
        if (window.processed.size() == 1)
            window.StopRequested = true;
    };
    RunReplace(window, window);
    // The stop shows here: a/2 and the files under b are never reported, although the walk still
    // enters b and b/c and then returns to the start folder.
    EXPECT_THAT(Processed(), ElementsAre("a/1"));
    EXPECT_THAT(window.shownFolders, ElementsAre(dir / "a", dir / "b", dir / "b/c", dir.Path()));
    EXPECT_EQ(dir.Tree(),
              (std::vector<std::string>{"a/", "a/1", "a/2", "b/", "b/1", "b/c/", "b/c/1"}));
}

TEST_F(WalkTest, TrailingSeparatorGivesSinglePaths) {
    dir.Write("x/f");
    window.lookIn = dir.Path() + "/";
    RunReplace(window, window);
    // Subfolder paths are joined without doubling the separator, while the start folder comes back
    // exactly as it was typed.
    EXPECT_THAT(window.shownFolders, ElementsAre(dir / "x", dir.Path() + "/"));
    // Processed cuts off the folder's length plus one character, so a doubled separator would show
    // up as "/x/f".
    EXPECT_THAT(Processed(), ElementsAre("x/f"));
}

TEST_F(WalkTest, MissingStartFolderIsToldAndChangesNothing) {
    dir.Write("x/f");
    dir.Write("y/f");
    const std::string before = platform::CurrentDirectory();
    window.lookIn = dir / "missing";
    window.caseChoice = kCaseUpper;
    // A start folder that cannot be read is reported through FolderUnreadable and is not an error,
    // so the run still ends as done.
    EXPECT_EQ(RunReplace(window, window), RunEnd::kDone);
    EXPECT_THAT(window.unreadable, ElementsAre(dir / "missing"));
    EXPECT_TRUE(window.shownFolders.empty());  // the folders beside it are not walked
    EXPECT_TRUE(window.processed.empty());
    EXPECT_EQ(platform::CurrentDirectory(), before);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"x/", "x/f", "y/", "y/f"}));
}

TEST_F(WalkTest, LinksToFoldersAreNotFollowed) {
    dir.Write("a/f");
    // Seen from a, ".." is the test folder itself, so following this link would go round in
    // circles; following the next one would leave the test folder for the whole file system.
    ASSERT_EQ(symlink("..", (dir / "a/loop").c_str()), 0);
    ASSERT_EQ(symlink("/", (dir / "root").c_str()), 0);
    window.caseChoice = kCaseUpper;
    RunReplace(window, window);
    // The links are not handled as files either. FileDone reports the path after the rename, hence
    // the capital F.
    EXPECT_THAT(Processed(), ElementsAre("a/F"));
    EXPECT_THAT(window.shownFolders, ElementsAre(dir / "a", dir.Path()));
}

// A folder's subfolders are read with its files; one that comes or goes before its files
// are done is walked as it is then.
TEST_F(WalkTest, SubfoldersThatComeOrGoWhileAFolderIsWorkedOnAreWalkedAsTheyAreThen) {
    dir.Write("a/f");
    dir.Write("a/gone/f");
    dir.Write("a/stays/f");
    window.onPump = [this](int) {
        // The first pump in a comes after its listing and before a/f is done, so the change falls
        // between the two. The check for a/new makes it happen only once.
        if (window.lookIn == dir / "a" && !test::Exists(dir / "a/new")) {
            dir.Write("a/new/f");
            // The file has to go first, since rmdir removes only empty folders.
            ASSERT_EQ(unlink((dir / "a/gone/f").c_str()), 0);
            ASSERT_EQ(rmdir((dir / "a/gone").c_str()), 0);
        }
    };
    RunReplace(window, window);
    EXPECT_THAT(Processed(), ElementsAre("a/f", "a/new/f", "a/stays/f"));
    // A subfolder that vanished in the meantime is left out silently and not reported as
    // unreadable.
    EXPECT_THAT(window.unreadable, ElementsAre());
}

TEST_F(WalkTest, ContentTextsAreReadAgainForEachLevel) {
    dir.Write("top.txt", "old");
    dir.Write("a/mid.txt", "old");
    window.contentSearch = "old";
    window.contentReplacement = "first";
    // The text changes once top.txt is done, so the start folder has used "first" and the
    // subfolder, entered later, picks up "second".
    window.onPump = [this](int) {
        if (!window.processed.empty())
            window.contentReplacement = "second";
    };
    RunReplace(window, window);
    EXPECT_EQ(ReadFile(dir / "top.txt"), "first");
    EXPECT_EQ(ReadFile(dir / "a/mid.txt"), "second");
}

TEST_F(WalkTest, AFailureLeavesTheLookInFieldWhereItHappened) {
    dir.Write("a/1x");
    dir.Write("a/1y");
    dir.Write("b/2x");
    window.nameSearch = "x";
    window.nameReplacement = "y";
    EXPECT_EQ(RunReplace(window, window), RunEnd::kFailed);
    // A failed run does not reach WalkFinished, which would have put the start folder back.
    EXPECT_EQ(window.lookIn, dir / "a");
    EXPECT_TRUE(test::Exists(dir / "b/2x"));
}

TEST_F(WalkTest, DeepTreesDoNotExhaustTheStack) {
    // Each level adds two bytes, so the relative path is 3599 long, which leaves room for the
    // temporary folder's path and the file name.
    constexpr int kDepth = 1800;  // close to what a 4096-byte path allows
    std::string relative;
    for (int i = 0; i < kDepth; ++i) {
        relative += relative.empty() ? "d" : "/d";
        ASSERT_EQ(mkdir((dir / relative).c_str(), 0755), 0) << i;
    }
    dir.Write(relative + "/bottom");
    window.caseChoice = kCaseUpper;
    RunReplace(window, window);
    EXPECT_TRUE(test::Exists(dir / (relative + "/BOTTOM")));
    ASSERT_EQ(unlink((dir / (relative + "/BOTTOM")).c_str()), 0);
    // Removes the chain from the bottom up, one "/d" at a time. The last level is a bare "d" of
    // length 1, which goes straight to empty and ends the loop.
    for (; !relative.empty(); relative.resize(relative.size() < 2 ? 0 : relative.size() - 2)) {
        ASSERT_EQ(rmdir((dir / relative).c_str()), 0);
    }
}

// The content step inside the pipeline.
TEST_F(WalkTest, ContentStepRunsAfterClearAndBeforeTheRename) {
    const std::string file = dir.Write("ro.txt", "old text");
    test::SetMode(file, 0444);
    window.includeSubfolders = false;
    // Content case sensitivity is off by default, so "OLD" finds "old".
    window.contentSearch = "OLD";
    window.contentReplacement = "new";
    window.nameSearch = ".txt";
    window.nameReplacement = ".md";
    window.boxes.readOnlyClear = true;  // so the content can be rewritten
    window.boxes.readOnlySet = false;
    RunReplace(window, window);
    EXPECT_EQ(ReadFile(dir / "ro.md"), "new text");
    // Nothing sets the bit again, so the file stays writable under its new name. The contents
    // check above would already have failed if it were missing.
    EXPECT_FALSE(*platform::ReadAttributes(dir / "ro.md") & platform::kAttrReadOnly);
}

TEST_F(WalkTest, ReadOnlyFileWithoutClearEndsTheRunWithCannotOpen) {
    const std::string file = dir.Write("a.txt", "old");
    dir.Write("b.txt", "old");
    test::SetMode(file, 0444);
    window.includeSubfolders = false;
    window.contentSearch = "old";
    window.contentReplacement = "new";
    window.contentCaseSensitive = true;
    EXPECT_EQ(RunReplace(window, window), RunEnd::kFailed);
    EXPECT_EQ(window.lastError, "Cannot open file " + file);
    EXPECT_EQ(ReadFile(file), "old");
    EXPECT_EQ(ReadFile(dir / "b.txt"), "old");
    // The failed rewrite leaves no extra file in the folder.
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// A long file pumps between its blocks; a stop there leaves it as it was, with nothing
// beside it, and the run ends as stopped.
TEST_F(WalkTest, AStopBetweenTheBlocksOfALongFileLeavesItAsItWas) {
    // 5 MiB, enough for at least two pumps between blocks before the file is finished.
    const std::string text(std::size_t{5} << 20, 'a');
    const std::string file = dir.Write("long.txt", text);
    window.includeSubfolders = false;
    window.contentSearch = "a";
    window.contentReplacement = "b";
    window.onPump = [this](int pump) {
        if (pump == 3) {  // 1: after listing, 2 and 3: between the first blocks
            window.StopRequested = true;
        }
    };
    EXPECT_EQ(RunReplace(window, window), RunEnd::kStopped);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
    EXPECT_TRUE(ReadFile(file) == text);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"long.txt"}));
    // A file given up halfway is not reported as done.
    EXPECT_TRUE(window.processed.empty());
}

}  // namespace
}  // namespace quendal
