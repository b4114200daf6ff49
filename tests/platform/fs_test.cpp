// File operations with the Windows semantics the program keeps, on real files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace quendal::platform {
namespace {

using test::Exists;
using test::ReadFile;
using test::SetMode;
using test::TempDir;

// Keeps the order of the entries, so comparing names checks the listing's order too.
std::vector<std::string> Names(const std::vector<DirEntry>& entries) {
    std::vector<std::string> names;
    for (const DirEntry& e : entries)
        names.push_back(e.name);
    return names;
}

// The entries of `path` that Folder::List finds, or a failed test.
std::vector<DirEntry> SearchDirectory(const std::string& path, std::string_view mask,
                                      std::uint16_t filter, bool foldersOnly = false) {
    // EXPECT is used because an ASSERT macro returns without a value, which a function returning a
    // vector cannot do. After a failure the caller goes on with an empty list.
    Result<Folder> folder = Folder::Open(path);
    EXPECT_TRUE(folder.ok()) << path;
    if (!folder) {
        return {};
    }
    Result<std::vector<DirEntry>> entries = folder->List(mask, filter, foldersOnly);
    EXPECT_TRUE(entries.ok()) << path;
    return entries.ok() ? *entries : std::vector<DirEntry>();
}

TEST(SearchDirectoryTest, StableOrderOnlyFilesAndFolders) {
    TempDir dir;
    dir.Write("b.txt");
    // This name and the next differ only in case, so the test needs a case-sensitive file system
    // to get two files.
    dir.Write("A.txt");
    dir.Write("a.TXT");
    dir.Write(".hidden");
    dir.MakeDir("Folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("b.txt", (dir / "link-to-file").c_str()), 0);
    ASSERT_EQ(symlink("Folder", (dir / "link-to-folder").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);

    const std::vector<DirEntry> all = SearchDirectory(dir.Path(), "*", 0x3F);
    // Case is ignored in the order, with "A.txt" ahead of "a.TXT", and the folder is sorted among
    // the files. The FIFO, the link to a folder and the dangling link are left out.
    EXPECT_EQ(Names(all), (std::vector<std::string>{".hidden", "A.txt", "a.TXT", "b.txt", "Folder",
                                                    "link-to-file"}));
    // The indexes follow the order just checked: 3 is b.txt, 4 is Folder, 5 is link-to-file. A new
    // entry above shifts them.
    EXPECT_EQ(all[4].attributes & kAttrDirectory, kAttrDirectory);
    EXPECT_TRUE(all[5].link);  // a link to a file counts as the file, and says so
    EXPECT_FALSE(all[3].link);

    // With the same mask and filter, the link to a folder still does not count as a folder.
    const std::vector<DirEntry> folders = SearchDirectory(dir.Path(), "*", 0x3F, true);
    EXPECT_EQ(Names(folders), (std::vector<std::string>{"Folder"}));

    // The mask ignores case: "*.txt" finds a.TXT as well.
    const std::vector<DirEntry> files = SearchDirectory(dir.Path(), "*.txt", 0x27);
    EXPECT_EQ(Names(files), (std::vector<std::string>{"A.txt", "a.TXT", "b.txt"}));
}

TEST(SearchDirectoryTest, FilterSkipsHiddenAndSystemWhenItLacksThem) {
    TempDir dir;
    dir.Write(".dot");
    // 0x24 holds the system bit (0x04) and 0x22 the hidden bit (0x02), while .dot counts as hidden
    // by its name alone, with no attribute stored.
    test::SetStoredAttribute(dir.Write("sys"), "0x24");
    test::SetStoredAttribute(dir.Write("hid"), "0x22");
    dir.Write("plain");
    // 0x21 lacks both bits, so three of the four files drop out; 0x27 adds 0x02 and 0x04 and
    // brings them back.
    const std::vector<DirEntry> normal = SearchDirectory(dir.Path(), "*", 0x21);
    EXPECT_EQ(Names(normal), (std::vector<std::string>{"plain"}));
    const std::vector<DirEntry> every = SearchDirectory(dir.Path(), "*", 0x27);
    EXPECT_EQ(every.size(), 4u);
}

TEST(SearchDirectoryTest, MissingFolderIsAnError) {
    TempDir dir;
    // The error comes from opening the folder, before there is a Folder to call List on.
    EXPECT_EQ(Folder::Open(dir / "missing").error(), Errc::kFileNotFound);
}

TEST(RenameTest, NeverReplacesAndHandlesCaseOnlyChanges) {
    TempDir dir;
    const std::string a = dir.Write("a.txt", "A");
    const std::string b = dir.Write("b.txt", "B");
    EXPECT_EQ(RenameNoReplace(a, b), Errc::kAlreadyExists);
    EXPECT_EQ(ReadFile(a), "A");
    EXPECT_EQ(ReadFile(b), "B");

    // These calls return an error that tests as false on success, so ASSERT_FALSE means the rename
    // worked. On a case-sensitive file system A.TXT is a new name, and the old spelling must be
    // gone afterwards.
    ASSERT_FALSE(RenameNoReplace(a, dir / "A.TXT"));
    EXPECT_FALSE(Exists(a));
    EXPECT_EQ(ReadFile(dir / "A.TXT"), "A");
    EXPECT_EQ(RenameNoReplace(dir / "gone", dir / "x"), Errc::kFileNotFound);
}

TEST(RenameTest, ReadOnlyFilesMayBeRenamed) {
    TempDir dir;
    const std::string a = dir.Write("a.txt", "A");
    // Renaming changes the folder, not the file, so a file without write bits can still be
    // renamed.
    SetMode(a, 0444);
    ASSERT_FALSE(RenameNoReplace(a, dir / "b.txt"));
    EXPECT_EQ(ReadFile(dir / "b.txt"), "A");
}

TEST(FileTest, ReadOnlyBitRefusesWritingEvenForRoot) {
    TempDir dir;
    const std::string path = dir.Write("ro.txt", "keep");
    // The kernel lets root write to a file of mode 0444, so under root the refusal has to come
    // from a check of the mode bits in OpenEntry itself.
    SetMode(path, 0444);
    const Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(File::OpenEntry(*folder, "ro.txt", false, File::Access::kReadWrite).error(),
              Errc::kAccessDenied);
    EXPECT_TRUE(File::OpenEntry(*folder, "ro.txt", false, File::Access::kRead).ok());
    EXPECT_EQ(ReadFile(path), "keep");
}

// A file is opened only as what it was listed as: never through a link it was not listed
// as, never a FIFO (which would block), socket or device swapped in.
TEST(FileTest, OpenEntryOpensRegularFilesOnly) {
    TempDir dir;
    dir.Write("file", "x");
    ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
    // Following this link leads to a character device, so the kind of the target must be checked,
    // not just that of the link.
    ASSERT_EQ(symlink("/dev/zero", (dir / "device-link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    dir.MakeDir("folder");
    const Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder.ok());
    const struct {
        const char* name;
        bool followLink;
        bool opens;
    } cases[] = {
        {"file", false, true},        {"link", true, true},          {"link", false, false},
        {"device-link", true, false}, {"device-link", false, false}, {"fifo", false, false},
        {"fifo", true, false},        {"folder", false, false},
    };
    // Both access modes must give the same answer, and a refusal is kNotAFile whether the entry is
    // a link, a device, a FIFO or a folder. An ordinary open of the FIFO for reading would wait
    // for a writer and hang the test.
    for (const auto& c : cases) {
        for (const File::Access access : {File::Access::kRead, File::Access::kReadWrite}) {
            const Result<File> file = File::OpenEntry(*folder, c.name, c.followLink, access);
            EXPECT_EQ(file.ok(), c.opens) << c.name << " " << c.followLink;
            if (!c.opens) {
                EXPECT_EQ(file.error(), Errc::kNotAFile) << c.name << " " << c.followLink;
            }
        }
    }
}

TEST(FileTest, CreateNewNeverTouchesAnExistingFile) {
    TempDir dir;
    const std::string path = dir.Write("x.$$$", "precious");
    const Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder.ok());
    // The error alone would not show that the file was left alone; reading it back shows it was
    // not truncated.
    EXPECT_EQ(File::CreateNew(*folder, "x.$$$").error(), Errc::kAlreadyExists);
    EXPECT_EQ(ReadFile(path), "precious");
}

TEST(FileTest, WritesCopiesAndReads) {
    TempDir dir;
    dir.Write("src", "0123456789");
    const Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder.ok());
    Result<File> in = File::OpenEntry(*folder, "src", false, File::Access::kRead);
    ASSERT_TRUE(in.ok());
    Result<File> out = File::CreateNew(*folder, "dst");
    ASSERT_TRUE(out.ok());
    // Copies 5 bytes from offset 2, "23456". The "!" written next lands behind them, so the copy
    // and WriteAll share one write position.
    ASSERT_FALSE(out->CopyFrom(*in, 2, 5));
    ASSERT_FALSE(out->WriteAll("!"));
    ASSERT_FALSE(out->Close());
    EXPECT_EQ(ReadFile(dir / "dst"), "23456!");
    char buffer[4];
    // ReadAt takes its own offset and may give less than asked: 4 bytes wanted at offset 8 of 10
    // give 2, and at offset 10 give 0, which means the end and is no error.
    EXPECT_EQ(in->ReadAt(buffer, sizeof buffer, 8), std::int64_t{2});
    EXPECT_EQ(in->ReadAt(buffer, sizeof buffer, 10), std::int64_t{0});
    EXPECT_EQ(in->Size(), std::int64_t{10});
}

// An unnamed file is invisible until linked, and linking never replaces an entry.
TEST(FileTest, UnnamedFilesAppearOnlyWhenLinked) {
    TempDir dir;
    dir.Write("taken", "old");
    const Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder.ok());
    Result<File> file = File::CreateUnnamed(*folder);
    // Not every file system supports unnamed files. That one error skips the test; another error
    // fails at the ASSERT below.
    if (!file && file.error() == Errc::kNotSupported) {
        GTEST_SKIP() << "this file system has no unnamed files (O_TMPFILE)";
    }
    ASSERT_TRUE(file.ok());
    ASSERT_FALSE(file->WriteAll("new"));
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"taken"}));
    // A refused link must not use up the file: the same open file is then linked under a free
    // name.
    EXPECT_EQ(file->LinkAs(*folder, "taken"), Errc::kAlreadyExists);
    ASSERT_FALSE(file->LinkAs(*folder, "fresh"));
    // IsEntry tells whether the name leads to this very file, so "taken" must give false although
    // an entry of that name exists.
    EXPECT_TRUE(file->IsEntry(*folder, "fresh"));
    EXPECT_FALSE(file->IsEntry(*folder, "taken"));
    ASSERT_FALSE(file->Close());
    EXPECT_EQ(ReadFile(dir / "fresh"), "new");
    EXPECT_EQ(ReadFile(dir / "taken"), "old");
}

// A subfolder swapped for a link is never entered.
// Times as the status gives them come back exactly, those before 1970 too (a negative
// second with nanoseconds from 0 up).
TEST(FileTest, ModificationTimesAreSetBackExactlyBeforeAndAfter1970) {
    TempDir dir;
    dir.Write("f", "x");
    const Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder);
    Result<File> file = File::OpenEntry(*folder, "f", false, File::Access::kReadWrite);
    ASSERT_TRUE(file);
    // Below zero the seconds round down, so that the nanoseconds stay in 0 to 999999999: -1 is
    // second -1 with 999999999 ns, -1000000000 is second -1 with 0 ns, and -86400000000001 is
    // second -86401 with 999999999 ns. Plain division would round towards zero and leave negative
    // nanoseconds. The list's type is spelled out because its literals are of different integer
    // types, from which none could be deduced.
    for (const std::int64_t ns : std::initializer_list<std::int64_t>{
             1700000000123456789, 0, 999999999, -1, -500000000, -1000000000, -86400000000001}) {
        SCOPED_TRACE(ns);
        ASSERT_FALSE(file->SetModifiedTime(ns));
        EXPECT_EQ(folder->Status("f", false)->modifiedNs, ns);
        // The folder's own time takes the same path of set and read back. Setting the file's time
        // does not alter it, as that changes no entry of the folder.
        ASSERT_FALSE(folder->SetModifiedTime(ns));
        EXPECT_EQ(folder->OwnStatus()->modifiedNs, ns);
    }
}

// Every entry's name comes, of whatever kind, hidden ones too, "." and ".." aside.
TEST(FolderTest, ForEachNameGivesEveryEntryOnce) {
    TempDir dir;
    dir.Write("a.txt", "a");
    dir.Write(".hidden", "h");
    // The file inside must not appear in the result: the walk gives "sub" and does not descend
    // into it.
    dir.Write("sub/inner.txt", "i");
    ASSERT_EQ(symlink("a.txt", (dir / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder);
    std::vector<std::string> names;
    EXPECT_FALSE(
        folder->ForEachName([&names](std::string_view name) { names.emplace_back(name); }));
    // The system gives directory entries in no fixed order, so they are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a.txt", "fifo", "link", "sub"}));
}

TEST(FolderTest, OpenSubfolderNeverFollowsALink) {
    TempDir dir;
    dir.MakeDir("real");
    ASSERT_EQ(symlink("real", (dir / "link").c_str()), 0);
    const Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder.ok());
    EXPECT_TRUE(folder->OpenSubfolder("real").ok());
    // The link points to a real folder beside it, so the refusal is due to its being a link and
    // not to a missing target.
    EXPECT_EQ(folder->OpenSubfolder("link").error(), Errc::kPathNotFound);
    EXPECT_FALSE(folder->IsRoot());
    // Several of these are not the text "/", so IsRoot cannot be satisfied by comparing the path
    // it was opened with.
    for (const char* root : {"/", "//", "/tmp/..", "/./"}) {
        const Result<Folder> opened = Folder::Open(root);
        ASSERT_TRUE(opened.ok()) << root;
        EXPECT_TRUE(opened->IsRoot()) << root;
    }
}

// The soft limit of open files is raised towards the hard one, to what a run can use and no
// more, and never lowered. Each case sets the limits, raises, reads back, in a child
// process (a hard limit once lowered cannot be raised again without root's privilege);
// the child's exit code tells the first case that failed.
TEST(OpenFilesTest, TheSoftLimitIsRaisedToWhatARunCanUseAndNeverLowered) {
    struct Case {
        rlim_t soft, hard, raised;
    };
    // The results fit one rule: the smaller of 8192 and the hard limit, unless the soft limit is
    // higher already. The hard limits go down from case to case, because an unprivileged process
    // could not raise one again for a later case.
    const Case cases[] = {
        {10000, 20000, 10000},  // more than enough already (skipped where the hard is lower)
        {1024, 16384, 8192},    // enough, not the hard limit
        {256, 512, 512},        // the hard limit is less than enough
        {64, 64, 64},
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int number = 1;
        for (const Case& c : cases) {
            const rlimit set{c.soft, c.hard};
            // Setting a hard limit above the present one fails without privilege. Such a case is
            // passed over, but number still counts it, so the exit code keeps matching the
            // position in the table.
            if (setrlimit(RLIMIT_NOFILE, &set) == 0) {
                platform::AllowMostOpenFiles();
                if (platform::OpenFilesAllowed() != c.raised) {
                    // _exit ends the child at once, without the exit handlers and buffered output
                    // it inherited from the test program. The numbers start at 1 because 0 reports
                    // success.
                    _exit(number);
                }
            }
            ++number;
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so it fails here and not as a numbered case.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "case " << WEXITSTATUS(status) << " failed";
}

TEST(ErrorsTest, ErrnoMapsToWindowsCodes) {
    const std::pair<int, int> cases[] = {
        {ENOENT, 2},         {ENOTDIR, 3}, {EMFILE, 4},   {ENFILE, 4},   {EACCES, 5},
        {EPERM, 5},          {EROFS, 5},   {ENOSPC, 101}, {EDQUOT, 101}, {EEXIST, 183},
        {ENAMETOOLONG, 206}, {EIO, 1117},  {EXDEV, 1117},
    };
    for (const auto& [errnoValue, code] : cases) {
        // Two error codes are equal when number and category both match, so this also checks that
        // ErrorFromErrno uses ErrorCategory().
        EXPECT_EQ(ErrorFromErrno(errnoValue), std::error_code(code, ErrorCategory())) << errnoValue;
    }
}

TEST(PathsTest, CurrentDirectoryAndAbsolutePaths) {
    TempDir dir;
    // The current directory belongs to the whole process, so it is kept here and set back at the
    // end for the tests that follow. The checks between are EXPECTs, which let the test reach that
    // last step even when they fail.
    const std::string before = CurrentDirectory();
    ASSERT_FALSE(SetCurrentDirectory(dir.Path()));
    EXPECT_EQ(AbsolutePath("x/y"), dir.Path() + "/x/y");
    EXPECT_EQ(AbsolutePath(""), dir.Path());
    EXPECT_EQ(AbsolutePath("/abs"), "/abs");
    // A failed change must leave the current directory where it was, which the next line checks.
    EXPECT_EQ(SetCurrentDirectory(dir / "missing"), Errc::kFileNotFound);
    EXPECT_EQ(CurrentDirectory(), dir.Path());
    EXPECT_EQ(AbsolutePath("x", "/base"), "/base/x");
    ASSERT_FALSE(SetCurrentDirectory(before));
}

TEST(PathsTest, AbsolutePathAgainstABaseIgnoresTheCurrentDirectory) {
    // The path is joined as text: ".." stays, since dropping "x/.." would be wrong where x is a
    // link. One slash joins the parts, whether or not the base ends in one.
    EXPECT_EQ(AbsolutePath("x/..", "/data"), "/data/x/..");
    EXPECT_EQ(AbsolutePath("x", "/data/"), "/data/x");
    EXPECT_EQ(AbsolutePath("x", "/"), "/x");
    EXPECT_EQ(AbsolutePath("", "/data"), "/data");
    EXPECT_EQ(AbsolutePath("/abs", "/data"), "/abs");
}

TEST(PathsTest, RealPathResolvesEverySpellingToOnePath) {
    TempDir dir;
    // The temporary folder's path may itself lead through links, so the expected paths are built
    // on its resolved form. Should that fail, "?" makes the comparisons below fail instead of
    // dereferencing nothing.
    const std::string real = RealPath(dir.Path()).value_or("?");
    dir.MakeDir("sub");
    ASSERT_EQ(symlink("/", (dir / "to-root").c_str()), 0);
    ASSERT_EQ(symlink("sub", (dir / "to-sub").c_str()), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"/", "/"},
        {"//", "/"},
        {"/.", "/"},
        {"/tmp/..", "/"},
        {dir / "to-root", "/"},
        {dir / "sub/..", real},
        {dir.Path() + "//sub/.", real + "/sub"},
        {dir / "to-sub", real + "/sub"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(RealPath(path), expected) << path;
    }
    // A path must exist to be resolved, and an empty one does not stand for the current directory
    // here, unlike in AbsolutePath.
    EXPECT_EQ(RealPath(dir / "missing"), std::nullopt);
    EXPECT_EQ(RealPath(""), std::nullopt);
}

// ---- AppendMap, and failures made on purpose ----

// Fails every call that reaches `failing` with "disk full".
FaultPoint failing = FaultPoint::kRename;
// The hook is a plain function that can carry no state, so the chosen point reaches it through
// failing. An empty error lets a call go ahead.
std::error_code FailOnePoint(FaultPoint point) {
    return point == failing ? make_error_code(Errc::kDiskFull) : std::error_code();
}

// Faults last as long as the object, so a test puts it in a block of its own and checks the
// results after it. Two objects must not overlap: they would share failing, and the first to go
// would remove the hook for both. A copy would do the same, hence no copying.
class InjectedFaults {
  public:
    explicit InjectedFaults(FaultPoint point) {
        // The point is set before the hook is installed, so the hook does not run with the point
        // of an earlier test.
        failing = point;
        SetFaultHook(&FailOnePoint);
    }
    ~InjectedFaults() { SetFaultHook(nullptr); }
    InjectedFaults(const InjectedFaults&) = delete;
    InjectedFaults& operator=(const InjectedFaults&) = delete;
};

TEST(AppendMapTest, AppendsAfterWhatIsThereAndCutsTheReservedSpaceOnClose) {
    TempDir dir;
    // The five NULs stand for reserved space that was not cut off. Appending must start at offset
    // 6, behind the last newline, and not at the file's end, offset 11.
    dir.Write("log", std::string("first\n") + std::string(5, '\0'));
    Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder);
    Result<AppendMap> log = AppendMap::Open(*folder, "log");
    ASSERT_TRUE(log);
    ASSERT_FALSE(log->Append("second\n"));
    ASSERT_FALSE(log->Sync());
    ASSERT_FALSE(log->Close());
    EXPECT_EQ(ReadFile(dir / "log"), "first\nsecond\n");
}

TEST(AppendMapTest, ALastLineWithoutItsEndIsClearedAndAppendsGoInItsPlace) {
    const struct {
        const char* what;
        std::string there;
        std::string after;  // "next\n" appended
    } cases[] = {
        {"the part of a line a power cut left", "first\nsec" + std::string(9, '\0'),
         "first\nnext\n"},
        {"the same, its page's end not reserved", "first\nsecond line", "first\nnext\n"},
        {"nothing but a part", "fir", "next\n"},
        {"whole lines", "first\n", "first\nnext\n"},
    };
    // Whatever follows the last newline is dropped: in "first\nsec" that is "sec", so "next\n"
    // goes to offset 6. "fir" has no newline at all, so writing starts at offset 0. The longer
    // "second line" also shows that nothing of the old part is left behind the new line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.Write("log", c.there);
        Result<Folder> folder = Folder::Open(dir.Path());
        ASSERT_TRUE(folder);
        Result<AppendMap> log = AppendMap::Open(*folder, "log");
        ASSERT_TRUE(log);
        ASSERT_FALSE(log->Append("next\n"));
        ASSERT_FALSE(log->Close());
        EXPECT_EQ(ReadFile(dir / "log"), c.after);
    }
}

// What was made durable leaves the process's memory: 64 MiB appended in lines, made durable
// every MiB, in a child process whose peak memory is measured (all of it, with the pages
// mapped, before), and read back whole.
#if !defined(__SANITIZE_ADDRESS__)
TEST(AppendMapTest, WhatWasMadeDurableLeavesTheProcesssMemory) {
    TempDir dir;
    constexpr std::size_t kMiB = 64;
    // With its newline a line is 1024 bytes, so 1024 lines make one MiB and kMiB * 1024 lines make
    // 64 MiB.
    const std::string line = std::string(1023, 'x') + '\n';
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The peak is taken before the file is opened, so what the child inherited from the test
        // program does not count as growth.
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        {
            const Result<Folder> folder = Folder::Open(dir.Path());
            // A folder that failed to open passes its error on as a failed map. The loop is then
            // skipped and the child ends with code 3.
            Result<AppendMap> map =
                folder ? AppendMap::Open(*folder, "log") : Result<AppendMap>(folder.error());
            for (std::size_t i = 0; map && i < kMiB * 1024; ++i) {
                if (map->Append(line) || ((i + 1) % 1024 == 0 && map->Sync())) {
                    _exit(2);
                }
            }
            if (!map || map->Close()) {
                _exit(3);
            }
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        // Linux gives ru_maxrss in KiB, so the limit of 16 * 1024 is 16 MiB, a quarter of what was
        // written. Keeping the written pages in memory would go well beyond it.
        _exit(after.ru_maxrss - before.ru_maxrss < 16 * 1024 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it grew by 16 MiB or more; 2, 3: a call failed";
    // The size must be exactly 64 MiB, so Close has to cut the reserved space. The bytes
    // themselves are not compared.
    struct stat st;
    ASSERT_EQ(stat((dir / "log").c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), kMiB << 20);
}
#endif

// A file's lock is one: held by an AppendMap, a File cannot take it, and the other way
// round; it goes with its holder.
TEST(AppendMapTest, ItsLockIsTheOneAFileTakes) {
    TempDir dir;
    const Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder);
    {
        // The folder is empty, so this open also creates the file.
        Result<AppendMap> map = AppendMap::Open(*folder, "log");
        ASSERT_TRUE(map);
        // The lock does not stop the file from being opened; it is TryLock that is refused. Both
        // holders are in one process, so the lock must belong to the open file: classic POSIX
        // record locks belong to the process and would not clash here.
        Result<File> file = File::OpenEntry(*folder, "log", false, File::Access::kRead);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->TryLock(), make_error_code(Errc::kLocked));
    }
    Result<File> file = File::OpenEntry(*folder, "log", false, File::Access::kRead);
    ASSERT_TRUE(file);
    // The map went with the block above, and its lock with it. From here the File holds the lock
    // until the test ends, which the next two checks rely on.
    EXPECT_FALSE(file->TryLock());
    EXPECT_EQ(AppendMap::Open(*folder, "log").error(), make_error_code(Errc::kLocked));
    EXPECT_TRUE(IsLocked(*folder, "log"));
}

TEST(AppendMapTest, AnOpenThatFailsLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string kept = "quendal-journal 1 run 1 0 /x\nR 1 /x a b 1 2\n";
    dir.Write("log", kept);
    Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder);
    {
        // Opening the map itself passes this fault point, so the failure comes before a line is
        // appended. The hook is gone again before the file is read back.
        const InjectedFaults full(FaultPoint::kJournalAppend);
        EXPECT_EQ(AppendMap::Open(*folder, "log"), Errc::kDiskFull);
    }
    EXPECT_EQ(ReadFile(dir / "log"), kept);
}

TEST(FaultHookTest, TheHookedCallsFailWithTheHooksErrorAndChangeNothing) {
    TempDir dir;
    dir.Write("a", "aaa");
    Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder);
    {
        const InjectedFaults failingRenames(FaultPoint::kRename);
        EXPECT_EQ(folder->RenameNoReplace("a", "b"), make_error_code(Errc::kDiskFull));
        EXPECT_EQ(ReplaceEntry(*folder, "a", "b"), make_error_code(Errc::kDiskFull));
        // This call succeeds while renames fail, which shows that the hook stops just the chosen
        // point. Its effect is checked below as the stored text "0x2", the hidden bit.
        EXPECT_FALSE(folder->WriteAttributes("a", false, kAttrArchive, kAttrHidden));
    }
    EXPECT_TRUE(Exists(dir / "a"));
    EXPECT_FALSE(Exists(dir / "b"));
    EXPECT_EQ(test::StoredAttribute(dir / "a"), "0x2");
    EXPECT_FALSE(folder->RenameNoReplace("a", "b"));  // no hook: the call is made
    EXPECT_TRUE(Exists(dir / "b"));
}

}  // namespace
}  // namespace quendal::platform
