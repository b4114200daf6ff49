// Where a run stops: links that lead out of the start folder, one file reached under two
// names, another user's file whose owner a copy cannot keep, and runs that end on their own
// failures, which must leave every later file exactly as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/batch.h"
#include "tests/cli/child_process.h"
#include "tests/cli/string_console.h"
#include "tests/support/temp_dir.h"

namespace quendal::cli {
namespace {

using test::ReadFile;
using test::StoredAttribute;
using test::StringConsole;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

class BoundaryTest : public ::testing::Test {
  protected:
    // Runs the program with `args` (the folder among them), with a console of its own.
    int Run(const std::vector<std::string>& args) {
        console = StringConsole();
        return BatchMain(args, console);
    }

    void Link(const std::string& target, const std::string& relative) {
        const std::size_t slash = relative.rfind('/');
        if (slash != std::string::npos) {
            dir.MakeDir(relative.substr(0, slash));
        }
        ASSERT_EQ(symlink(target.c_str(), (dir / relative).c_str()), 0) << relative;
    }

    TempDir dir;
    StringConsole console;
};

struct Version {
    std::string contents;
    mode_t mode;
    std::optional<std::string> word;
    friend bool operator==(const Version&, const Version&) = default;
};

Version VersionOf(const std::string& path) {
    return {ReadFile(path).value_or("(unreadable)"), test::ModeOf(path), StoredAttribute(path)};
}

TEST_F(BoundaryTest, ALinkWhoseTargetLiesOutsideIsRenamedButItsTargetIsLeftAlone) {
    // Root running in a folder another user controls: the links were planted there.
    dir.Write("outside/secret", "secret\n");
    test::SetMode(dir / "outside/secret", 0400);
    dir.Write("outside/deep/key", "secret\n");
    dir.Write("tree/plain.txt", "secret\n");
    Link("../outside/secret", "tree/up.lnk");
    Link(dir / "outside/deep/key", "tree/absolute.lnk");
    Link("../../tree/../outside/deep/key", "tree/sub/winding.lnk");
    const Version secret = VersionOf(dir / "outside/secret");
    const Version key = VersionOf(dir / "outside/deep/key");

    const std::vector<std::vector<std::string>> runs = {
        {"--set", "rs", "--replace-in-file", "secret", "--with-in-file", "PWNED"},
        {"--clear", "r", "--replace", "lnk", "--with", "link"},
    };
    for (const std::vector<std::string>& settings : runs) {
        std::vector<std::string> args = {"-s", "-k", dir / "tree"};
        args.insert(args.end(), settings.begin(), settings.end());
        EXPECT_EQ(Run(args), kExitDone) << console.err;
        EXPECT_EQ(VersionOf(dir / "outside/secret"), secret);
        EXPECT_EQ(VersionOf(dir / "outside/deep/key"), key);
        EXPECT_THAT(console.err, HasSubstr(dir / "tree/up.lnk: link left alone: its target "
                                                 "lies outside the folder"));
        EXPECT_THAT(console.err, HasSubstr("3 links left alone"));
    }
    // The links themselves were renamed, and are links still.
    struct stat st;
    ASSERT_EQ(lstat((dir / "tree/up.link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(dir / "tree/plain.txt"), "PWNED\n");  // the tree's own file was changed
}

TEST_F(BoundaryTest, AFileReachedThroughALinkAndDirectlyIsRewrittenOnce) {
    // The link is met before its target (another folder first, or earlier in one folder).
    dir.Write("q/b/t", "x a x\n");
    Link("../b/t", "q/a/l");
    dir.Write("same/t", "x a x\n");
    Link("t", "same/0-first");
    for (const char* folder : {"q", "same"}) {
        EXPECT_EQ(Run({"-s", dir / folder, "--replace-in-file", "a", "--with-in-file", "ab",
                       "--in-file-case-sensitive"}),
                  kExitDone)
            << console.err;
    }
    EXPECT_EQ(ReadFile(dir / "q/b/t"), "x ab x\n");
    EXPECT_EQ(ReadFile(dir / "same/t"), "x ab x\n");

    // A file the mask does not list is changed through the first link that leads to it.
    dir.Write("masked/data.txt", "x a x\n");
    Link("data.txt", "masked/one.lnk");
    Link("./data.txt", "masked/two.lnk");
    EXPECT_EQ(Run({dir / "masked", "-n", "*.lnk", "--replace-in-file", "a", "--with-in-file", "ab",
                   "--in-file-case-sensitive", "--set", "r"}),
              kExitDone)
        << console.err;
    EXPECT_EQ(ReadFile(dir / "masked/data.txt"), "x ab x\n");
    EXPECT_EQ(test::ModeOf(dir / "masked/data.txt") & 0222, 0u);
    struct stat st;
    ASSERT_EQ(lstat((dir / "q/a/l").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));  // a link stays a link
}

TEST_F(BoundaryTest, TwoNamesOfOneFileEachGetANewFileAndTheRunGoesOn) {
    dir.Write("h/a", "the\n");
    ASSERT_EQ(link((dir / "h/a").c_str(), (dir / "h/b").c_str()), 0);
    dir.Write("h/c", "the\n");
    EXPECT_EQ(Run({dir / "h", "--replace-in-file", "the", "--with-in-file", "X", "-k"}), kExitDone)
        << console.err;
    for (const char* name : {"h/a", "h/b", "h/c"}) {
        EXPECT_EQ(ReadFile(dir / name), "X\n") << name;
    }
    // As `sed -i` leaves them: each name its own file now.
    EXPECT_NE(test::InodeOf(dir / "h/a"), test::InodeOf(dir / "h/b"));
    EXPECT_THAT(console.err, HasSubstr("3 contents changed"));
}

TEST_F(BoundaryTest, FilesAfterTheOneThatEndsTheRunStayAsTheyWereByteForByte) {
    // The rename of " b.txt" fails (b.txt exists) after its rewrite waited for its group
    // while b.txt and c.txt went through their Clear step.
    dir.Write(" b.txt", "xx FOO yy");
    dir.Write("b.txt", "");
    dir.Write("c.txt", "z");
    test::SetStoredAttribute(dir / "c.txt", "0x20");
    const Version b = VersionOf(dir / "b.txt");
    const Version c = VersionOf(dir / "c.txt");
    EXPECT_EQ(
        Run({dir.Path(), "--replace", " ", "--with", "", "--clear", "a", "--set", "s",
             "--replace-in-file", "FOO", "--with-in-file", "", "--in-file-case-sensitive", "-v"}),
        kExitError);
    EXPECT_THAT(console.err, HasSubstr("another file has this name"));
    EXPECT_THAT(console.err, Not(HasSubstr("c.txt")));
    EXPECT_EQ(VersionOf(dir / "b.txt"), b);  // no word, as before: not an explicit 0x20
    EXPECT_EQ(VersionOf(dir / "c.txt"), c);
    EXPECT_EQ(ReadFile(dir / " b.txt"), "xx  yy");  // the failing file's own rewrite stands
    EXPECT_EQ(StoredAttribute(dir / " b.txt"), std::nullopt);  // its Clear step is put back

    // The journal lists what happened: one rewrite and the failing file's word written and
    // put back, no rename, nothing of the later files; undo takes it back whole.
    EXPECT_EQ(Run({"--runs"}), kExitDone);
    EXPECT_THAT(console.out, HasSubstr("0 renamed, 1 rewritten, 2 attribute words"));
    EXPECT_EQ(Run({"--undo"}), kExitDone) << console.err;
    EXPECT_EQ(ReadFile(dir / " b.txt"), "xx FOO yy");
    EXPECT_EQ(VersionOf(dir / "b.txt"), b);
    EXPECT_EQ(VersionOf(dir / "c.txt"), c);
}

TEST_F(BoundaryTest, ANewNameThatIsInvalidEndsTheRunWithTheFileAsItWas) {
    // The Clear step's write was held back when the error unwound the run.
    dir.Write("D/a.txt", "a");
    dir.Write("D/b.txt", "b");
    EXPECT_EQ(Run({dir / "D", "-n", "*.txt", "--replace", "a.txt", "--with", "", "--clear", "a"}),
              kExitError);
    EXPECT_THAT(console.err, HasSubstr("invalid file name"));
    EXPECT_EQ(StoredAttribute(dir / "D/a.txt"), std::nullopt);
    EXPECT_EQ(StoredAttribute(dir / "D/b.txt"), std::nullopt);  // never reached
}

TEST_F(BoundaryTest, ARewriteWhoseCopyCannotKeepTheOwnerLeavesTheFile) {
    if (!test::RunningAsRoot()) {
        GTEST_SKIP() << "needs root, to give a file to another user than the one who runs";
    }
    // A user rewrites root's world-writable file in a shared folder: no lease can be had
    // (not the owner), and the copy would be the user's.
    test::SetMode(dir.Path(), 0777);
    dir.Write("shared/log.txt", "entry one\n");
    test::SetMode(dir / "shared", 0777);
    test::SetMode(dir / "shared/log.txt", 0666);
    const Version before = VersionOf(dir / "shared/log.txt");
    test::ChildSetup setup;
    setup.errFile = dir / "err.txt";
    setup.asNobody = true;
    test::Child child(
        {dir / "shared", "--no-journal", "--replace-in-file", "one", "--with-in-file", "two"},
        setup);
    const int code = child.Wait();
    ASSERT_NE(code, 125) << "cannot run as nobody";
    EXPECT_EQ(code, kExitError);
    EXPECT_THAT(ReadFile(dir / "err.txt").value_or(""), HasSubstr("cannot keep its owner"));
    EXPECT_EQ(VersionOf(dir / "shared/log.txt"), before);
    struct stat st;
    ASSERT_EQ(stat((dir / "shared/log.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"err.txt", "shared/", "shared/log.txt"}));
}

}  // namespace
}  // namespace quendal::cli
