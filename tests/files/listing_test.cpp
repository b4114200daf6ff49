#include "files/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace quendal {
namespace {

using test::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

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

    EXPECT_EQ(JoinPath("/", "x"), "/x");
    EXPECT_EQ(JoinPath("/data", "x"), "/data/x");
    EXPECT_EQ(JoinPath("/data/", "x"), "/data/x");
    EXPECT_EQ(JoinPath("", "x"), "x");
}

TEST(ListFilesTest, MatchingFilesInStableOrderNeverFolders) {
    TempDir dir;
    dir.Write("b.txt");
    dir.Write("a.txt");
    dir.Write("c.doc");
    dir.Write(".hidden.txt");
    test::SetStoredAttribute(dir.Write("sys.txt"), "0x24");
    dir.MakeDir("folder.txt");
    FileList list;
    EXPECT_EQ(ListFiles(dir.Path(), "*.txt", list, false), ecSuccess);
    EXPECT_THAT(list, ElementsAre(".hidden.txt", "a.txt", "b.txt", "sys.txt"));

    FileList normal;
    EXPECT_EQ(ListFiles(dir.Path() + "/", "*.txt", normal, true), ecSuccess);
    EXPECT_THAT(normal, ElementsAre("a.txt", "b.txt"));
}

TEST(ListFilesTest, EmptyResultsAndWhatCounts) {
    TempDir dir;
    dir.MakeDir("only-folders");
    FileList list;
    EXPECT_EQ(ListFiles(dir.Path(), "*.*", list, false), ecNoFilesFound);
    EXPECT_THAT(list, IsEmpty());
    EXPECT_EQ(ListFiles(dir / "missing", "*.*", list, false), ecNoFilesFound);
    list.push_back("held before");
    EXPECT_EQ(ListFiles(dir.Path(), "*.*", list, false), ecSuccess);
    dir.Write("x");
    EXPECT_EQ(ListFiles(dir.Path(), "   ", list, false), ecSuccess);  // blanks: nothing added
    EXPECT_THAT(list, ElementsAre("held before"));
}

TEST(ListSubfoldersTest, FoldersHiddenOnesIncluded) {
    TempDir dir;
    dir.MakeDir("b");
    dir.MakeDir("A");
    dir.MakeDir(".git");
    dir.Write("file");
    ASSERT_EQ(symlink("b", (dir / "link").c_str()), 0);
    FileList list;
    EXPECT_EQ(ListSubfolders(dir.Path(), "*.*", list, false), ecSuccess);
    EXPECT_THAT(list, ElementsAre(".git", "A", "b"));
    FileList normal;
    EXPECT_EQ(ListSubfolders(dir.Path(), "*.*", normal, true), ecSuccess);
    EXPECT_THAT(normal, ElementsAre("A", "b"));
}

TEST(ListSubfoldersTest, APathThatIsNoFolderListsItsParent) {
    TempDir dir;
    dir.MakeDir("data/x");
    dir.MakeDir("data/y");
    FileList list;
    EXPECT_EQ(ListSubfolders(dir / "data/missing", "*.*", list, false), ecSuccess);
    EXPECT_THAT(list, ElementsAre("x", "y"));
    FileList none;
    EXPECT_EQ(ListSubfolders(dir / "data/missing/deeper", "*.*", none, false), ecNoSubfoldersFound);
}

TEST(ListSubfoldersTest, EmptyPathListsTheCurrentDirectory) {
    TempDir dir;
    dir.MakeDir("here");
    const std::string before = platform::CurrentDirectory();
    ASSERT_EQ(platform::SetCurrentDirectory(dir.Path()), 0);
    FileList list;
    const int rc = ListSubfolders("", "*.*", list, false);
    FileList bare;
    const int bareRc = ListSubfolders("notafolder", "*.*", bare, false);
    ASSERT_EQ(platform::SetCurrentDirectory(before), 0);
    EXPECT_EQ(rc, ecSuccess);
    EXPECT_THAT(list, ElementsAre("here"));
    EXPECT_EQ(bareRc, ecSuccess);
    EXPECT_THAT(bare, ElementsAre("here"));
}

}  // namespace
}  // namespace quendal
