// The real program against what others do while it works: a link flipped in for a file
// between the moment the run (or its undo) reads the file and the moment it writes, another
// program's change of the same file, and an ordinary user without root's rights. A write
// acts on the entry it checked, and only while it is as read.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/child_process.h"
#include "tests/support/temp_dir.h"

namespace quendal::test {
namespace {

using ::testing::HasSubstr;

constexpr int kFiles = 6000;

void MakeFiles(const TempDir& dir, mode_t mode) {
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(100000 + i) + ".txt";
        SetMode(dir.Write(name, "x"), mode);
    }
}

// Runs quendal-batch with `args` to its end while `meanwhile` runs beside it, from the
// moment the program has started until it ends; the exit code.
int RunBeside(const TempDir& scratch, const std::vector<std::string>& args,
              const std::function<void(const std::atomic<bool>& done)>& meanwhile) {
    ChildSetup setup;
    setup.errFile = scratch / "stderr.txt";
    Child child(args, setup);
    std::atomic<bool> done{false};
    std::thread beside([&] { meanwhile(done); });
    (void)child.ReadAll();
    const int code = child.Wait();
    done = true;
    beside.join();
    return code;
}

// A user who may write in the folder flips a link to a file outside in and out of the
// place of one of the files, as fast as it can, for the whole run and the whole undo: the
// file outside is never changed (its mode, its stored word), whatever moment the flip
// meets.
TEST(CheckedWritesTest, ALinkFlippedInNeverGetsItsTargetChanged) {
    TempDir scratch;
    TempDir state;
    TempDir outside;
    TempDir dir;
    const std::string secret = outside.Write("secret", "root's");
    SetMode(secret, 0600);
    MakeFiles(dir, 0644);
    SetMode(dir.Write("zz-victim", "mine"), 06777);
    ASSERT_EQ(symlink(secret.c_str(), (dir / "zz-link").c_str()), 0);
    setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
    const auto flip = [&](const std::atomic<bool>& done) {
        while (!done) {
            (void)renameat2(AT_FDCWD, (dir / "zz-victim").c_str(), AT_FDCWD,
                            (dir / "zz-link").c_str(), RENAME_EXCHANGE);
        }
    };
    for (const char* edit : {"--set", "--clear"}) {
        SCOPED_TRACE(edit);
        const int run = RunBeside(scratch, {"-q", "-l", dir.Path(), edit, "r"}, flip);
        EXPECT_TRUE(run == 0 || run == 1) << ReadFile(scratch / "stderr.txt").value_or("");
        EXPECT_EQ(ModeOf(secret) & 07777, 0600u);
        EXPECT_EQ(StoredAttribute(secret), std::nullopt);
        const int undo = RunBeside(scratch, {"-q", "--undo"}, flip);
        EXPECT_TRUE(undo == 0 || undo == 1) << ReadFile(scratch / "stderr.txt").value_or("");
        EXPECT_EQ(ModeOf(secret) & 07777, 0600u);
        EXPECT_EQ(StoredAttribute(secret), std::nullopt);
    }
    unsetenv("XDG_STATE_HOME");
}

// Another program makes the files private while a journaled --set r works (its states are
// read ahead): the run never writes its stale state over theirs. Every file ends private,
// read-only or not. The one race left is a change that lands in the instant between the
// last look and the write (two system calls apart), which no call of the kernel closes:
// the run read ahead without looking again lost hundreds of such changes here.
TEST(CheckedWritesTest, AnotherProgramsChmodDuringARunIsNeverUndone) {
    TempDir scratch;
    TempDir state;
    TempDir dir;
    MakeFiles(dir, 0644);
    setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
    const auto makePrivate = [&](const std::atomic<bool>& /*done*/) {
        for (int i = kFiles - 1; i >= 0; --i) {
            (void)chmod((dir / ("f" + std::to_string(100000 + i) + ".txt")).c_str(), 0600);
        }
    };
    const int run = RunBeside(scratch, {"-q", "-l", dir.Path(), "--set", "r"}, makePrivate);
    EXPECT_TRUE(run == 0 || run == 1) << ReadFile(scratch / "stderr.txt").value_or("");
    std::vector<std::string> lost;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(100000 + i) + ".txt";
        const mode_t mode = ModeOf(dir / name) & 07777;
        ASSERT_TRUE(mode == 0600 || mode == 0400 || mode == 0444) << name << ": " << mode;
        if (mode == 0444) {
            lost.push_back(name);
        }
    }
    EXPECT_LE(lost.size(), 2u) << ::testing::PrintToString(lost);
    unsetenv("XDG_STATE_HOME");
}

// An ordinary user may write the stored word only while the file is writable: setting
// read-only writes the word first, clearing it the mode first, and undo likewise; each
// ends whole, and undo gives the tree back exactly.
TEST(CheckedWritesTest, AnOrdinaryUserSetsAndClearsReadOnlyWholeAndUndoesIt) {
    if (!RunningAsRoot()) {
        GTEST_SKIP() << "needs root to act as the user nobody";
    }
    TempDir scratch;
    TempDir home;
    TempDir dir;
    ASSERT_EQ(chmod(home.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chown(home.Path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(dir.Path().c_str(), 65534, 65534), 0);
    const std::string writable = dir.Write("w.txt", "w");
    const std::string readOnly = dir.Write("r.txt", "r");
    SetStoredAttribute(writable, "0x20");
    SetStoredAttribute(readOnly, "0x21");
    SetMode(writable, 0644);
    SetMode(readOnly, 0444);
    ASSERT_EQ(chown(writable.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(readOnly.c_str(), 65534, 65534), 0);
    setenv("XDG_STATE_HOME", home.Path().c_str(), 1);
    const auto asNobody = [&](const std::vector<std::string>& args) {
        ChildSetup setup;
        setup.errFile = scratch / "stderr.txt";
        setup.asNobody = true;
        Child child(args, setup);
        (void)child.ReadAll();
        return child.Wait();
    };
    struct Case {
        const char* edit;
        const char* file;
        mode_t mode;
        const char* word;
    };
    const Case cases[] = {
        {"--set", "w.txt", 0444, "0x21"},
        {"--clear", "r.txt", 0644, "0x20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " r " + c.file);
        const std::string file = dir / c.file;
        const mode_t modeBefore = ModeOf(file) & 07777;
        const std::optional<std::string> wordBefore = StoredAttribute(file);
        const int run = asNobody({"-q", "-l", dir.Path(), "-n", c.file, c.edit, "r"});
        if (run == 121 || run == 125) {
            GTEST_SKIP() << "the program cannot be started as the user nobody here";
        }
        EXPECT_EQ(run, 0) << ReadFile(scratch / "stderr.txt").value_or("");
        EXPECT_EQ(ModeOf(file) & 07777, c.mode);
        EXPECT_EQ(StoredAttribute(file), c.word);
        EXPECT_EQ(asNobody({"-q", "--undo"}), 0) << ReadFile(scratch / "stderr.txt").value_or("");
        EXPECT_EQ(ModeOf(file) & 07777, modeBefore);
        EXPECT_EQ(StoredAttribute(file), wordBefore);
    }
    unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace quendal::test
