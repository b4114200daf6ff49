// File operations with the Windows semantics the program keeps, on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace quendal::platform {
namespace {

using test::Exists;
using test::ReadFile;
using test::SetMode;
using test::TempDir;

std::vector<std::string> Names(const std::vector<DirEntry>& entries) {
    std::vector<std::string> names;
    for (const DirEntry& e : entries)
        names.push_back(e.name);
    return names;
}

TEST(SearchDirectoryTest, StableOrderOnlyFilesAndFolders) {
    TempDir dir;
    dir.Write("b.txt");
    dir.Write("A.txt");
    dir.Write("a.TXT");
    dir.Write(".hidden");
    dir.MakeDir("Folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("b.txt", (dir / "link-to-file").c_str()), 0);
    ASSERT_EQ(symlink("Folder", (dir / "link-to-folder").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);

    std::vector<DirEntry> all;
    ASSERT_EQ(SearchDirectory(dir.Path(), "*", 0x3F, all), 0);
    EXPECT_EQ(Names(all), (std::vector<std::string>{".hidden", "A.txt", "a.TXT", "b.txt", "Folder",
                                                    "link-to-file"}));
    EXPECT_EQ(all[4].attributes & kAttrDirectory, kAttrDirectory);

    std::vector<DirEntry> folders;
    ASSERT_EQ(SearchDirectory(dir.Path(), "*", 0x3F, folders, true), 0);
    EXPECT_EQ(Names(folders), (std::vector<std::string>{"Folder"}));

    std::vector<DirEntry> files;
    ASSERT_EQ(SearchDirectory(dir.Path(), "*.txt", 0x27, files), 0);
    EXPECT_EQ(Names(files), (std::vector<std::string>{"A.txt", "a.TXT", "b.txt"}));
}

TEST(SearchDirectoryTest, FilterSkipsHiddenAndSystemWhenItLacksThem) {
    TempDir dir;
    dir.Write(".dot");
    test::SetStoredAttribute(dir.Write("sys"), "0x24");
    test::SetStoredAttribute(dir.Write("hid"), "0x22");
    dir.Write("plain");
    std::vector<DirEntry> normal;
    ASSERT_EQ(SearchDirectory(dir.Path(), "*", 0x21, normal), 0);
    EXPECT_EQ(Names(normal), (std::vector<std::string>{"plain"}));
    std::vector<DirEntry> every;
    ASSERT_EQ(SearchDirectory(dir.Path(), "*", 0x27, every), 0);
    EXPECT_EQ(every.size(), 4u);
}

TEST(SearchDirectoryTest, MissingFolderIsAnError) {
    TempDir dir;
    std::vector<DirEntry> out;
    EXPECT_EQ(SearchDirectory(dir / "missing", "*", 0x27, out), kErrorFileNotFound);
    EXPECT_TRUE(out.empty());
}

TEST(RenameTest, NeverReplacesAndHandlesCaseOnlyChanges) {
    TempDir dir;
    const std::string a = dir.Write("a.txt", "A");
    const std::string b = dir.Write("b.txt", "B");
    EXPECT_EQ(RenameNoReplace(a, b), kErrorAlreadyExists);
    EXPECT_EQ(ReadFile(a), "A");
    EXPECT_EQ(ReadFile(b), "B");

    ASSERT_EQ(RenameNoReplace(a, dir / "A.TXT"), 0);
    EXPECT_FALSE(Exists(a));
    EXPECT_EQ(ReadFile(dir / "A.TXT"), "A");
    EXPECT_EQ(RenameNoReplace(dir / "gone", dir / "x"), kErrorFileNotFound);
}

TEST(RenameTest, ReadOnlyFilesMayBeRenamed) {
    TempDir dir;
    const std::string a = dir.Write("a.txt", "A");
    SetMode(a, 0444);
    ASSERT_EQ(RenameNoReplace(a, dir / "b.txt"), 0);
    EXPECT_EQ(ReadFile(dir / "b.txt"), "A");
}

TEST(FileTest, ReadOnlyBitRefusesWritingAndDeletingEvenForRoot) {
    TempDir dir;
    const std::string path = dir.Write("ro.txt", "keep");
    SetMode(path, 0444);
    int error = 0;
    File file = File::OpenForReadWrite(path, error);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(error, kErrorAccessDenied);
    EXPECT_EQ(DeleteFile(path), kErrorAccessDenied);
    EXPECT_EQ(ReadFile(path), "keep");
}

TEST(FileTest, CreateNewNeverTouchesAnExistingFile) {
    TempDir dir;
    const std::string path = dir.Write("x.$$$", "precious");
    int error = 0;
    File file = File::CreateNew(path, error);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(error, kErrorAlreadyExists);
    EXPECT_EQ(ReadFile(path), "precious");
}

TEST(FileTest, WritesCopiesAndReads) {
    TempDir dir;
    const std::string source = dir.Write("src", "0123456789");
    int error = 0;
    File in = File::OpenForReading(source, error);
    ASSERT_TRUE(in.IsOpen());
    File out = File::CreateNew(dir / "dst", error);
    ASSERT_TRUE(out.IsOpen());
    ASSERT_EQ(out.CopyFrom(in, 2, 5), 0);
    ASSERT_EQ(out.WriteAll("!"), 0);
    ASSERT_EQ(out.Close(), 0);
    EXPECT_EQ(ReadFile(dir / "dst"), "23456!");
    char buffer[4];
    EXPECT_EQ(in.ReadAt(buffer, sizeof buffer, 8, error), 2);
    EXPECT_EQ(in.ReadAt(buffer, sizeof buffer, 10, error), 0);
    EXPECT_EQ(in.Size(error), 10);
}

TEST(ErrorsTest, ErrnoMapsToWindowsCodes) {
    const std::pair<int, int> cases[] = {
        {ENOENT, 2},         {ENOTDIR, 3}, {EMFILE, 4},   {ENFILE, 4},   {EACCES, 5},
        {EPERM, 5},          {EROFS, 5},   {ENOSPC, 101}, {EDQUOT, 101}, {EEXIST, 183},
        {ENAMETOOLONG, 206}, {EIO, 1117},  {EXDEV, 1117},
    };
    for (const auto& [errnoValue, code] : cases) {
        EXPECT_EQ(ErrorFromErrno(errnoValue), code) << errnoValue;
    }
}

TEST(PathsTest, CurrentDirectoryAndAbsolutePaths) {
    TempDir dir;
    const std::string before = CurrentDirectory();
    ASSERT_EQ(SetCurrentDirectory(dir.Path()), 0);
    EXPECT_EQ(AbsolutePath("x/y"), dir.Path() + "/x/y");
    EXPECT_EQ(AbsolutePath(""), dir.Path());
    EXPECT_EQ(AbsolutePath("/abs"), "/abs");
    EXPECT_EQ(SetCurrentDirectory(dir / "missing"), kErrorFileNotFound);
    EXPECT_EQ(CurrentDirectory(), dir.Path());
    ASSERT_EQ(SetCurrentDirectory(before), 0);
}

TEST(PathsTest, AbsolutePathFromABaseIgnoresTheCurrentDirectory) {
    EXPECT_EQ(AbsolutePathFrom("/data", "x/.."), "/data/x/..");
    EXPECT_EQ(AbsolutePathFrom("/data/", "x"), "/data/x");
    EXPECT_EQ(AbsolutePathFrom("/", "x"), "/x");
    EXPECT_EQ(AbsolutePathFrom("/data", ""), "/data");
    EXPECT_EQ(AbsolutePathFrom("/data", "/abs"), "/abs");
}

TEST(PathsTest, RealPathResolvesEverySpellingToOnePath) {
    TempDir dir;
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
    EXPECT_EQ(RealPath(dir / "missing"), std::nullopt);
    EXPECT_EQ(RealPath(""), std::nullopt);
}

}  // namespace
}  // namespace quendal::platform
