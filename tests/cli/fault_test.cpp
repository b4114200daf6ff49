// The real program against a tree that changes under it, other processes beside it, a kill
// in the middle of a run, and the limits of names, paths and masks. Whatever happens, no
// file may be lost, half written or left with a temporary file beside it, and no file
// outside the tree may be touched.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/child_process.h"
#include "tests/cli/tree_snapshot.h"
#include "tests/support/temp_dir.h"

namespace quendal::test {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Far more than any of these runs needs (the longest rewrites 64 MiB, in about a second),
// even under the sanitizers with other builds on every core; a run still going then hangs.
constexpr auto kRunLimit = 300s;

// Long names make the report lines long, so that the program fills its output pipe (and
// then waits for the test to read) early in a run of many files.
std::string SlowName(const std::string& prefix, int i) {
    return prefix + "_a_name_long_enough_to_fill_the_output_pipe_early_" +
           std::to_string(10000 + i) + ".txt";
}

void WriteSlowFiles(const TempDir& dir, const std::string& folder, const std::string& prefix,
                    int count, const std::string& contents) {
    for (int i = 0; i < count; ++i) {
        dir.Write(folder + SlowName(prefix, i), contents);
    }
}

// How a run ended that the test bounded in time.
struct Ended {
    bool inTime;
    int code;    // -1 when a signal ended it
    int signal;  // 0 when it exited
    std::string out;
};

// Reads the run's output to its end and waits for it, at most `limit` in all; a run that
// has not ended then is killed and reported as not in time.
Ended FinishWithin(Child& child, std::chrono::milliseconds limit = kRunLimit) {
    const auto started = std::chrono::steady_clock::now();
    const std::optional<std::string> out = child.ReadAllWithin(limit);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    const std::optional<int> code = out ? child.WaitWithin(limit - spent) : std::optional<int>();
    if (!code) {
        child.Signal(SIGKILL);
        (void)child.Wait();
        return {false, -1, child.TermSignal(), out.value_or("")};
    }
    return {true, *code, child.TermSignal(), out.value_or("")};
}

std::set<std::string> TreeSet(const TempDir& dir) {
    const std::vector<std::string> tree = dir.Tree();
    return {tree.begin(), tree.end()};
}

std::string ReplaceAll(std::string text, const std::string& search, const std::string& with) {
    for (std::size_t at = text.find(search); at != std::string::npos;
         at = text.find(search, at + with.size())) {
        text.replace(at, search.size(), with);
    }
    return text;
}

// Text of `size` bytes with "alpha beta" every hundred bytes or so, at irregular places.
std::string TextWithOccurrences(std::size_t size, unsigned seed) {
    std::string text;
    text.reserve(size + 128);
    unsigned state = seed * 2654435761u + 1;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text += "alpha beta ";
        text.append(40 + (state >> 16) % 90, static_cast<char>('a' + (state >> 8) % 20));
        text += '\n';
    }
    text.resize(size);
    return text;
}

// --- A folder swapped for a link while the walk works elsewhere -------------------------

struct SwapCase {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const SwapCase& c, std::ostream* out) {
    *out << c.name;
}

class SwappedFolderTest : public ::testing::TestWithParam<SwapCase> {};

TEST_P(SwappedFolderTest, TheWalkNeverEntersALinkThatReplacedAListedFolder) {
    constexpr int kSlowFiles = 3000;
    TempDir scratch;
    TempDir dir;
    TempDir outside;
    WriteSlowFiles(dir, "a/", "foo", kSlowFiles, "alpha");
    dir.Write("b/foo_b.txt", "alpha");
    outside.Write("foo_outside.txt", "alpha");
    outside.Write("deeper/foo_inner.txt", "alpha");
    const TreeSnapshot outsideBefore = SnapshotTree(outside.Path());

    std::vector<std::string> args = {"-l", dir.Path(), "-s", "-v"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    Child child(args, scratch / "stderr.txt");
    // The walk listed the start folder's subfolders ("a", "b") before entering "a", and it
    // now waits on its full output pipe among the files of "a".
    ASSERT_FALSE(child.ReadSome().empty());
    ASSERT_EQ(rename((dir / "b").c_str(), (dir / "b.moved").c_str()), 0);
    ASSERT_EQ(symlink(outside.Path().c_str(), (dir / "b").c_str()), 0);

    const Ended run = FinishWithin(child);
    ASSERT_TRUE(run.inTime);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(SnapshotTree(outside.Path()), outsideBefore);
    EXPECT_THAT(ReadFile(scratch / "stderr.txt").value_or(""),
                HasSubstr(std::to_string(kSlowFiles) + " files processed, "));
}

INSTANTIATE_TEST_SUITE_P(
    ContentsAndNames, SwappedFolderTest,
    ::testing::Values(SwapCase{"Contents",
                               {"--replace-in-file", "alpha", "--with-in-file", "omega"}},
                      SwapCase{"Names", {"--replace", "foo", "--with", "bar"}}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

// --- A listed file swapped for a special file ---------------------------------------------

struct SpecialCase {
    const char* name;
    std::function<int(const std::string& path)> swapIn;  // 0 or -1 with errno
    std::function<bool(const std::string& path)> stillThere;
    // A link that replaced a listed file is never followed; the run may pass it over or
    // refuse it as a file it cannot open. A special file is passed over.
    bool mayBeRefused;
};

void PrintTo(const SpecialCase& c, std::ostream* out) {
    *out << c.name;
}

class SwappedSpecialFileTest : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(SwappedSpecialFileTest, IsLeftAloneAndTheRunGoesOn) {
    constexpr int kSlowFiles = 3000;
    TempDir scratch;
    TempDir dir;
    WriteSlowFiles(dir, "", "a", kSlowFiles, "alpha");
    const std::string last = dir.Write("z_last.txt", "alpha");

    Child child({"-l", dir.Path(), "-v", "--replace-in-file", "alpha", "--with-in-file", "omega"},
                scratch / "stderr.txt");
    // Listed and waiting among the first files on its full output pipe.
    ASSERT_FALSE(child.ReadSome().empty());
    ASSERT_EQ(unlink(last.c_str()), 0);
    ASSERT_EQ(GetParam().swapIn(last), 0) << strerror(errno);

    const Ended run = FinishWithin(child);
    ASSERT_TRUE(run.inTime) << "the run hung on " << GetParam().name;
    EXPECT_EQ(run.signal, 0);
    const std::string err = ReadFile(scratch / "stderr.txt").value_or("");
    if (GetParam().mayBeRefused && run.code == 1) {
        EXPECT_THAT(err, HasSubstr("cannot replace text in " + last + ": "));
    } else {
        EXPECT_EQ(run.code, 0) << err;
    }
    EXPECT_TRUE(GetParam().stillThere(last));
    EXPECT_EQ(ReadFile(dir / SlowName("a", kSlowFiles - 1)), "omega");
    EXPECT_EQ(TreeSet(dir).size(), static_cast<std::size_t>(kSlowFiles) + 1);
}

bool IsFifo(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool IsLinkToDevZero(const std::string& path) {
    char target[64] = {};
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    return length > 0 && std::string(target) == "/dev/zero";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SwappedSpecialFileTest,
    ::testing::Values(
        SpecialCase{"Fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0644); }, IsFifo,
                    false},
        SpecialCase{"LinkToDevZero",
                    [](const std::string& p) { return symlink("/dev/zero", p.c_str()); },
                    IsLinkToDevZero, true}),
    [](const ::testing::TestParamInfo<SpecialCase>& info) { return std::string(info.param.name); });

// --- Two runs in one folder at the same time -----------------------------------------------

// A large file made of one block repeated. The first run replaces "alpha", the second
// "beta", each with a word of the same length, so the file can be checked block by block
// against each whole version: the old one, either run's alone, or both runs' one after
// the other.
class LargeFile {
  public:
    static constexpr std::size_t kBlock = 1 << 20;
    static constexpr int kBlocks = 64;

    LargeFile() {
        const std::string old = TextWithOccurrences(kBlock, 7);
        const std::string first = ReplaceAll(old, "alpha", "omega");
        m_versions = {{"old", old},
                      {"first", first},
                      {"second", ReplaceAll(old, "beta", "zeta")},
                      {"both", ReplaceAll(first, "beta", "zeta")}};
    }

    void WriteTo(const std::string& path) const {
        const std::string& old = m_versions.front().second;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < kBlocks; ++i) {
            ASSERT_EQ(write(fd, old.data(), old.size()), static_cast<ssize_t>(old.size()));
        }
        ASSERT_EQ(close(fd), 0);
    }

    // The name of the version the file holds in full, or what is wrong with it.
    [[nodiscard]] std::string WhichVersion(const std::string& path) const {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return "missing";
        }
        std::unique_ptr<char[]> buffer(new char[kBlock]);
        const std::size_t none = m_versions.size();
        std::size_t version = none;
        std::string verdict;
        for (int i = 0; i < kBlocks && verdict.empty(); ++i) {
            const ssize_t got = pread(fd, buffer.get(), kBlock, static_cast<off_t>(i) * kBlock);
            if (got != static_cast<ssize_t>(kBlock)) {
                verdict = "short: block " + std::to_string(i) + " holds " + std::to_string(got);
                break;
            }
            const std::string_view block(buffer.get(), kBlock);
            if (version == none) {
                for (version = 0; version < none && m_versions[version].second != block;
                     ++version) {
                }
            }
            if (version == none || m_versions[version].second != block) {
                verdict = "mixed: block " + std::to_string(i) + " is no version's";
            }
        }
        char extra;
        if (verdict.empty() && pread(fd, &extra, 1, static_cast<off_t>(kBlocks) * kBlock) != 0) {
            verdict = "longer than it was";
        }
        close(fd);
        return verdict.empty() ? m_versions[version].first : verdict;
    }

  private:
    std::vector<std::pair<std::string, std::string>> m_versions;
};

// Bytes the process has read so far, or nullopt when that cannot be told.
std::optional<std::uint64_t> BytesRead(pid_t pid) {
    const std::optional<std::string> io = ReadFile("/proc/" + std::to_string(pid) + "/io");
    const std::size_t at = io ? io->find("rchar: ") : std::string::npos;
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::stoull(io->substr(at + 7));
}

// Stops `run` (SIGSTOP) once it has read `bytes`: in the middle of whichever file it reads
// then. False when the run ended first, or its progress cannot be told.
bool PauseAfterReading(Child& run, std::uint64_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    while (run.Running() && std::chrono::steady_clock::now() < deadline) {
        const std::optional<std::uint64_t> read = BytesRead(run.Pid());
        if (!read) {
            return false;
        }
        if (*read >= bytes) {
            run.Signal(SIGSTOP);
            return run.Running();
        }
        std::this_thread::sleep_for(200us);
    }
    return false;
}

// The second run starts while the first is stopped in the middle of its rewrite (as a slow
// disk or a busy machine may hold it): the second must neither take the first's temporary
// file for a file of the folder nor move anything over it, and the first must not put
// anything but its own complete copy in the file's place.
TEST(ConcurrentRunsTest, ALargeFileEndsWholeInOneVersionWithItsModeAndNoTemporaryFile) {
    TempDir scratch;
    TempDir dir;
    const LargeFile large;
    const std::string big = dir / "big.txt";
    int paused = 0;
    for (const double fraction : {0.1, 0.3, 0.6}) {
        SCOPED_TRACE("first run stopped after reading " + std::to_string(fraction));
        large.WriteTo(big);
        SetMode(big, 0640);
        Child first({"-l", dir.Path(), "--replace-in-file", "alpha", "--with-in-file", "omega"},
                    scratch / "first.txt");
        const auto total = static_cast<double>(LargeFile::kBlock * LargeFile::kBlocks);
        paused += PauseAfterReading(first, static_cast<std::uint64_t>(fraction * total)) ? 1 : 0;
        Child second({"-l", dir.Path(), "--replace-in-file", "beta", "--with-in-file", "zeta"},
                     scratch / "second.txt");
        // The second run may wait for the first; a few seconds show what it does alone.
        (void)second.WaitWithin(5s);

        first.Signal(SIGCONT);
        for (Child* child : {&first, &second}) {
            const Ended run = FinishWithin(*child);
            ASSERT_TRUE(run.inTime);
            EXPECT_EQ(run.signal, 0);
        }
        EXPECT_THAT(large.WhichVersion(big), ::testing::AnyOf("old", "first", "second", "both"))
            << "first run: " << ReadFile(scratch / "first.txt").value_or("")
            << "second run: " << ReadFile(scratch / "second.txt").value_or("");
        EXPECT_EQ(ModeOf(big), 0640u) << std::oct << ModeOf(big);
        EXPECT_EQ(TreeSet(dir), std::set<std::string>{"big.txt"});
    }
    EXPECT_GT(paused, 0) << "the first run always ended before it could be stopped";
}

// --- A file another process holds open ---------------------------------------------------

// Why write leases cannot be had in `folder`, or nullopt when they can. The probe file is
// fresh and open once, as a lease needs.
std::optional<std::string> NoLeaseReason(const std::string& folder) {
    const std::string probe = folder + "/lease-probe";
    const int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return "cannot create " + probe + ": " + strerror(errno);
    }
    const int rc = fcntl(fd, F_SETLEASE, F_WRLCK);
    const int error = errno;
    if (rc == 0) {
        (void)fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    close(fd);
    unlink(probe.c_str());
    if (rc != 0) {
        return std::string("this file system gives no write lease (") + strerror(error) +
               "), so a file open elsewhere cannot be told apart";
    }
    return std::nullopt;
}

struct HolderCase {
    const char* name;
    int flags;
};

void PrintTo(const HolderCase& c, std::ostream* out) {
    *out << c.name;
}

class HeldOpenTest : public ::testing::TestWithParam<HolderCase> {};

TEST_P(HeldOpenTest, IsNotRewrittenAndTheHoldersLaterWritesAreKept) {
    TempDir scratch;
    TempDir dir;
    if (const std::optional<std::string> reason = NoLeaseReason(dir.Path())) {
        GTEST_SKIP() << *reason;
    }
    const std::string log = dir.Write("app.log", "alpha started\n");
    const ino_t inode = InodeOf(log);
    const int holder = open(log.c_str(), GetParam().flags | O_CLOEXEC);
    ASSERT_GE(holder, 0);

    const Finished run = RunProgram(
        scratch, {"-l", dir.Path(), "--replace-in-file", "alpha", "--with-in-file", "omega"});
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(run.err, HasSubstr("cannot replace text in " + log +
                                   ": another program has the file open or permission is denied"));
    EXPECT_EQ(ReadFile(log), "alpha started\n");
    EXPECT_EQ(InodeOf(log), inode);
    EXPECT_EQ(TreeSet(dir), std::set<std::string>{"app.log"});

    if (GetParam().flags & O_APPEND) {
        const std::string later = "alpha still running\n";
        EXPECT_EQ(write(holder, later.data(), later.size()), static_cast<ssize_t>(later.size()));
        EXPECT_EQ(ReadFile(log), "alpha started\n" + later);
    }
    close(holder);
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldOpenTest,
                         ::testing::Values(HolderCase{"Appending", O_WRONLY | O_APPEND},
                                           HolderCase{"Reading", O_RDONLY}),
                         [](const ::testing::TestParamInfo<HolderCase>& info) {
                             return std::string(info.param.name);
                         });

// --- kill -9 in the middle of a content run ----------------------------------------------

ChildSetup QuietSetup(const TempDir& scratch) {
    ChildSetup setup;
    setup.errFile = scratch / "stderr.txt";
    setup.outFile = scratch / "stdout.txt";
    return setup;
}

// Each run is killed at a different point, in the middle of reading one of the files (it
// is stopped there first, so the kill cannot miss the rewrite for the gaps between files).
TEST(KillTest, AKilledContentRunLeavesEveryFileWholeAndNoTemporaryFile) {
    constexpr int kFiles = 8;
    constexpr std::size_t kFileSize = 4 << 20;
    TempDir scratch;
    TempDir dir;
    // Two versions of every file; each run turns one into the other, so whatever a killed
    // run has done, every file must hold one of the two. Their hashes are kept, not the
    // text.
    const std::hash<std::string> hash;
    std::vector<std::size_t> alpha, omega;
    std::set<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "file_" + std::to_string(1000 + i) + ".txt";
        const std::string text = TextWithOccurrences(kFileSize, static_cast<unsigned>(i));
        alpha.push_back(hash(text));
        omega.push_back(hash(ReplaceAll(text, "alpha", "omega")));
        dir.Write(name, text);
        names.insert(name);
    }

    int killedMidRun = 0;
    const double killPoints[] = {0.04, 0.17, 0.29, 0.42, 0.54, 0.67, 0.79, 0.92};
    for (std::size_t round = 0; round < std::size(killPoints); ++round) {
        SCOPED_TRACE("killed after reading " + std::to_string(killPoints[round]) + " of it all");
        const bool forward = round % 2 == 0;
        Child child({"-q", "-l", dir.Path(), "--replace-in-file", forward ? "alpha" : "omega",
                     "--with-in-file", forward ? "omega" : "alpha"},
                    QuietSetup(scratch));
        const auto point = static_cast<std::uint64_t>(killPoints[round] * kFiles * kFileSize);
        killedMidRun += PauseAfterReading(child, point) ? 1 : 0;
        child.Signal(SIGKILL);
        (void)child.Wait();

        EXPECT_EQ(TreeSet(dir), names);
        for (int i = 0; i < kFiles; ++i) {
            const std::string path = dir / ("file_" + std::to_string(1000 + i) + ".txt");
            const std::string now = ReadFile(path).value_or("");
            EXPECT_TRUE(hash(now) == alpha[i] || hash(now) == omega[i])
                << path << " holds neither version (" << now.size() << " bytes)";
        }
    }
    EXPECT_GT(killedMidRun, 0) << "every run ended before its kill; the test proved nothing";
}

// --- Limits: long names, deep trees, long masks --------------------------------------------

struct LongNameCase {
    const char* name;
    std::string fileName;   // 255 bytes
    std::string neighbour;  // a file already beside it ("" for none), never touched
};

TEST(LimitsTest, AFileWithA255ByteNameIsRewritten) {
    const std::string xs(251, 'x');
    const LongNameCase cases[] = {
        {"no extension", std::string(255, 'n'), ""},
        {"short extension", std::string(253, 'c') + ".c", ""},
        {"temporary name taken", xs + ".txt", xs + ".$$$"},
    };
    for (const LongNameCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.fileName.size(), 255u);
        TempDir scratch;
        TempDir dir;
        const std::string path = dir.Write(c.fileName, "alpha and alpha");
        const std::string after = dir.Write("z_after.txt", "alpha");
        std::set<std::string> expected = {c.fileName, "z_after.txt"};
        if (!c.neighbour.empty()) {
            dir.Write(c.neighbour, "beside it");
            expected.insert(c.neighbour);
        }
        const Finished run = RunProgram(
            scratch, {"-l", dir.Path(), "--replace-in-file", "alpha", "--with-in-file", "omega"});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(ReadFile(path), "omega and omega");
        EXPECT_EQ(ReadFile(after), "omega");
        if (!c.neighbour.empty()) {
            EXPECT_EQ(ReadFile(dir / c.neighbour), "beside it");
        }
        EXPECT_EQ(TreeSet(dir), expected);
        EXPECT_THAT(run.err, HasSubstr("contents changed"));
    }
}

// A chain of folders too deep for one path, made and read relative to each other's
// descriptors; removed again (a path-based removal cannot reach its bottom).
class DeepChain {
  public:
    static constexpr int kLevels = 30;
    static constexpr std::size_t kNameLength = 200;  // 30 x 201 bytes: a 6 030-byte path

    explicit DeepChain(const std::string& root) : m_root(root) {
        int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < kLevels && fd >= 0; ++level) {
            if (mkdirat(fd, FolderName().c_str(), 0755) != 0) {
                close(fd);
                throw std::runtime_error("mkdirat: " + std::string(strerror(errno)));
            }
            fd = Enter(fd);
        }
        if (fd >= 0) {
            close(fd);
        }
    }

    ~DeepChain() {
        const int fd = open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            RemoveBelow(fd, FolderName());
            close(fd);
        }
    }

    DeepChain(const DeepChain&) = delete;
    DeepChain& operator=(const DeepChain&) = delete;

    [[nodiscard]] static std::string FolderName() { return std::string(kNameLength, 'd'); }

    // Writes `name` holding `contents` in the folder `level` levels down (0: the root).
    void Write(int level, const std::string& name, const std::string& contents) const {
        const int fd = Descend(level);
        const int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        close(fd);
        if (file < 0 || write(file, contents.data(), contents.size()) !=
                            static_cast<ssize_t>(contents.size())) {
            throw std::runtime_error("cannot write " + name);
        }
        close(file);
    }

    // The contents of `name` `level` levels down, or nullopt when there is no such file.
    [[nodiscard]] std::optional<std::string> Read(int level, const std::string& name) const {
        const int fd = Descend(level);
        const int file = openat(fd, name.c_str(), O_RDONLY | O_CLOEXEC);
        close(fd);
        if (file < 0) {
            return std::nullopt;
        }
        std::string contents(4096, '\0');
        const ssize_t got = read(file, contents.data(), contents.size());
        close(file);
        contents.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return contents;
    }

  private:
    static int Enter(int parent) {
        const int child =
            openat(parent, FolderName().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(parent);
        return child;
    }

    [[nodiscard]] int Descend(int level) const {
        int fd = open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < level && fd >= 0; ++i) {
            fd = Enter(fd);
        }
        if (fd < 0) {
            throw std::runtime_error("cannot descend " + std::to_string(level) + " levels");
        }
        return fd;
    }

    // Removes the entry `name` of the folder `parent`, with everything in it.
    static void RemoveBelow(int parent, const std::string& name) {
        const int fd =
            openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            (void)unlinkat(parent, name.c_str(), 0);
            return;
        }
        DIR* folder = fdopendir(fd);
        std::vector<std::string> entries;
        for (dirent* entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
            const std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..") {
                entries.push_back(entryName);
            }
        }
        for (const std::string& entry : entries) {
            RemoveBelow(dirfd(folder), entry);
        }
        closedir(folder);
        (void)unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }

    std::string m_root;
};

TEST(LimitsTest, FilesDeeperThanAPathCanReachAreProcessedAndCounted) {
    TempDir scratch;
    TempDir dir;
    const DeepChain chain(dir.Path());
    const int levels[] = {0, DeepChain::kLevels / 2, DeepChain::kLevels};
    for (const int level : levels) {
        chain.Write(level, "foo_" + std::to_string(level) + ".txt", "alpha");
    }

    const Finished run =
        RunProgram(scratch, {"-l", dir.Path(), "-s", "--replace", "foo", "--with", "bar",
                             "--replace-in-file", "alpha", "--with-in-file", "omega"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("3 files processed, 3 renamed, 3 contents changed, 0 "
                                   "attribute words changed, 0 errors"));
    for (const int level : levels) {
        SCOPED_TRACE("level " + std::to_string(level));
        EXPECT_EQ(chain.Read(level, "foo_" + std::to_string(level) + ".txt"), std::nullopt);
        EXPECT_EQ(chain.Read(level, "bar_" + std::to_string(level) + ".txt"), "omega");
    }
}

// A matcher that recurses once per mask character needs stack in proportion to the mask.
// An optimised build fits 120 000 levels into the usual 8 MiB, so the runs also get a
// 2 MiB stack: ample for everything else the program does, too small for such recursion.
TEST(LimitsTest, AVeryLongMaskEndsTheRunCleanly) {
    const std::string masks[] = {
        std::string(120000, '?'),
        std::string(120000, '*'),
        [] {
            std::string mask;
            for (int i = 0; i < 60000; ++i) {
                mask += "*?";
            }
            return mask;
        }(),
    };
    const std::size_t stacks[] = {0, 2 << 20};
    for (const std::string& mask : masks) {
        for (const std::size_t stack : stacks) {
            SCOPED_TRACE(mask.substr(0, 4) + "... (" + std::to_string(mask.size()) +
                         " bytes), stack " + (stack ? std::to_string(stack) : "as given"));
            TempDir scratch;
            TempDir dir;
            dir.Write("foo.txt", "alpha");
            dir.Write("foo_long_name_without_dot", "alpha");
            ChildSetup setup;
            setup.errFile = scratch / "stderr.txt";
            setup.stackBytes = stack;
            Child child({"-l", dir.Path(), "-n", mask, "--replace", "foo", "--with", "bar"}, setup);
            const Ended run = FinishWithin(child);
            ASSERT_TRUE(run.inTime);
            EXPECT_EQ(run.signal, 0) << strsignal(run.signal);
            EXPECT_THAT(run.code, ::testing::AnyOf(0, 2))
                << ReadFile(scratch / "stderr.txt").value_or("");
        }
    }
}

}  // namespace
}  // namespace quendal::test
