/*
 * Checks path helpers on plain strings, then lists files and subfolders of real temporary
 * directories. Each listing test builds its own directory and compares names in exact order, so
 * the order is part of what is tested. Listings by path pass through a helper that turns a failed
 * result into a test failure and an empty list. Listings from an open folder are checked for
 * success first and then read entry by entry, with link flags, attributes and inodes. The last
 * test holds the combined reading against the two separate ones.
 */
#include "files/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace quendal {
namespace {

using test::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Positions count from 1, and 0 means not found. In "abcabc" a search for "bc" from 3 skips the
// match at 2 and finds the one at 5. An empty needle is found up to one past the end, so 4 works
// for "abc" and 5 does not. Matches may overlap: the last "aa" in "aaa" starts at 2.
TEST(PathFunctionsTest, PosFromLastPosJoinPath) {
    EXPECT_EQ(PosFrom("abcabc", "bc", 3), 5u);
    EXPECT_EQ(PosFrom("abcabc", "bc", 1), 2u);
    EXPECT_EQ(PosFrom("abc", "abcd", 1), 0u);
    EXPECT_EQ(PosFrom("abc", "", 4), 4u);
    EXPECT_EQ(PosFrom("abc", "", 5), 0u);
    EXPECT_EQ(LastPos("aaa", "aa"), 2u);
    EXPECT_EQ(LastPos("abc", ""), 4u);
    EXPECT_EQ(LastPos("abc", "x"), 0u);
    EXPECT_EQ(LastPos(std::string(70000, 'a') + "/", "/"), 70001u);  // no 16-bit limit

    // A slash is added only where the folder lacks one, and none after an empty folder, so the
    // result stays relative.
    EXPECT_EQ(JoinPath("/", "x"), "/x");
    EXPECT_EQ(JoinPath("/data", "x"), "/data/x");
    EXPECT_EQ(JoinPath("/data/", "x"), "/data/x");
    EXPECT_EQ(JoinPath("", "x"), "x");
}

// The names a path-based listing found; a failed listing fails the test.
std::vector<std::string> Listed(const platform::Result<std::vector<std::string>>& result) {
    // EXPECT_TRUE records the failure but does not leave the function, so the result is checked
    // again before it is dereferenced.
    EXPECT_TRUE(result.ok()) << result.error().message();
    return result.ok() ? *result : std::vector<std::string>();
}

// folder.txt matches the mask and is still left out. With the last argument true, the dot file and
// the file marked by its stored attribute drop out too. The slash after the path makes no
// difference.
TEST(ListFilesTest, MatchingFilesInStableOrderNeverFolders) {
    TempDir dir;
    dir.Write("b.txt");
    dir.Write("a.txt");
    dir.Write("c.doc");
    dir.Write(".hidden.txt");
    test::SetStoredAttribute(dir.Write("sys.txt"), "0x24");
    dir.MakeDir("folder.txt");
    EXPECT_THAT(Listed(ListFiles(dir.Path(), "*.txt", false)),
                ElementsAre(".hidden.txt", "a.txt", "b.txt", "sys.txt"));
    EXPECT_THAT(Listed(ListFiles(dir.Path() + "/", "*.txt", true)), ElementsAre("a.txt", "b.txt"));
}

TEST(ListFilesTest, EmptyResultsAndWhatCounts) {
    TempDir dir;
    dir.MakeDir("only-folders");
    EXPECT_THAT(Listed(ListFiles(dir.Path(), "*.*", false)), IsEmpty());
    // A missing folder is an error, not an empty list, so a caller can tell the two apart.
    EXPECT_EQ(ListFiles(dir / "missing", "*.*", false).error(), platform::Errc::kFileNotFound);
    dir.Write("x");
    EXPECT_THAT(Listed(ListFiles(dir.Path(), "   ", false)), IsEmpty());  // blanks: nothing
}

TEST(ListFilesTest, AnOpenFolderListsEntriesWithTheirLinks) {
    TempDir dir;
    dir.Write("file.txt");
    // The target is relative and resolves from the folder that holds the link. The link is listed
    // under its own name as a file, with its flag set.
    ASSERT_EQ(symlink("file.txt", (dir / "link.txt").c_str()), 0);
    const platform::Result<platform::Folder> folder = platform::Folder::Open(dir.Path());
    ASSERT_TRUE(folder.ok());
    const platform::Result<FileList> files = ListFiles(*folder, "*.txt", false);
    ASSERT_TRUE(files.ok());
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].name, "file.txt");
    EXPECT_FALSE((*files)[0].link);
    EXPECT_EQ((*files)[1].name, "link.txt");
    EXPECT_TRUE((*files)[1].link);
}

TEST(ListSubfoldersTest, FoldersHiddenOnesIncluded) {
    TempDir dir;
    dir.MakeDir("b");
    dir.MakeDir("A");
    dir.MakeDir(".git");
    dir.Write("file");
    ASSERT_EQ(symlink("b", (dir / "link").c_str()), 0);
    // The link to b is missing from the result although it leads to a folder, so a walk over this
    // list does not enter b twice.
    EXPECT_THAT(Listed(ListSubfolders(dir.Path(), "*.*", false)), ElementsAre(".git", "A", "b"));
    EXPECT_THAT(Listed(ListSubfolders(dir.Path(), "*.*", true)), ElementsAre("A", "b"));
}

// Only the last part of the path may be missing. data/missing falls back to data, but the parent
// of data/missing/deeper does not exist either, so that listing fails.
TEST(ListSubfoldersTest, APathThatIsNoFolderListsItsParent) {
    TempDir dir;
    dir.MakeDir("data/x");
    dir.MakeDir("data/y");
    EXPECT_THAT(Listed(ListSubfolders(dir / "data/missing", "*.*", false)), ElementsAre("x", "y"));
    EXPECT_EQ(ListSubfolders(dir / "data/missing/deeper", "*.*", false).error(),
              platform::Errc::kFileNotFound);
}

TEST(ListSubfoldersTest, EmptyPathListsTheCurrentDirectory) {
    TempDir dir;
    dir.MakeDir("here");
    const std::string before = platform::CurrentDirectory();
    ASSERT_FALSE(platform::SetCurrentDirectory(dir.Path()));
    const auto list = ListSubfolders("", "*.*", false);
    const auto bare = ListSubfolders("notafolder", "*.*", false);
    // The current directory belongs to the whole process, so it is restored before the results are
    // checked and before the temporary directory goes away. These calls return an error, so false
    // means success.
    ASSERT_FALSE(platform::SetCurrentDirectory(before));
    EXPECT_THAT(Listed(list), ElementsAre("here"));
    EXPECT_THAT(Listed(bare), ElementsAre("here"));
}

// What a walk reads of each folder at once: the same files and subfolders, links and
// marks included, as the two listings give one at a time.
TEST(ListFilesAndSubfoldersTest, OneReadingGivesWhatTheTwoListingsGive) {
    TempDir dir;
    dir.Write("b.txt");
    dir.Write("A.txt");
    dir.Write(".hidden.txt");
    dir.Write("notes.md");
    test::SetStoredAttribute(dir.Write("sys.txt"), "0x24");
    dir.MakeDir("sub.txt");
    dir.MakeDir("Other");
    dir.MakeDir(".cache");
    test::SetStoredAttribute(dir / "Other", "0x12");  // a hidden folder by its word
    ASSERT_EQ(symlink("b.txt", (dir / "link.txt").c_str()), 0);
    ASSERT_EQ(symlink("Other", (dir / "folderlink").c_str()), 0);
    // This link has no target and the next entry is a pipe. Both names match *.txt, yet neither is
    // listed as a file.
    ASSERT_EQ(symlink("missing", (dir / "dangling.txt").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
    const platform::Result<platform::Folder> folder = platform::Folder::Open(dir.Path());
    ASSERT_TRUE(folder.ok());
    // Packs name, link flag, attributes and inode into one string per entry, so a single
    // comparison covers them all and a mismatch is readable.
    const auto names = [](const FileList& list) {
        std::vector<std::string> out;
        for (const platform::DirEntry& entry : list) {
            out.push_back(entry.name + (entry.link ? "@" : "") + ":" +
                          std::to_string(entry.attributes) + ":" + std::to_string(entry.inode));
        }
        return out;
    };
    // The two masks work independently: "*.md" with "*.txt" picks the file notes.md and the folder
    // sub.txt.
    const struct {
        const char* mask;
        const char* folderMask;
        bool normalOnly;
    } cases[] = {{"*.txt", "*.*", false},
                 {"*.txt", "*.*", true},
                 {"*", "O*", false},
                 {"*.md", "*.txt", true},
                 {"nothing", "*.*", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mask) + " / " + c.folderMask + (c.normalOnly ? " normal" : ""));
        const platform::Result<platform::SplitListing> both =
            ListFilesAndSubfolders(*folder, c.mask, c.folderMask, c.normalOnly);
        const platform::Result<FileList> files = ListFiles(*folder, c.mask, c.normalOnly);
        const platform::Result<FileList> folders =
            ListSubfolders(*folder, c.folderMask, c.normalOnly);
        ASSERT_TRUE(both.ok() && files.ok() && folders.ok());
        EXPECT_EQ(names(both->files), names(*files));
        EXPECT_EQ(names(both->folders), names(*folders));
    }
    // The comparisons above would still pass if both ways were wrong alike, so the totals are
    // fixed here. folderlink is in neither list, and Other shows that "*.*" also matches a name
    // without a dot.
    const platform::Result<platform::SplitListing> all =
        ListFilesAndSubfolders(*folder, "*.*", "*.*", false);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->files.size(), 6u);    // .hidden, A, b, link, notes, sys
    EXPECT_EQ(all->folders.size(), 3u);  // .cache, Other, sub.txt
}

}  // namespace
}  // namespace quendal
