// The real program in a process of its own: exit codes, Ctrl+C and the other stop signals,
// and no terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/cli/child_process.h"
#include "tests/support/temp_dir.h"

namespace quendal::test {
namespace {

using ::testing::HasSubstr;

TEST(ProcessTest, VersionAndUsageErrors) {
    TempDir scratch;
    const Finished version = RunProgram(scratch, {"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("quendal-batch ") + QUENDAL_PROJECT_VERSION + "\n");

    const Finished usage = RunProgram(scratch, {"--case", "sideways"});
    EXPECT_EQ(usage.code, 2);
    EXPECT_EQ(usage.out, "");
    EXPECT_THAT(usage.err, HasSubstr("quendal-batch: unknown case mode 'sideways'"));
}

TEST(ProcessTest, AnErrorExitsWithOneAndShowsTheMessageWithThePath) {
    TempDir scratch;
    TempDir dir;
    dir.Write("1x", "first");
    dir.Write("1y", "second");
    const Finished run = RunProgram(scratch, {"-l", dir.Path(), "--replace", "x", "--with", "y"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(Lines(run.err).at(0), "quendal-batch: cannot rename " + (dir / "1x") + " to " +
                                        (dir / "1y") + ": another file has this name");
    EXPECT_EQ(ReadFile(dir / "1x"), "first");
}

TEST(ProcessTest, AStartFolderThatCannotBeReadIsAnErrorWithItsReason) {
    TempDir scratch;
    TempDir dir;
    dir.Write("locked/a.txt");
    SetMode(dir.Path(), 0755);
    SetMode(dir / "locked", 0);
    ChildSetup setup;
    setup.errFile = scratch / "stderr.txt";
    setup.asNobody = true;
    // nobody cannot write the tests' state folder, which would refuse the journal first.
    Child child({dir / "locked", "--case", "upper", "--no-journal"}, setup);
    (void)child.ReadAll();
    const int code = child.Wait();
    SetMode(dir / "locked", 0755);
    if (code == 121 || code == 125) {
        GTEST_SKIP() << "the program cannot be started as the user nobody here";
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(Lines(ReadFile(scratch / "stderr.txt").value_or("")).at(0),
              "quendal-batch: cannot read the folder " + (dir / "locked") + ": permission denied");
    EXPECT_TRUE(Exists(dir / "locked/a.txt"));
}

TEST(ProcessTest, RootWarningWithoutATerminalIsRefused) {
    TempDir scratch;
    // Whatever the start folder is called, the root is the root; the mask matches nothing,
    // so even a broken refusal could not change anything.
    const std::vector<std::string> cases[] = {
        {"-l", "/", "-n", "quendal-test-no-such-file-*", "--set", "h", "-v"},
        {"-l", "/tmp/..", "-n", "quendal-test-no-such-file-*", "--set", "h", "-v"},
    };
    for (const auto& args : cases) {
        const Finished run = RunProgram(scratch, args);
        EXPECT_EQ(run.code, 3) << args[1];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "quendal-batch: the start folder is the root \"/\": refused, nothing was "
                  "changed (--yes answers Yes)\n");
    }
    // The default start folder is the current directory.
    const Finished fromRoot =
        RunProgram(scratch, {"-n", "quendal-test-no-such-file-*", "--clear", "a"}, "/");
    EXPECT_EQ(fromRoot.code, 3);
}

// A pseudo-terminal for standard input, so that the program asks its question there.
class Terminal {
  public:
    Terminal() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master >= 0 &&
            (grantpt(m_master) != 0 || unlockpt(m_master) != 0 || !InputUsable())) {
            close(m_master);
            m_master = -1;
        }
    }
    ~Terminal() {
        if (m_master >= 0) {
            close(m_master);
        }
    }
    [[nodiscard]] bool IsOpen() const { return m_master >= 0; }
    [[nodiscard]] std::string InputPath() const { return ptsname(m_master); }
    void Type(const std::string& text) const {
        EXPECT_EQ(write(m_master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

  private:
    // The other end can be opened and is a terminal.
    [[nodiscard]] bool InputUsable() const {
        const int fd = open(ptsname(m_master), O_RDONLY | O_NOCTTY);
        const bool usable = fd >= 0 && isatty(fd);
        if (fd >= 0) {
            close(fd);
        }
        return usable;
    }

    int m_master = -1;
};

TEST(ProcessTest, RootWarningOnATerminalAsksAndTakesTheAnswer) {
    const std::vector<std::string> args = {"-l", "/", "-n", "quendal-test-no-such-file-*"};
    struct Case {
        const char* typed;  // nullptr: Ctrl+C instead of an answer
        int code;
    };
    for (const Case& c : {Case{"y\n", 0}, Case{"no\n", 3}, Case{"\n", 3}, Case{nullptr, 130}}) {
        Terminal terminal;
        if (!terminal.IsOpen()) {
            GTEST_SKIP() << "no pseudo-terminal here";
        }
        TempDir scratch;
        const std::string errFile = scratch / "stderr.txt";
        Child child(args, errFile, "", terminal.InputPath());
        ASSERT_TRUE(WaitForText(errFile, "Do you wish to continue? [y/N] "));
        if (c.typed != nullptr) {
            terminal.Type(c.typed);
        } else {
            child.Signal(SIGINT);
        }
        (void)child.ReadAll();
        EXPECT_EQ(child.Wait(), c.code) << (c.typed ? c.typed : "Ctrl+C");
    }
}

// A stop signal while the program is in the middle of a long run. The test reads nothing
// more until it has signalled, so the program blocks on its full output pipe long before it
// could finish: the signal always comes in the middle of the run. SIGTERM and SIGHUP (the
// terminal went away) stop the run as Ctrl+C does; the exit code tells which one it was.
struct StopSignal {
    int signal;
    int times;
    int exitCode;
};

void PrintTo(const StopSignal& s, std::ostream* out) {
    *out << strsignal(s.signal) << " x" << s.times;
}

class InterruptTest : public ::testing::TestWithParam<StopSignal> {};

TEST_P(InterruptTest, StopsBetweenFilesWithNothingHalfDone) {
    const StopSignal stop = GetParam();
    constexpr int kFiles = 3000;
    TempDir scratch;
    TempDir dir;
    for (int i = 0; i < kFiles; ++i) {
        dir.Write("item_" + std::to_string(10000 + i) + ".txt", "one two one");
    }
    Child child({"-l", dir.Path(), "--replace", "item", "--with", "done", "--replace-in-file",
                 "one", "--with-in-file", "1", "-v"},
                scratch / "stderr.txt");
    std::string out = child.ReadSome();
    ASSERT_FALSE(out.empty());
    for (int i = 0; i < stop.times; ++i) {
        child.Signal(stop.signal);
    }
    out += child.ReadAll();
    EXPECT_EQ(child.Wait(), stop.exitCode);
    const std::string err = ReadFile(scratch / "stderr.txt").value_or("");

    // Every file is either untouched or done in full (contents replaced and renamed), and
    // the done ones are exactly those the output names, each with both of its lines.
    std::set<std::string> contentLines, renameLines;
    for (const std::string& line : Lines(out)) {
        if (line.rfind("contents ", 0) == 0) {
            contentLines.insert(line);
        } else if (line.rfind("rename ", 0) == 0) {
            renameLines.insert(line);
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    int done = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string number = std::to_string(10000 + i);
        const std::string before = dir / ("item_" + number + ".txt");
        const std::string after = dir / ("done_" + number + ".txt");
        if (Exists(after)) {
            ++done;
            EXPECT_FALSE(Exists(before)) << before;
            EXPECT_EQ(ReadFile(after), "1 two 1") << after;
            EXPECT_EQ(contentLines.count("contents " + before + " 2 replacements"), 1u) << before;
            EXPECT_EQ(renameLines.count("rename " + before + " -> " + after), 1u) << before;
        } else {
            EXPECT_EQ(ReadFile(before), "one two one") << before;
        }
    }
    EXPECT_GT(done, 0);
    EXPECT_LT(done, kFiles);
    EXPECT_EQ(contentLines.size(), static_cast<std::size_t>(done));
    EXPECT_EQ(renameLines.size(), static_cast<std::size_t>(done));
    EXPECT_EQ(dir.Tree().size(), static_cast<std::size_t>(kFiles));  // no temporary file left
    EXPECT_THAT(err, HasSubstr("stopped: " + std::to_string(done) + " files processed, " +
                               std::to_string(done) + " renamed, " + std::to_string(done) +
                               " contents changed"));
}

// Ctrl+C while a regular expression backtracks at every place of a file (273 KB of lines of
// a's searched for (a+)+b, which took minutes): the search asks whether to stop as it goes,
// so the file is left as it was and the run stops without finishing it. The signal is sent
// as soon as the program holds the file open; the search would end by itself only after a
// second of processor time.
TEST(ProcessTest, CtrlCStopsALongSearchInsideTheFile) {
    TempDir scratch;
    TempDir dir;
    std::string text;
    while (text.size() < 273'000) {
        text += std::string(16, 'a') + '\n';
    }
    dir.Write("a.txt", text);
    dir.Write("b.txt", text);
    Child child({"-l", dir.Path(), "--in-file-regex", "--replace-in-file", "(a+)+b",
                 "--with-in-file", "x", "--no-journal"},
                scratch / "stderr.txt");
    ASSERT_TRUE(WaitForOpenFile(child.Pid(), dir / "a.txt"));
    child.Signal(SIGINT);
    (void)child.ReadAll();
    const std::optional<int> code = child.WaitWithin(std::chrono::minutes(2));
    ASSERT_TRUE(code.has_value()) << "still running two minutes after Ctrl+C";
    EXPECT_EQ(*code, 130);
    EXPECT_EQ(ReadFile(scratch / "stderr.txt").value_or(""),
              "stopped: 0 files processed, 0 renamed, 0 contents changed, 0 attribute words "
              "changed, 0 errors\n");
    EXPECT_EQ(ReadFile(dir / "a.txt"), text);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         ::testing::Values(StopSignal{SIGINT, 1, 130}, StopSignal{SIGINT, 2, 130},
                                           StopSignal{SIGTERM, 1, 143}, StopSignal{SIGHUP, 1, 129}),
                         [](const ::testing::TestParamInfo<StopSignal>& info) {
                             return std::string(sigabbrev_np(info.param.signal)) + "x" +
                                    std::to_string(info.param.times);
                         });

}  // namespace
}  // namespace quendal::test
