// The attribute word on real files: permission bits and the stored user.DOSATTRIB word.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace quendal::platform {
namespace {

using test::ModeOf;
using test::SetMode;
using test::StoredAttribute;
using test::TempDir;

TEST(AttributesTest, FreshFilesAndFolders) {
    TempDir dir;
    const std::string file = dir.Write("plain.txt", "x");
    const std::string dotFile = dir.Write(".profile", "x");
    const std::string folder = dir.MakeDir("sub");
    EXPECT_EQ(ReadAttributes(file), kAttrArchive);  // no stored word: archive
    EXPECT_EQ(ReadAttributes(dotFile), kAttrArchive | kAttrHidden);
    EXPECT_EQ(ReadAttributes(folder), kAttrDirectory);
    EXPECT_FALSE(ReadAttributes(dir / "missing").ok());
    EXPECT_EQ(StoredAttribute(file), std::nullopt);
}

// Each bit set and cleared on its own, then read back, with what lands on disk.
TEST(AttributesTest, EveryBitSetsAndClears) {
    struct Case {
        std::uint16_t bit;
        const char* storedWhenSet;  // nullptr: the bit lives in the permission bits
    };
    const Case cases[] = {
        {kAttrReadOnly, nullptr},
        {kAttrHidden, "0x22"},
        {kAttrSystem, "0x24"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string file = dir.Write("f.txt", "x");
        SetMode(file, 0664);
        const std::uint16_t before = *ReadAttributes(file);
        ASSERT_FALSE(WriteAttributes(file, before, before | c.bit));
        EXPECT_EQ(ReadAttributes(file), before | c.bit) << c.bit;
        if (c.storedWhenSet == nullptr) {
            EXPECT_EQ(ModeOf(file), 0444u);
            EXPECT_EQ(StoredAttribute(file), std::nullopt);
        } else {
            EXPECT_EQ(StoredAttribute(file), c.storedWhenSet);
            EXPECT_EQ(ModeOf(file), 0664u);
        }
        ASSERT_FALSE(WriteAttributes(file, before | c.bit, before));
        EXPECT_EQ(ReadAttributes(file), before) << c.bit;
        EXPECT_EQ(ModeOf(file) & S_IWUSR, S_IWUSR);  // clearing read-only gives the owner write
    }
}

TEST(AttributesTest, ArchiveClearedIsStoredAndRead) {
    TempDir dir;
    const std::string file = dir.Write("f.txt");
    ASSERT_FALSE(WriteAttributes(file, kAttrArchive, 0));
    EXPECT_EQ(StoredAttribute(file), "0x0");
    EXPECT_EQ(ReadAttributes(file), 0);
    ASSERT_FALSE(WriteAttributes(file, 0, kAttrArchive | kAttrSystem | kAttrHidden));
    EXPECT_EQ(StoredAttribute(file), "0x26");
}

TEST(AttributesTest, UnchangedWordTouchesNothing) {
    TempDir dir;
    const std::string file = dir.Write("f.txt");
    SetMode(file, 0640);
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const std::uint16_t word = *ReadAttributes(file);
    ASSERT_FALSE(WriteAttributes(file, word, word));
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(StoredAttribute(file), std::nullopt);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(ModeOf(file), 0640u);
}

TEST(AttributesTest, StoredWordsOfOtherToolsAreRead) {
    TempDir dir;
    const std::string file = dir.Write("f.txt");
    test::SetStoredAttribute(file, "0x6");  // hidden + system, archive cleared
    EXPECT_EQ(ReadAttributes(file), kAttrHidden | kAttrSystem);
    test::SetStoredAttribute(file, std::string("0x20\0binary", 11));  // binary form with text head
    EXPECT_EQ(ReadAttributes(file), kAttrArchive);
    test::SetStoredAttribute(file, "junk");  // unreadable word: as if none were stored
    EXPECT_EQ(ReadAttributes(file), kAttrArchive);
}

// The cheaper read for edits that leave read-only alone: the same word, read-only apart.
TEST(AttributesTest, ReadingWithoutReadOnlyGivesTheRestOfTheWord) {
    TempDir dir;
    const std::string plain = dir.Write("plain");
    const std::string readOnly = dir.Write("ro");
    SetMode(readOnly, 0444);
    const std::string dot = dir.Write(".dot");
    const std::string stored = dir.Write("stored");
    test::SetStoredAttribute(stored, "0x4");
    const Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder.ok());
    for (const std::string& path : {plain, readOnly, dot, stored}) {
        const std::string name = path.substr(dir.Path().size() + 1);
        EXPECT_EQ(folder->ReadAttributesExceptReadOnly(name, false),
                  static_cast<std::uint16_t>(*ReadAttributes(path) & ~kAttrReadOnly))
            << path;
    }
    EXPECT_FALSE(folder->ReadAttributesExceptReadOnly("missing", false).ok());
}

// The read a journal uses: the same word as the plain reads, and the raw state that
// ReadRawAttributes gives, the mode only when read-only matters.
TEST(AttributesTest, ReadingWithTheRawStateGivesWhatTheSeparateReadsGive) {
    TempDir dir;
    const std::string readOnly = dir.Write("ro");
    SetMode(readOnly, 0444);
    const std::string other = dir.Write("other");
    test::SetStoredAttribute(other, std::string("0x20\0binary", 11));
    const std::string junk = dir.Write(".junk");
    test::SetStoredAttribute(junk, "junk");
    const std::string paths[] = {dir.Write("plain"), readOnly, other, junk};
    const Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder.ok());
    for (const std::string& path : paths) {
        const std::string name = path.substr(dir.Path().size() + 1);
        const Result<RawAttributes> expected = folder->ReadRawAttributes(name, false);
        ASSERT_TRUE(expected.ok()) << path;
        for (const bool readOnlyMatters : {true, false}) {
            std::optional<RawAttributes> raw;
            const Result<std::uint16_t> word =
                folder->ReadAttributesAndRaw(name, false, readOnlyMatters, raw);
            EXPECT_EQ(word, readOnlyMatters ? *folder->ReadAttributes(name, false)
                                            : *folder->ReadAttributesExceptReadOnly(name, false))
                << path;
            ASSERT_TRUE(raw.has_value()) << path;
            EXPECT_EQ(raw->modeKnown, readOnlyMatters);
            EXPECT_EQ(raw->mode, readOnlyMatters ? expected->mode : 0u) << path;
            EXPECT_EQ(raw->hasStored, expected->hasStored) << path;
            EXPECT_EQ(raw->stored, expected->stored) << path;
        }
    }
    std::optional<RawAttributes> raw;
    EXPECT_FALSE(folder->ReadAttributesAndRaw("missing", false, false, raw).ok());
    EXPECT_FALSE(raw.has_value());
}

TEST(AttributesTest, ReadOnlyMeansNoWriteBitAtAll) {
    TempDir dir;
    const std::string file = dir.Write("f.txt");
    SetMode(file, 0604);  // others may not write, the owner may
    EXPECT_FALSE(*ReadAttributes(file) & kAttrReadOnly);
    SetMode(file, 0444);
    EXPECT_TRUE(*ReadAttributes(file) & kAttrReadOnly);
}

TEST(AttributesTest, LinksActOnTheirTarget) {
    TempDir dir;
    const std::string target = dir.Write("target.txt");
    const std::string link = dir / "link.txt";
    ASSERT_EQ(symlink("target.txt", link.c_str()), 0);
    ASSERT_FALSE(WriteAttributes(link, kAttrArchive, kAttrArchive | kAttrSystem));
    EXPECT_EQ(StoredAttribute(target), "0x24");
    EXPECT_EQ(ReadAttributes(link), kAttrArchive | kAttrSystem);
}

TEST(AttributesTest, DotNamesStayHidden) {
    TempDir dir;
    const std::string file = dir.Write(".hidden");
    const std::uint16_t word = *ReadAttributes(file);
    ASSERT_FALSE(WriteAttributes(file, word, word & ~kAttrHidden));
    EXPECT_TRUE(*ReadAttributes(file) & kAttrHidden);
}

}  // namespace
}  // namespace quendal::platform
