// Replacement inside files, on real files: results, and what survives every failure.
#include "files/replace_in_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "files/errors.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "tests/support/temp_dir.h"
#include "text/text.h"

namespace quendal {
namespace {

using test::Exists;
using test::ReadFile;
using test::TempDir;
using ::testing::ElementsAre;

// The query is a callable because the engine asks it again for each block it reads. These two give
// a fixed answer, so a whole file is searched in one mode.
const CaseSensitivityQuery kSensitive = [] { return true; };
const CaseSensitivityQuery kInsensitive = [] { return false; };

TEST(ReplaceInFileTest, Examples) {
    struct Case {
        const char* contents;
        const char* search;
        const char* replacement;
        bool caseSensitive;
        const char* expected;
        std::size_t count;
    };
    const Case cases[] = {
        {"aXbXc", "X", "YY", true, "aYYbYYc", 2},
        {"x", "x", "xx", true, "xx", 1},  // the insert is not searched again
        {"ABC abc Abd", "abc", "x", false, "x x Abd", 2},
        {"abcabc", "abc", "x", true, "xx", 2},
        {"x @ y", "@", "(at)", true, "x (at) y", 1},
        {"##a#", "#", "", true, "a", 3},
        {"", "x", "y", true, "", 0},
        {"no match", "zz", "y", true, "no match", 0},
        {"Gr\xC3\xBC\xC3\x9F aus M\xC3\x9CNCHEN", "m\xC3\xBCnchen", "Berlin", false,
         "Gr\xC3\xBC\xC3\x9F aus Berlin", 1},  // letters beyond ASCII find their other case
        {"M\xC3\x9CNCHEN", "m\xC3\xBCnchen", "x", true, "M\xC3\x9CNCHEN", 0},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case lets the listing below name exactly one file; a leftover
        // temporary would show up as a second entry.
        TempDir dir;
        const std::string path = dir.Write("f.txt", c.contents);
        const std::size_t count = ReplaceInFile(path, c.search, c.replacement,
                                                c.caseSensitive ? kSensitive : kInsensitive);
        EXPECT_EQ(count, c.count) << c.contents;
        EXPECT_EQ(ReadFile(path), c.expected) << c.contents;
        EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"f.txt"})) << "no temporary file left";
    }
}

// Plain replace-all over the whole text, the result every file must get.
std::string PlainReplaceAll(const std::string& text, const std::string& search,
                            const std::string& replacement, bool caseSensitive) {
    // The whole text goes in as one string, so the expected result cannot depend on where a block
    // or slice ends.
    return ReplaceAllInName(search, replacement, text, caseSensitive);
}

TEST(ReplaceInFileTest, WholeFileEqualsPlainReplaceAllAcrossBlockBoundaries) {
    // A fixed seed, used through plain remainders and not library distributions, gives the same
    // texts on every run, so a failing round can be repeated.
    std::mt19937 rng(42);
    const std::string searches[] = {"@@a", "#b", "aB", "@"};
    // The engine reads 1 MiB blocks, fed in slices of a few KiB: put occurrences across both.
    const std::size_t seams[] = {4096, 65536, 1 << 20, 2 << 20};
    for (int round = 0; round < 8; ++round) {
        const std::string& search = searches[round % 4];
        // Even rounds grow the file, odd rounds delete the occurrences and shrink it. The growing
        // text contains the search itself: "aB" becomes "<<aB>>", so output that were searched
        // again would give a different result and count.
        const std::string replacement = round % 2 ? "" : "<<" + search + ">>";
        // Two full blocks plus 4096 to 9095 bytes: the third block is short and ends at an uneven
        // place.
        std::string text((2 << 20) + 4096 + rng() % 5000, 'x');
        for (char& c : text) {
            // Eight characters, among them all those of the searches, make chance hits and near
            // misses frequent: a given pair such as "aB" starts at about one position in 64.
            c = "xyaAbB@#"[rng() % 8];
        }
        for (const std::size_t seam : seams) {
            // Starts an occurrence `back` bytes before the seam. "#b" is put at seam - 1, with '#'
            // ending one piece and 'b' beginning the next. The one-byte "@" cannot straddle a
            // seam, so the loop does not run for it.
            for (std::size_t back = 1; back < search.size() && seam >= back; ++back) {
                text.replace(seam - back, search.size(), search);
            }
        }
        for (const bool caseSensitive : {true, false}) {
            TempDir dir;
            const std::string path = dir.Write("data.bin", text);
            const std::size_t count =
                ReplaceInFile(path, search, replacement, caseSensitive ? kSensitive : kInsensitive);
            const std::string expected = PlainReplaceAll(text, search, replacement, caseSensitive);
            // Compared inside ASSERT_TRUE, a mismatch prints the search and the round instead of
            // two texts of more than 2 MiB.
            ASSERT_TRUE(ReadFile(path) == expected) << "search '" << search << "' round " << round;
            EXPECT_GT(count, 0u);
            // The first file is already rewritten here, so counting needs its own copy of the
            // original text.
            const std::string copy = dir.Write("copy.bin", text);
            EXPECT_EQ(
                CountInFile(copy, search, replacement, caseSensitive ? kSensitive : kInsensitive),
                count);
            EXPECT_TRUE(ReadFile(copy) == text) << "counting changes nothing";
        }
    }
}

// A case-insensitive search with a letter beyond ASCII finds its other case also where a
// read block or a slice ends between the two bytes of that letter.
TEST(ReplaceInFileTest, LetterSplitByABlockSeamIsFound) {
    const std::string upper = "M\xC3\x9CNCHEN";  // 'Ü' is C3 9C
    // The filler occurs in none of the searches, so only what is planted below can be found.
    std::string text((2 << 20) + 4096, '.');
    const std::size_t seams[] = {4096, 65536, 1 << 20, 2 << 20};
    for (const std::size_t seam : seams) {
        text.replace(seam - 2, upper.size(), upper);  // C3 ends the block, 9C begins the next
        // A second copy 400 bytes after the seam lies whole within one piece, next to the split
        // one.
        text.replace(seam + 400, upper.size(), upper);
    }
    TempDir dir;
    const std::string path = dir.Write("brief.txt", text);
    const std::size_t count = ReplaceInFile(path, "m\xC3\xBCnchen", "Berlin", kInsensitive);
    // Four seams with two copies each.
    EXPECT_EQ(count, 8u);
    std::string expected = text;
    // A plain byte search is enough, as each planted copy is upper case. Going on from `at` is
    // fine because "Berlin" cannot start a new match.
    for (std::size_t at = expected.find(upper); at != std::string::npos;
         at = expected.find(upper, at)) {
        expected.replace(at, upper.size(), "Berlin");
    }
    EXPECT_TRUE(ReadFile(path) == expected);

    // An occurrence longer than the search text (the Ohm sign takes three bytes, the small
    // omega two) that begins just before a seam.
    const std::string ohm = "\xE2\x84\xA6PA";
    for (const std::size_t seam : seams) {
        // The five bytes cover seam - 4 to seam: E2 84 A6 'P', then 'A' in the next block. The
        // search has four bytes, so carrying over only its length less one, three bytes, would
        // lose E2. The text also overwrites the split copy from above.
        text.replace(seam - 4, ohm.size(), ohm);  // its last byte begins the next block
    }
    const std::string second = dir.Write("ohm.txt", text);
    EXPECT_EQ(ReplaceInFile(second, "\xCF\x89pa", "x", kInsensitive), 4u);
    EXPECT_EQ(ReadFile(second)->find("PA"), std::string::npos);
}

TEST(ReplaceInFileTest, CaseSensitivityIsAskedAgainForEveryBlock) {
    TempDir dir;
    // Exactly three blocks of 1 MiB, so the query must be asked three times, with no extra call at
    // the end of the file.
    std::string text(3 << 20, '.');
    text.replace(10, 1, "A");              // first block
    text.replace((2 << 20) + 10, 1, "A");  // third block
    const std::string path = dir.Write("f", text);
    int asked = 0;
    // Only the first call answers true. The 'A' in block 1 is therefore no match for "a", while
    // the one in block 3 is.
    const std::size_t count = ReplaceInFile(path, "a", "b", [&asked] { return ++asked == 1; });
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(count, 1u);  // case-sensitive in block 1, not from block 2 on
    const std::string result = *ReadFile(path);
    // Replacing one byte by one byte moves nothing, so the original offsets still hold in the
    // result.
    EXPECT_EQ(result[10], 'A');
    EXPECT_EQ(result[(2 << 20) + 10], 'b');
}

TEST(ReplaceInFileTest, UnchangedFileIsNotTouched) {
    TempDir dir;
    const std::string path = dir.Write("f.txt", "nothing to see");
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    EXPECT_EQ(ReplaceInFile(path, "zz", "y", kSensitive), 0u);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // A rewrite puts a new file in place by rename, which would show as another inode even if the
    // contents were equal.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // The change time also moves when only the mode or an extended attribute is written, so this
    // catches a touch that leaves the modification time alone.
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST(ReplaceInFileTest, ExistingTemporaryNamesAreNeverDestroyed) {
    TempDir dir;
    const std::string report = dir.Write("report.txt", "old");
    // These two files hold the first names the rewrite of report.txt would try, so it has to go on
    // to a later number.
    dir.Write("report.$$$", "precious");
    dir.Write("report~1.$$$", "also precious");
    // The first candidate for this file is its own name, which must count as taken too.
    const std::string own = dir.Write("own.$$$", "old");
    EXPECT_EQ(ReplaceInFile(report, "old", "new", kSensitive), 1u);
    EXPECT_EQ(ReplaceInFile(own, "old", "new", kSensitive), 1u);
    EXPECT_EQ(ReadFile(report), "new");
    EXPECT_EQ(ReadFile(own), "new");
    EXPECT_EQ(ReadFile(dir / "report.$$$"), "precious");
    EXPECT_EQ(ReadFile(dir / "report~1.$$$"), "also precious");
    EXPECT_EQ(dir.Tree(),
              (std::vector<std::string>{"own.$$$", "report.$$$", "report.txt", "report~1.$$$"}));
}

// The second argument is the number of the try: 0 gives the plain name, a higher one adds ~ and
// the number before the new extension.
TEST(ReplaceInFileTest, TemporaryNames) {
    EXPECT_EQ(TemporaryNameFor("/d/report.txt", 0), "/d/report.$$$");
    EXPECT_EQ(TemporaryNameFor("/d/report.txt", 2), "/d/report~2.$$$");
    // A dot in a folder name is no extension, so .$$$ is appended here. In a.b.c below only the
    // last extension is replaced.
    EXPECT_EQ(TemporaryNameFor("/d.x/README", 0), "/d.x/README.$$$");
    EXPECT_EQ(TemporaryNameFor("/d/a.b.c", 0), "/d/a.b.$$$");
    EXPECT_EQ(TemporaryNameFor("/d/x.$$$", 0), "/d/x.$$$");  // taken by the file itself: next
}

TEST(ReplaceInFileTest, RewrittenFileKeepsModeAndHiddenSystemAndGetsArchive) {
    TempDir dir;
    const std::string path = dir.Write("tool.sh", "echo old\n");
    test::SetMode(path, 0755);
    test::SetStoredAttribute(path, "0x6");  // hidden + system, archive cleared
    ASSERT_EQ(setxattr(path.c_str(), "user.note", "kept", 4, 0), 0);
    const ino_t inode = test::InodeOf(path);
    EXPECT_EQ(ReplaceInFile(path, "old", "new", kSensitive), 1u);
    EXPECT_EQ(ReadFile(path), "echo new\n");
    EXPECT_NE(test::InodeOf(path), inode);  // a new file took the place in one rename
    EXPECT_EQ(test::ModeOf(path), 0755u);
    // The stored word goes from 0x6 to 0x26: hidden and system are carried to the new file, and
    // archive is added because the contents changed.
    EXPECT_EQ(platform::ReadAttributes(path),
              platform::kAttrHidden | platform::kAttrSystem | platform::kAttrArchive);
    // The attribute was stored as four bytes without a NUL; the zeroed buffer ends the string for
    // the comparison below.
    char note[8] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.note", note, sizeof note), 4);
    EXPECT_STREQ(note, "kept");
}

TEST(ReplaceInFileTest, SymbolicLinkStaysALinkAndItsTargetIsRewritten) {
    TempDir dir;
    const std::string target = dir.Write("real/target.txt", "old");
    const std::string link = dir / "link.txt";
    ASSERT_EQ(symlink("real/target.txt", link.c_str()), 0);
    EXPECT_EQ(ReplaceInFile(link, "old", "new", kSensitive), 1u);
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report the target.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(target), "new");
    // The listing covers the link's folder and the target's, so a temporary left in either one
    // would be seen.
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"link.txt", "real/", "real/target.txt"}));
}

TEST(ReplaceInFileTest, ReadOnlyFileCannotBeOpenedAndStaysAsItWas) {
    TempDir dir;
    const std::string path = dir.Write("ro.txt", "old");
    // There is no skip for root here, unlike in the locked folder test: permission bits alone do
    // not stop root, so the program itself has to refuse a read-only file.
    test::SetMode(path, 0444);
    try {
        ReplaceInFile(path, "old", "new", kSensitive);
        FAIL() << "a read-only file must be refused";
    } catch (const RunError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open file " + path);
    }
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"ro.txt"}));
    EXPECT_EQ(CountInFile(path, "old", "new", kSensitive), 1u);  // reading alone is fine
}

TEST(ReplaceInFileTest, MissingFileCannotBeOpened) {
    TempDir dir;
    EXPECT_THROW(ReplaceInFile(dir / "missing", "a", "b", kSensitive), RunError);
    // The failed open must neither create the missing file nor leave a temporary.
    EXPECT_TRUE(dir.Tree().empty());
}

TEST(ReplaceInFileTest, UnwritableFolderGivesCannotCreate) {
    if (test::RunningAsRoot()) {
        GTEST_SKIP() << "root may create files in any folder";
    }
    TempDir dir;
    const std::string path = dir.Write("locked/f.txt", "old");
    // The folder refuses new entries while the file in it stays writable, so the failure comes
    // from creating the temporary and the message names f.$$$, not f.txt.
    test::SetMode(dir / "locked", 0555);
    try {
        ReplaceInFile(path, "old", "new", kSensitive);
        FAIL() << "creating the temporary file must fail";
    } catch (const RunError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot create file " + dir / "locked/f.$$$");
    }
    EXPECT_EQ(ReadFile(path), "old");
}

// A small tmpfs that fills up half-way through the rewrite.
class DiskFullTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::RunningAsRoot()) {
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        }
        m_mountPoint = dir.MakeDir("small");
        if (mount("tmpfs", m_mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
        // TearDown runs even when SetUp skips the test, so this flag keeps it from unmounting what
        // was never mounted. It also runs before `dir` is destroyed.
        m_mounted = true;
    }
    void TearDown() override {
        if (m_mounted) {
            umount(m_mountPoint.c_str());
        }
    }

    TempDir dir;
    std::string m_mountPoint;
    bool m_mounted = false;
};

TEST_F(DiskFullTest, OriginalStaysByteIdenticalAndNoTemporaryFileIsLeft) {
    // The original takes 150 of the 256 KiB. Doubling each 'a' gives 307199 bytes, far more than
    // the space left, so the disk fills while the new file is being written.
    std::string text(150 * 1024, 'a');
    text[0] = 'x';
    const std::string path = dir.Write("small/big.txt", text);
    try {
        ReplaceInFile(path, "a", "aa", kSensitive);  // needs ~300 KiB more
        FAIL() << "the rewrite cannot fit";
    } catch (const RunError& error) {
        EXPECT_STREQ(error.what(), "Disk full");
        EXPECT_EQ(error.Code(), platform::Errc::kDiskFull);
    }
    EXPECT_TRUE(ReadFile(path) == text);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"small/", "small/big.txt"}));
}

// Long: writes a little over 2 GiB. A 32-bit size would read as negative here.
TEST(ReplaceInFileLongTest, FilesPast2GiBAreRewrittenInFull) {
    TempDir dir;
    const std::string path = dir / "huge.bin";
    // The shift is done in 64 bits, since 1 << 31 does not fit a 32-bit int.
    const std::int64_t size = (std::int64_t{1} << 31) + 4096;
    const std::int64_t marker = (std::int64_t{1} << 31) + 100;
    {
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate sets the size without writing data: the gaps read as zeros, and on file
        // systems with sparse files they take no space.
        ASSERT_EQ(ftruncate(fd, size), 0);
        ASSERT_EQ(pwrite(fd, "MARK", 4, 10), 4);
        ASSERT_EQ(pwrite(fd, "MARK", 4, marker), 4);
        close(fd);
    }
    EXPECT_EQ(ReplaceInFile(path, "MARK", "REPLACED", kSensitive), 2u);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    // Both occurrences grow from four to eight bytes, 2 x 4 in all.
    EXPECT_EQ(st.st_size, size + 8);
    char head[32] = {};
    ASSERT_EQ(pread(fd, head, 8, 10), 8);
    EXPECT_EQ(std::string(head, 8), "REPLACED");
    char around[32] = {};
    // The first replacement moved the second one by 4; starting 2 earlier reads two zeros, the
    // eight letters and two zeros, 12 bytes.
    ASSERT_EQ(pread(fd, around, 12, marker + 4 - 2), 12);  // shifted by the first growth
    // The explicit length is needed because the literal begins with NUL, where a plain C string
    // would end.
    EXPECT_EQ(std::string(around, 12), std::string("\0\0REPLACED\0\0", 12));
    char tail[16];
    ASSERT_EQ(pread(fd, tail, sizeof tail, size + 8 - 16), 16);
    EXPECT_EQ(std::string(tail, 16), std::string(16, '\0'));
    close(fd);
}

// No lease where the file system or the owner refuses one: the rewrite goes on, and the
// file is checked again before it is replaced.
std::error_code NoLease(platform::FaultPoint point) {
    // An empty error code means no fault, so only the request for a lease fails.
    return point == platform::FaultPoint::kLease ? make_error_code(platform::Errc::kNotSupported)
                                                 : std::error_code();
}

TEST(ReplaceInFileTest, AFileChangedWhileItWasRewrittenWithoutALeaseIsLeftAsItWas) {
    TempDir dir;
    const std::string path = dir.Write("log.txt", "entry one\n");
    const platform::Folder folder = std::move(*platform::Folder::Open(dir.Path()));
    const BlockGate gate = [](std::size_t) { return BlockDecision{true, false}; };
    struct Case {
        const char* what;
        bool changeIt;
    };
    // The untouched case shows that a missing lease alone does not prevent the replacement; only a
    // real change does.
    for (const Case& c : {Case{"untouched", false}, Case{"another program appends", true}}) {
        SCOPED_TRACE(c.what);
        // Puts the first contents back, as the committed rewrite of the round before left "entry
        // two" in the file.
        dir.Write("log.txt", "entry one\n");
        platform::SetFaultHook(&NoLease);
        PendingRewrite pending;
        const std::string shown = path;
        const ContentOutcome outcome =
            PrepareRewrite(FileRef{folder, "log.txt", false, shown},
                           *ReplacePlan::Literal("one", "two"), gate, pending);
        // Taken off before the first ASSERT, which may leave the test early and would otherwise
        // pass the fault on to later tests.
        platform::SetFaultHook(nullptr);
        ASSERT_EQ(outcome.replacements, 1u);
        if (!c.changeIt) {
            pending.Flush();
            pending.Commit();
            EXPECT_EQ(ReadFile(path), "entry two\n");
            continue;
        }
        // Appending keeps the inode and changes size and time, so a check of the file's identity
        // alone would miss it.
        const int writer = open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, "entry two\n", 10), 10);
        close(writer);
        // Flush stands outside the try block: the change has to be reported by Commit, the last
        // step before the file is replaced.
        pending.Flush();
        try {
            pending.Commit();
            // Unlike FAIL, this does not leave the test, so the contents and the folder are still
            // checked below.
            ADD_FAILURE() << "replaced a file that changed meanwhile";
        } catch (const RunError& error) {
            EXPECT_EQ(error.Code(), make_error_code(platform::Errc::kChangedMeanwhile));
        }
        EXPECT_EQ(ReadFile(path), "entry one\nentry two\n");  // nothing lost
        // `pending` is still alive here, so the temporary must be gone before its destructor runs.
        EXPECT_EQ(dir.Tree(), std::vector<std::string>{"log.txt"});
    }
}

}  // namespace
}  // namespace quendal
