// A folder whose listing fails midway (an I/O error of the disk) is an error, never a
// shorter folder: the run leaves that folder out, names it with the reason and exits 1; the
// runs folder and undo refuse to go on from a part of the runs. Failures are made by the
// platform's fault hook (platform/fault.h) and, where strace is installed, by the kernel's
// own getdents64 failing under it.
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "platform/errors.h"
#include "platform/fault.h"
#include "tests/cli/child_process.h"
#include "tests/cli/command.h"
#include "tests/cli/string_console.h"
#include "tests/support/temp_dir.h"

namespace quendal::test {
namespace {

using platform::FaultPoint;
using ::testing::HasSubstr;

// Enough entries that a listing takes several reads of the disk (getdents64 fills 32 KiB).
constexpr int kManyFiles = 3000;

std::string ManyName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "foo_%04d.txt", i);
    return name;
}

void WriteMany(const TempDir& dir, const std::string& folder) {
    for (int i = 0; i < kManyFiles; ++i) {
        dir.Write(folder + ManyName(i), "x");
    }
}

// How many of the many files of `folder` still have their old names.
int OldNamesIn(const TempDir& dir, const std::string& folder) {
    int old = 0;
    for (int i = 0; i < kManyFiles; ++i) {
        old += Exists(dir / (folder + ManyName(i))) ? 1 : 0;
    }
    return old;
}

// Listing reads fail from the `failAt`th on (1-based): once, or every one after it too.
long failAt = 0;
bool failing = false;
long reads = 0;
std::error_code FailListingReads(FaultPoint point) {
    if (point != FaultPoint::kListRead) {
        return {};
    }
    ++reads;
    return reads == failAt || (failing && reads > failAt) ? platform::ErrorFromErrno(EIO)
                                                          : std::error_code();
}

struct BatchEnd {
    int code = -1;
    std::string err;
};

// quendal-batch `args` in a forked copy of the test, with listing reads failing from the
// `n`th on (`persistent`: all after it too; 0: none), journaling into `state`.
BatchEnd RunWithFailingReads(const std::vector<std::string>& args, long n, bool persistent,
                             const std::string& state) {
    const Forked forked = RunForked([&] {
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        setenv("QUENDAL_NO_SYNC", "1", 1);  // what lasts is not asked here: no flushes
        failAt = n;
        failing = persistent;
        reads = 0;
        platform::SetFaultHook(&FailListingReads);
        StringConsole console;
        const int code = cli::BatchMain(args, console);
        platform::SetFaultHook(nullptr);
        return std::to_string(code) + "\n" + console.err;
    });
    const std::size_t line = forked.told.find('\n');
    if (forked.code != 0 || line == std::string::npos) {
        return {-1, "the forked run ended with " + std::to_string(forked.code)};
    }
    return {std::stoi(forked.told.substr(0, line)), forked.told.substr(line + 1)};
}

const std::vector<std::string> kRename = {"--replace", "foo", "--with", "bar"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Where the many files lie, and whether the walk goes below the start folder.
struct MidFolderCase {
    const char* name;
    const char* folder;  // "" the start folder, else "a/"
    bool journal;
};

void PrintTo(const MidFolderCase& c, std::ostream* out) {
    *out << c.name;
}

class MidFolderTest : public ::testing::TestWithParam<MidFolderCase> {};

TEST_P(MidFolderTest, TheFolderIsToldUnreadableLeftAsItIsAndTheRunExitsWithAnError) {
    const MidFolderCase& c = GetParam();
    TempDir dir;
    TempDir state;
    const std::string many = c.folder;
    WriteMany(dir, many);
    const bool walk = !many.empty();
    if (walk) {
        dir.Write("foo_top.txt", "x");
        dir.Write("b/foo_b.txt", "x");
    }
    std::vector<std::string> args = With({"-l", dir.Path()}, kRename);
    if (walk) {
        args.push_back("-s");
    }
    if (!c.journal) {
        args.push_back("--no-journal");
    }
    // The few reads of the runs folder and of the small folders come to far fewer: the
    // thousandth read is one of the many files' folder, about a third of the way in.
    const BatchEnd run = RunWithFailingReads(args, 1000, false, state.Path());
    const std::string unreadable = walk ? dir / "a" : dir.Path();
    EXPECT_EQ(run.code, cli::kExitError) << run.err;
    EXPECT_THAT(run.err,
                HasSubstr("cannot read the folder " + unreadable + ": input/output error"));
    EXPECT_EQ(OldNamesIn(dir, many), kManyFiles) << "a part of the folder was taken for it";
    if (walk) {
        // The rest of the tree is done as usual.
        EXPECT_TRUE(Exists(dir / "bar_top.txt"));
        EXPECT_TRUE(Exists(dir / "b/bar_b.txt"));
        EXPECT_THAT(run.err, HasSubstr("2 files processed, 2 renamed"));
    }
    if (c.journal && walk) {
        // What the run did is undone as usual.
        const BatchEnd undo = RunWithFailingReads({"--undo"}, 0, false, state.Path());
        EXPECT_EQ(undo.code, cli::kExitDone) << undo.err;
        EXPECT_TRUE(Exists(dir / "foo_top.txt"));
        EXPECT_TRUE(Exists(dir / "b/foo_b.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Listings, MidFolderTest,
                         ::testing::Values(MidFolderCase{"StartFolder", "", true},
                                           MidFolderCase{"StartFolderNoJournal", "", false},
                                           MidFolderCase{"Subfolder", "a/", true},
                                           MidFolderCase{"SubfolderNoJournal", "a/", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The runs folder cannot be listed (every read from its second on fails): a part of the
// runs is never taken for all of them.
struct RunsFolderCase {
    const char* name;
    std::vector<std::string> args;  // besides the start folder, where a run needs one
    bool needsFolder;
};

void PrintTo(const RunsFolderCase& c, std::ostream* out) {
    *out << c.name;
}

class RunsFolderTest : public ::testing::TestWithParam<RunsFolderCase> {};

TEST_P(RunsFolderTest, ThatCannotBeListedIsAnErrorAndChangesNothing) {
    const RunsFolderCase& c = GetParam();
    TempDir dir;
    TempDir state;
    dir.Write("foo.txt", "x");
    // A run kept, which the undo would take back.
    const BatchEnd first =
        RunWithFailingReads(With({"-l", dir.Path()}, kRename), 0, false, state.Path());
    ASSERT_EQ(first.code, cli::kExitDone) << first.err;
    ASSERT_TRUE(Exists(dir / "bar.txt"));
    dir.Write("foo_2.txt", "x");

    std::vector<std::string> args = c.args;
    if (c.needsFolder) {
        args = With({"-l", dir.Path()}, args);
    }
    const BatchEnd run = RunWithFailingReads(args, 2, true, state.Path());
    EXPECT_EQ(run.code, cli::kExitError) << run.err;
    EXPECT_THAT(run.err, HasSubstr(state / "quendal/runs"));
    EXPECT_THAT(run.err, HasSubstr("input/output error"));
    EXPECT_TRUE(Exists(dir / "bar.txt"));
    EXPECT_TRUE(Exists(dir / "foo_2.txt"));
}

INSTANTIATE_TEST_SUITE_P(Commands, RunsFolderTest,
                         ::testing::Values(RunsFolderCase{"Run", kRename, true},
                                           RunsFolderCase{"Runs", {"--runs"}, false},
                                           RunsFolderCase{"Undo", {"--undo"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The kernel itself fails the listing: strace makes the second getdents64 of the program,
// in the middle of the start folder's (the first, without a journal), fail with EIO.
TEST(RealListingFailureTest, AGetdentsErrorMidFolderIsToldAndNothingIsRenamed) {
    if (!HasProgram("strace")) {
        GTEST_SKIP() << "strace is not installed: the kernel's own failure cannot be made";
    }
    TempDir scratch;
    TempDir dir;
    if (RunCommand({"strace", "-o", "/dev/null", "true"}, {}).code != 0) {
        GTEST_SKIP() << "strace cannot trace here (ptrace is not allowed)";
    }
    WriteMany(dir, "");
    CommandSetup setup;
    setup.outFile = scratch / "output.txt";
    setup.limit = std::chrono::seconds(120);
    // LeakSanitizer cannot work under ptrace: in a sanitizer build it would end the traced
    // program at its exit, whatever the program did.
    setup.environment = {"QUENDAL_NO_SYNC=1", "ASAN_OPTIONS=detect_leaks=0"};
    const CommandEnd run = RunCommand(
        With({"strace", "-f", "-o", "/dev/null", "-e", "inject=getdents64:error=EIO:when=2",
              QUENDAL_BATCH_PROGRAM, "--no-journal", "-l", dir.Path()},
             kRename),
        setup);
    const std::string output = ReadFile(setup.outFile).value_or("");
    ASSERT_TRUE(run.inTime) << output;
    EXPECT_EQ(run.code, cli::kExitError) << output;
    EXPECT_THAT(output, HasSubstr("cannot read the folder " + dir.Path() + ": input/output error"));
    EXPECT_EQ(OldNamesIn(dir, ""), kManyFiles);

    // The same folder read whole: every file is renamed.
    const CommandEnd whole =
        RunCommand(With({QUENDAL_BATCH_PROGRAM, "--no-journal", "-l", dir.Path()}, kRename), setup);
    EXPECT_EQ(whole.code, cli::kExitDone) << ReadFile(setup.outFile).value_or("");
    EXPECT_EQ(OldNamesIn(dir, ""), 0);
}

}  // namespace
}  // namespace quendal::test
