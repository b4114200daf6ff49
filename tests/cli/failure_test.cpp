// Runs of quendal-batch that meet failures: how they are worded, whether the run goes on
// (--keep-going), what is left out (--exclude), and the exit status.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/batch.h"
#include "cli/failure_words.h"
#include "platform/errors.h"
#include "platform/fs.h"
#include "tests/cli/string_console.h"
#include "tests/support/temp_dir.h"

namespace quendal::cli {
namespace {

using test::ReadFile;
using test::StringConsole;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and an
// empty console. Run calls the program's entry point inside the test process, which is why
// process-wide state such as the current directory has to be put back afterwards.
class FailureTest : public ::testing::Test {
  protected:
    FailureTest() : m_previousDirectory(platform::CurrentDirectory()) {}
    // A destructor's body runs before the members are destroyed, so the process is back in its
    // earlier directory before dir goes away.
    ~FailureTest() override { (void)platform::SetCurrentDirectory(m_previousDirectory); }

    // Runs the program on the test's folder with `args`.
    int Run(std::vector<std::string> args) {
        // The folder goes in front of the options, so tests pass options only and compare against
        // paths built with dir / name.
        args.insert(args.begin(), dir.Path());
        return BatchMain(args, console);
    }

    TempDir dir;
    // Holds what the run wrote, apart for out and err. Tests that compare the whole text rely on
    // calling Run only once.
    StringConsole console;

  private:
    std::string m_previousDirectory;
};

// Sets or clears the immutable flag, which refuses every change to a file, even root's;
// false where the file system or the process's rights do not allow it.
bool SetImmutable(const std::string& path, bool on) {
    // Read-only access is enough for the flag calls and is needed for clearing: an immutable file
    // cannot be opened for writing, even by root. O_NONBLOCK keeps the open from waiting.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // The flags are written back as one word, so the value just read is the base; starting
        // from 0 would drop the file's other flags.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

TEST(FailureWordsTest, LinesKeepWordedErrorsAndQuoteTheRest) {
    using platform::Errc;
    // An error that already has its wording passes through unchanged: neither its path nor the
    // reason of its code is added.
    EXPECT_EQ(FailureLine(WordedError("cannot rename a to b: file exists", "/d/a",
                                      make_error_code(Errc::kAlreadyExists))),
              "cannot rename a to b: file exists");
    // The run's own errors: the path and the reason of the code.
    EXPECT_EQ(FailureLine(IoError(Errc::kPathNotFound, "/d/x y")), "'/d/x y': invalid file name");
    // No code: the message, with its control bytes escaped.
    EXPECT_EQ(FailureLine(RunError("odd\x1b[2J", "/d/a\n")), "'/d/a'$'\\n': odd\\e[2J");
    // With an empty path there is no quoted prefix and no colon, just the message.
    EXPECT_EQ(FailureLine(RunError("Disk full", "")), "Disk full");
}

TEST_F(FailureTest, ARenameOntoAnExistingFileIsWordedWithBothNamesAndItsReason) {
    dir.Write("1x", "first");
    dir.Write("1y", "second");
    // 2y is free, so this rename would succeed; 2x keeping its name shows that the run stopped at
    // 1x.
    dir.Write("2x", "third");
    EXPECT_EQ(Run({"--replace", "x", "--with", "y"}), kExitError);
    // The whole text is compared, so a second message would fail the test. The file that failed is
    // counted under errors and not as processed.
    EXPECT_EQ(console.err, "quendal-batch: cannot rename " + (dir / "1x") + " to " + (dir / "1y") +
                               ": another file has this name\n"
                               "0 files processed, 0 renamed, 0 contents changed, 0 attribute "
                               "words changed, 1 errors\n");
    // Without --keep-going the first error ends the run.
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"1x", "1y", "2x"}));
}

TEST_F(FailureTest, KeepGoingSkipsEveryFailingFileAndExitsWithOne) {
    dir.Write("1x", "first");
    dir.Write("1y", "second");
    dir.Write("2x", "draft");
    dir.Write("3x", "draft");
    // 3y is free, yet the file stays 3x: once its content step has failed, its rename is not
    // tried.
    test::SetMode(dir / "3x", 0444);  // read-only: its content step fails, even for root
    dir.Write("sub/4x", "draft");
    dir.Write("sub/4y", "taken");
    dir.Write("sub/5x", "draft");
    // Seven files meet this run. 1x, 3x and sub/4x fail, which leaves 4 processed: 1y, 2x, sub/4y
    // and sub/5x. Only 2x and sub/5x are renamed. Contents change in 2x, sub/4x and sub/5x, so
    // sub/4x counts as a content change although its rename fails.
    EXPECT_EQ(Run({"-s", "--replace", "x", "--with", "y", "--replace-in-file", "draft",
                   "--with-in-file", "final", "--keep-going"}),
              kExitError);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"1x", "1y", "2y", "3x", "sub/", "sub/4x",
                                                    "sub/4y", "sub/5y"}));
    EXPECT_EQ(ReadFile(dir / "1x"), "first");  // a failing file is left as it was
    EXPECT_EQ(ReadFile(dir / "2y"), "final");
    EXPECT_EQ(ReadFile(dir / "3x"), "draft");
    EXPECT_EQ(ReadFile(dir / "sub/4x"), "final");  // its content step came before the rename
    EXPECT_EQ(ReadFile(dir / "sub/5y"), "final");
    EXPECT_THAT(console.err, HasSubstr("quendal-batch: cannot rename " + (dir / "1x") + " to " +
                                       (dir / "1y") + ": another file has this name\n"));
    EXPECT_THAT(console.err, HasSubstr("quendal-batch: cannot replace text in " + (dir / "3x") +
                                       ": the file is read-only\n"));
    EXPECT_THAT(console.err, HasSubstr("quendal-batch: cannot rename " + (dir / "sub/4x") + " to " +
                                       (dir / "sub/4y") + ": another file has this name\n"));
    // A failing file is not counted as processed.
    EXPECT_THAT(console.err, HasSubstr("4 files processed, 2 renamed, 3 contents changed, 0 "
                                       "attribute words changed, 3 errors\n"));
}

TEST_F(FailureTest, KeepGoingWithoutFailuresExitsWithZero) {
    dir.Write("a.txt");
    // The short form -k is used here; with no error to skip, it must not alter the exit status.
    EXPECT_EQ(Run({"--case", "upper", "-k"}), kExitDone);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"A.TXT"}));
}

TEST_F(FailureTest, AFailedAttributeWriteGoesOnButExitsWithOne) {
    dir.Write("a.txt");
    dir.Write("b.txt");
    if (!SetImmutable(dir / "a.txt", true)) {
        GTEST_SKIP() << "cannot make a file immutable here (needs CAP_LINUX_IMMUTABLE)";
    }
    // No --keep-going here: a failed attribute write does not end the run as a failed rename does.
    // The status is only stored, so that the flag can be cleared before any check.
    const int code = Run({"--set", "h"});
    // Must come before the other checks: while the flag is set, the file cannot be deleted, so the
    // temporary folder could not be removed.
    ASSERT_TRUE(SetImmutable(dir / "a.txt", false));
    EXPECT_EQ(code, kExitError);
    EXPECT_THAT(console.err,
                HasSubstr("quendal-batch: cannot change the attributes of " + (dir / "a.txt")));
    // Unlike a file whose rename fails, a.txt still counts as processed: 2 processed, 1 word
    // changed (b.txt), 1 error.
    EXPECT_THAT(console.err, HasSubstr("2 files processed, 0 renamed, 0 contents changed, 1 "
                                       "attribute words changed, 1 errors\n"));
    // The bit that --set h sets. A failed read becomes 0 and so fails the check.
    EXPECT_EQ(platform::ReadAttributes(dir / "b.txt").value_or(0) & 0x02, 0x02);
}

TEST_F(FailureTest, ExcludedFoldersAreNotEnteredAndExcludedFilesNotChanged) {
    dir.Write(".git/config", "x");
    dir.Write(".git/objects/ab", "x");
    // Begins with .git but is not excluded by it: a pattern has to match the whole name, so this
    // file is renamed.
    dir.Write(".gitignore", "x");
    dir.Write("build/out.txt", "x");
    dir.Write("src/build/deep.txt", "x");
    dir.Write("src/main.c", "x");
    dir.Write("src/trace.LOG", "x");
    dir.Write("notes.txt", "x");
    // Patterns ignore case, so BUILD covers build and *.log covers trace.LOG. They are held
    // against names at every depth, which also leaves out src/build.
    EXPECT_EQ(Run({"-s", "--case", "upper", "--exclude", ".git", "--exclude", "BUILD", "--exclude",
                   "*.log", "-v"}),
              kExitDone);
    // The folder src keeps its name although it is entered: --case upper renames files only.
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{
                              ".GITIGNORE", ".git/", ".git/config", ".git/objects/",
                              ".git/objects/ab", "NOTES.TXT", "build/", "build/out.txt", "src/",
                              "src/MAIN.C", "src/build/", "src/build/deep.txt", "src/trace.LOG"}));
    // The slash matters: the output may name .gitignore, which contains .git but not .git/.
    EXPECT_THAT(console.out, Not(HasSubstr(".git/")));
}

TEST_F(FailureTest, ExcludeAppliesToADryRunToo) {
    dir.Write(".git/config");
    dir.Write("a.txt");
    EXPECT_EQ(Run({"-s", "--case", "upper", "--exclude", ".git", "--dry-run"}), kExitDone);
    // Comparing the whole output also proves that .git/config is not listed.
    EXPECT_EQ(console.out, "rename " + (dir / "a.txt") + " -> " + (dir / "A.TXT") + "\n");
}

}  // namespace
}  // namespace quendal::cli
