// A tree 15 000 folders deep, with a 1 MiB stack (as a thread or another C library may give
// the program) and the 1 024 open files of a login session: the run, a run killed midway and
// the recovery of it by the next run, the listing of runs, their undos and a dry run all
// go through it, as none of them costs stack or a descriptor a level.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/cli/child_process.h"
#include "tests/cli/command.h"
#include "tests/support/temp_dir.h"

namespace quendal::test {
namespace {

using ::testing::HasSubstr;

constexpr int kLevels = 15000;
constexpr int kFileEvery = 1000;  // a file at level 0, 1 000, ..., 15 000
constexpr std::size_t kSmallStack = std::size_t{1} << 20;
constexpr std::size_t kOpenFiles = 1024;

std::string FileName(const std::string& prefix, int level) {
    return prefix + "_" + std::to_string(level) + ".txt";
}

// A chain of folders named "d" `kLevels` deep below `root`, far past what a path can name:
// made, read and removed by descriptors, each folder reached from the one above it.
class DeepChain {
  public:
    explicit DeepChain(std::string root) : m_root(std::move(root)) {
        int fd = OpenRoot();
        for (int level = 0;; ++level) {
            if (level % kFileEvery == 0) {
                WriteAt(fd, FileName("foo", level));
            }
            if (level == kLevels) {
                break;
            }
            if (mkdirat(fd, "d", 0755) != 0) {
                close(fd);
                throw std::runtime_error("mkdirat: " + std::string(std::strerror(errno)));
            }
            fd = Enter(fd);
        }
        close(fd);
    }

    // From the bottom up, each folder emptied and removed from the one above it.
    ~DeepChain() {
        int fd = OpenRoot();
        int level = 0;
        while (level < kLevels && fd >= 0) {
            const int below = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below < 0) {
                break;
            }
            close(fd);
            fd = below;
            ++level;
        }
        for (; fd >= 0 && level > 0; --level) {
            EmptyFiles(fd);
            const int above = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(fd);
            fd = above;
            if (fd >= 0) {
                (void)unlinkat(fd, "d", AT_REMOVEDIR);
            }
        }
        if (fd >= 0) {
            close(fd);
        }
    }

    DeepChain(const DeepChain&) = delete;
    DeepChain& operator=(const DeepChain&) = delete;

    // The levels (of 0, 1 000, ..., 15 000) whose file is named `prefix`_<level>.txt.
    [[nodiscard]] std::vector<int> LevelsNamed(const std::string& prefix) const {
        std::vector<int> found;
        int fd = OpenRoot();
        for (int level = 0; fd >= 0; ++level) {
            struct stat st;
            if (level % kFileEvery == 0 &&
                fstatat(fd, FileName(prefix, level).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                found.push_back(level);
            }
            if (level == kLevels) {
                break;
            }
            fd = Enter(fd);
        }
        if (fd >= 0) {
            close(fd);
        }
        return found;
    }

  private:
    [[nodiscard]] int OpenRoot() const {
        return open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    // The folder "d" of `parent`; `parent` is closed.
    static int Enter(int parent) {
        const int child = openat(parent, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(parent);
        return child;
    }

    static void WriteAt(int folder, const std::string& name) {
        const int file =
            openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (file < 0 || write(file, "alpha", 5) != 5) {
            throw std::runtime_error("cannot write " + name);
        }
        close(file);
    }

    static void EmptyFiles(int folder) {
        const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* entries = listed >= 0 ? fdopendir(listed) : nullptr;
        if (entries == nullptr) {
            return;
        }
        std::vector<std::string> names;
        while (const dirent* entry = readdir(entries)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != "d") {
                names.push_back(name);
            }
        }
        closedir(entries);
        for (const std::string& name : names) {
            (void)unlinkat(folder, name.c_str(), 0);
        }
    }

    std::string m_root;
};

std::vector<int> AllLevels() {
    std::vector<int> levels;
    for (int level = 0; level <= kLevels; level += kFileEvery) {
        levels.push_back(level);
    }
    return levels;
}

// XDG_STATE_HOME set for programs started while the object lives.
class StateFolder {
  public:
    explicit StateFolder(const std::string& path) {
        const char* old = std::getenv("XDG_STATE_HOME");
        m_old = old == nullptr ? std::nullopt : std::optional<std::string>(old);
        setenv("XDG_STATE_HOME", path.c_str(), 1);
    }
    ~StateFolder() {
        if (m_old) {
            setenv("XDG_STATE_HOME", m_old->c_str(), 1);
        } else {
            unsetenv("XDG_STATE_HOME");
        }
    }
    StateFolder(const StateFolder&) = delete;
    StateFolder& operator=(const StateFolder&) = delete;

  private:
    std::optional<std::string> m_old;
};

TEST(DeepTreeTest, RunKilledRunRecoveryUndoAndDryRunGoThroughWithASmallStack) {
    TempDir scratch;
    TempDir dir;
    TempDir state;
    const StateFolder stateFolder(state.Path());
    const DeepChain chain(dir.Path());
    ASSERT_EQ(chain.LevelsNamed("foo"), AllLevels());

    // Each step takes seconds; the limit is many times that, and a step that overruns it
    // is a hang, not a slow machine.
    CommandSetup small;
    small.outFile = scratch / "output.txt";
    small.stackBytes = kSmallStack;
    small.openFiles = kOpenFiles;
    small.limit = std::chrono::seconds(300);
    small.environment = {"QUENDAL_NO_SYNC=1"};  // what lasts is not asked here: no flushes
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), QUENDAL_BATCH_PROGRAM);
        const CommandEnd end = RunCommand(args, small);
        std::string output = ReadFile(small.outFile).value_or("");
        if (output.size() > 2000) {
            output = output.substr(0, 1000) + " ... " + output.substr(output.size() - 1000);
        }
        EXPECT_TRUE(end.inTime) << args[1] << ": still running after its limit";
        EXPECT_EQ(end.signal, 0) << args[1] << ": " << strsignal(end.signal);
        return std::make_pair(end.code, output);
    };
    const std::vector<std::string> rename = {"-l",  dir.Path(), "-s", "--replace",
                                             "foo", "--with",   "bar"};

    // A run killed midway. It reports each file it renames, with its path (up to 30 000
    // bytes this deep), and waits once the pipe to the test is full: killed after the
    // first report, it cannot have come to its end.
    {
        ChildSetup setup;
        setup.errFile = scratch / "killed.txt";
        setup.stackBytes = kSmallStack;
        std::vector<std::string> args = rename;
        args.push_back("-v");
        Child killed(args, setup);
        ASSERT_FALSE(killed.ReadSome().empty()) << ReadFile(setup.errFile).value_or("");
        killed.Signal(SIGKILL);
        EXPECT_EQ(killed.Wait(), -1);
        EXPECT_EQ(killed.TermSignal(), SIGKILL);
    }
    const std::vector<int> renamedByKilled = chain.LevelsNamed("bar");
    ASSERT_FALSE(renamedByKilled.empty());
    ASSERT_NE(renamedByKilled.size(), AllLevels().size()) << "the killed run came to its end";

    // The next run recovers the killed one first, then renames the rest.
    const auto [code, output] = run(rename);
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(chain.LevelsNamed("bar"), AllLevels());
    EXPECT_TRUE(chain.LevelsNamed("foo").empty());

    const auto [runsCode, runs] = run({"--runs"});
    EXPECT_EQ(runsCode, 0) << runs;
    EXPECT_EQ(Lines(ReadFile(small.outFile).value_or("")).size(), 2u) << runs;

    const auto [dryCode, dry] =
        run({"-l", dir.Path(), "-s", "--replace", "bar", "--with", "baz", "--dry-run"});
    EXPECT_EQ(dryCode, 0) << dry;
    EXPECT_EQ(chain.LevelsNamed("bar"), AllLevels());

    // Both runs taken back, last first.
    for (int undo = 0; undo < 2; ++undo) {
        const auto [undoCode, undone] = run({"--undo"});
        EXPECT_EQ(undoCode, 0) << undone;
        EXPECT_THAT(undone, HasSubstr("0 skipped"));
    }
    EXPECT_EQ(chain.LevelsNamed("foo"), AllLevels());
    EXPECT_TRUE(chain.LevelsNamed("bar").empty());
}

}  // namespace
}  // namespace quendal::test
