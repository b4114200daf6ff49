// The attribute word on real files: permission bits and the stored user.DOSATTRIB word.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <optional>

#include "platform/fault.h"
#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace quendal::platform {
namespace {

using test::ModeOf;
using test::SetMode;
using test::SetStoredAttribute;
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

// Samba 4.17's stored word after a client's `setmode f +hsr`: version 5, the word 0x07 and
// the creation time (hex bytes).
constexpr const char* kSambaWord =
    "00 00 05 00 05 00 00 00 11 00 00 00 07 00 00 00 f6 e5 d4 c3 b2 a1 d9 01";

std::string Bytes(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Each bit set and cleared on its own, then read back, with what lands on disk: read-only
// in the permission bits and the stored word, the others in the stored word.
TEST(AttributesTest, EveryBitSetsAndClears) {
    struct Case {
        std::uint16_t bit;
        const char* storedWhenSet;
        std::uint32_t modeWhenSet;
        const char* storedWhenCleared;
    };
    const Case cases[] = {
        {kAttrReadOnly, "0x21", 0444, "0x20"},
        {kAttrHidden, "0x22", 0664, "0x20"},
        {kAttrSystem, "0x24", 0664, "0x20"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string file = dir.Write("f.txt", "x");
        SetMode(file, 0664);
        const std::uint16_t before = *ReadAttributes(file);
        ASSERT_FALSE(WriteAttributes(file, before, before | c.bit));
        EXPECT_EQ(ReadAttributes(file), before | c.bit) << c.bit;
        EXPECT_EQ(StoredAttribute(file), c.storedWhenSet);
        EXPECT_EQ(ModeOf(file), c.modeWhenSet);
        ASSERT_FALSE(WriteAttributes(file, before | c.bit, before));
        EXPECT_EQ(ReadAttributes(file), before) << c.bit;
        EXPECT_EQ(StoredAttribute(file), c.storedWhenCleared);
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

// A write that changes no bit: a file without a stored word gets one (every reader then
// sees the archive bit this program reads), a stored word that holds the bits already is
// not touched, whatever its form.
TEST(AttributesTest, UnchangedWordIsStoredOnlyWhereThereIsNone) {
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        std::optional<std::string> storedAfter;
    };
    const Case cases[] = {
        {"no word", std::nullopt, "0x20"},
        {"text", "0x20", "0x20"},
        {"text with NUL", std::string("0x20\0", 5), std::string("0x20\0", 5)},
        {"Samba's binary form", Bytes(kSambaWord), Bytes(kSambaWord)},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string file = dir.Write("f.txt");
        SetMode(file, 0640);
        if (c.stored) {
            test::SetStoredAttribute(file, *c.stored);
        }
        struct stat before;
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        const std::uint16_t word = *ReadAttributes(file);
        ASSERT_FALSE(WriteAttributes(file, word, word)) << c.what;
        EXPECT_EQ(StoredAttribute(file), c.storedAfter) << c.what;
        EXPECT_EQ(ModeOf(file), 0640u) << c.what;
        if (c.stored) {
            struct stat after;
            ASSERT_EQ(stat(file.c_str(), &after), 0);
            EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec) << c.what;
            EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << c.what;
        }
    }
}

TEST(AttributesTest, StoredWordsOfOtherToolsAreRead) {
    struct Case {
        const char* what;
        std::string stored;
        std::uint16_t word;
    };
    const Case cases[] = {
        {"Wine's text", "0x6", kAttrHidden | kAttrSystem},
        {"text with NUL", std::string("0x21\0", 5), kAttrArchive | kAttrReadOnly},
        {"Samba's binary form", Bytes(kSambaWord), kAttrReadOnly | kAttrHidden | kAttrSystem},
        {"text head of no known form", std::string("0x20\0binary", 11), kAttrArchive},
        {"junk", "junk", kAttrArchive},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string file = dir.Write("f.txt");
        test::SetStoredAttribute(file, c.stored);
        EXPECT_EQ(ReadAttributes(file), c.word) << c.what;
        EXPECT_EQ(ModeOf(file) & S_IWUSR, S_IWUSR) << c.what;  // reading changes nothing
    }
}

// A binary word keeps its form, its creation time and every other field; only the
// attribute field changes, read-only included.
TEST(AttributesTest, BinaryWordIsWrittenBackInItsForm) {
    TempDir dir;
    const std::string file = dir.Write("f.txt");
    test::SetStoredAttribute(file, Bytes(kSambaWord));
    const std::uint16_t word = *ReadAttributes(file);
    ASSERT_FALSE(WriteAttributes(file, word, kAttrArchive));
    EXPECT_EQ(StoredAttribute(file),
              Bytes("00 00 05 00 05 00 00 00 11 00 00 00 20 00 00 00 f6 e5 d4 c3 b2 a1 d9 01"));
    EXPECT_EQ(ReadAttributes(file), kAttrArchive);
}

// What no form reads is never overwritten: the write fails with its reason and touches
// neither the stored bytes nor the permission bits.
TEST(AttributesTest, UnknownStoredWordIsLeftAlone) {
    const std::string unknown[] = {"junk", std::string("0x20\0binary", 11),
                                   Bytes(kSambaWord).substr(0, 20)};
    for (const std::string& stored : unknown) {
        TempDir dir;
        const std::string file = dir.Write("f.txt");
        SetMode(file, 0644);
        test::SetStoredAttribute(file, stored);
        const std::uint16_t word = *ReadAttributes(file);
        for (const int wanted : {word | 0, word | kAttrReadOnly, word | kAttrHidden}) {
            EXPECT_EQ(WriteAttributes(file, word, static_cast<std::uint16_t>(wanted)),
                      make_error_code(Errc::kStoredWordUnknown));
            EXPECT_EQ(StoredAttribute(file), stored);
            EXPECT_EQ(ModeOf(file), 0644u);
        }
    }
}

// Read-only lives in two places; either one makes the file read-only, for reading and for
// opening to write.
TEST(AttributesTest, ReadOnlyInEitherPlace) {
    struct Case {
        const char* what;
        std::uint32_t mode;
        std::optional<std::string> stored;
        bool readOnly;
    };
    const Case cases[] = {
        {"no write bit", 0444, std::nullopt, true},
        {"stored word", 0644, "0x21", true},
        {"Samba's stored word", 0644, Bytes(kSambaWord), true},
        {"both", 0444, "0x1", true},
        {"neither", 0644, "0x20", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string file = dir.Write("f.txt");
        SetMode(file, c.mode);
        if (c.stored) {
            test::SetStoredAttribute(file, *c.stored);
        }
        EXPECT_EQ((*ReadAttributes(file) & kAttrReadOnly) != 0, c.readOnly) << c.what;
        const Result<Folder> folder = Folder::Open(dir.Path());
        ASSERT_TRUE(folder.ok());
        const Result<File> opened =
            File::OpenEntry(*folder, "f.txt", false, File::Access::kReadWrite);
        EXPECT_EQ(opened == Errc::kAccessDenied, c.readOnly) << c.what;
    }
}

// The cheaper read for edits that leave read-only alone: the same word, read-only only as
// the stored word says.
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
    // Read-only that the stored word holds costs no stat and is read.
    const std::string storedReadOnly = dir.Write("stored-ro");
    test::SetStoredAttribute(storedReadOnly, "0x21");
    EXPECT_EQ(folder->ReadAttributesExceptReadOnly("stored-ro", false),
              kAttrReadOnly | kAttrArchive);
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

// The word worked out from a raw state is the word a read gives, for every stored form,
// mode and name, and for the raw state a write leaves (which the journal foresees).
TEST(AttributesTest, TheWordOfARawStateIsTheWordReadFromIt) {
    TempDir dir;
    struct Case {
        const char* name;
        mode_t mode;
        std::string stored;  // "" for none
    };
    const Case cases[] = {
        {"plain", 0644, ""},
        {".dot", 0644, ""},
        {"ro", 0444, ""},
        {"text", 0600, "0x27"},
        {".text nul", 0644, std::string("0x2\0", 4)},
        {"empty field", 0644, "0x"},
        {"samba", 0644, std::string("\0\0\5\0\5\0\0\0\x11\0\0\0\3\0\0\0\1\2\3\4\5\6\7\x08", 24)},
        {"junk", 0444, "junk"},
    };
    const Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder.ok());
    for (const Case& c : cases) {
        const std::string path = dir.Write(c.name);
        if (!c.stored.empty()) {
            test::SetStoredAttribute(path, c.stored);
        }
        SetMode(path, c.mode);
        for (const std::uint16_t flip : {0, 0x1, 0x2, 0x4, 0x20, 0x27}) {
            SCOPED_TRACE(std::string(c.name) + " flip " + std::to_string(flip));
            for (const bool readOnlyMatters : {true, false}) {
                std::optional<RawAttributes> raw;
                const Result<std::uint16_t> word =
                    folder->ReadAttributesAndRaw(c.name, false, readOnlyMatters, raw);
                ASSERT_TRUE(word.ok() && raw.has_value());
                EXPECT_EQ(WordOfRawAttributes(*raw, c.name), *word) << readOnlyMatters;
            }
            // The state a write leaves, worked out, reads as the word the write leaves.
            const Result<RawAttributes> before = folder->ReadRawAttributes(c.name, false);
            const Result<File> open = File::OpenEntry(*folder, c.name, false, File::Access::kRead);
            ASSERT_TRUE(open.ok());
            EXPECT_EQ(open->ReadRawAttributes(), *before);  // the same state, by the open file
            const Result<std::uint16_t> current = folder->ReadAttributes(c.name, false);
            ASSERT_TRUE(before.ok() && current.ok());
            const auto wanted = static_cast<std::uint16_t>(*current ^ flip);
            if (folder->WriteAttributes(c.name, false, *current, wanted)) {
                continue;  // a stored word of an unknown form refuses every write
            }
            const RawAttributes after = RawAttributesAfterWrite(*before, *current, wanted, c.name);
            EXPECT_EQ(after, *folder->ReadRawAttributes(c.name, false));
            EXPECT_EQ(WordOfRawAttributes(after, c.name), *folder->ReadAttributes(c.name, false));
        }
    }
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

// The stored word is reached relative to an open folder: by the *xattrat calls where the
// kernel has them, else through the folder's /proc path. Both act on the same entries: the
// file named, a link itself where links are not followed, the folder itself for "".
TEST(AttributesTest, BothWaysToTheStoredWordActAlike) {
    for (const bool procPaths : {false, true}) {
        SCOPED_TRACE(procPaths ? "/proc paths" : "*xattrat calls");
        UseProcPathsForStoredWords(procPaths);
        TempDir dir;
        dir.Write("f.txt", "x");
        ASSERT_EQ(symlink("f.txt", (dir / "link").c_str()), 0);
        const Result<Folder> folder = Folder::Open(dir.Path());
        ASSERT_TRUE(folder);
        ASSERT_FALSE(folder->WriteAttributes("f.txt", false, kAttrArchive, kAttrHidden));
        EXPECT_EQ(StoredAttribute(dir / "f.txt"), "0x2");
        EXPECT_EQ(folder->ReadAttributes("f.txt", false), kAttrHidden);
        // Through the link: its target's word; of the link itself: none can be stored.
        EXPECT_EQ(folder->ReadAttributes("link", true), kAttrHidden);
        Result<RawAttributes> raw = folder->ReadRawAttributes("f.txt", false);
        ASSERT_TRUE(raw);
        EXPECT_TRUE(raw->hasStored);
        RawAttributes none = *raw;
        none.hasStored = false;
        none.stored.clear();
        ASSERT_FALSE(folder->WriteRawAttributes("f.txt", false, *raw, none));
        EXPECT_EQ(StoredAttribute(dir / "f.txt"), std::nullopt);
        ASSERT_FALSE(folder->WriteRawAttributes("f.txt", false, none, *raw));
        EXPECT_EQ(StoredAttribute(dir / "f.txt"), "0x2");
        // The folder itself.
        ASSERT_FALSE(
            folder->WriteAttributes("", false, kAttrDirectory, kAttrDirectory | kAttrSystem));
        EXPECT_EQ(StoredAttribute(dir.Path()), "0x4");
        EXPECT_EQ(folder->ReadAttributes("", false), kAttrDirectory | kAttrSystem);
        EXPECT_FALSE(folder->ReadAttributes("missing", false).ok());
    }
    UseProcPathsForStoredWords(false);
}

TEST(AttributesTest, DotNamesStayHidden) {
    TempDir dir;
    const std::string file = dir.Write(".hidden");
    const std::uint16_t word = *ReadAttributes(file);
    ASSERT_FALSE(WriteAttributes(file, word, word & ~kAttrHidden));
    EXPECT_TRUE(*ReadAttributes(file) & kAttrHidden);
}

// A write acts on the entry it checked, and only while it is as read: another program's
// change between the read and the write wins, whatever it was.
TEST(AttributesTest, AWriteActsOnlyOnWhatItRead) {
    struct Case {
        const char* what;
        // Done by "another program" between the read and the write.
        void (*meanwhile)(const TempDir& dir);
        Errc expected;
    };
    const Case cases[] = {
        {"a link to a file outside swapped in",
         [](const TempDir& dir) {
             ASSERT_EQ(rename((dir / "f.txt").c_str(), (dir / "gone").c_str()), 0);
             ASSERT_EQ(symlink((dir / "outside/secret").c_str(), (dir / "f.txt").c_str()), 0);
         },
         Errc::kNotAFile},
        {"another file saved in its place",
         [](const TempDir& dir) {
             dir.Write("new.txt", "saved");
             ASSERT_EQ(rename((dir / "new.txt").c_str(), (dir / "f.txt").c_str()), 0);
         },
         Errc::kReplacedSinceListed},
        {"its stored word changed",
         [](const TempDir& dir) { SetStoredAttribute(dir / "f.txt", "0x24"); },
         Errc::kChangedSinceRead},
        {"made read-only", [](const TempDir& dir) { SetMode(dir / "f.txt", 0444); },
         Errc::kChangedSinceRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.Write("f.txt", "x");
        const std::string secret = dir.Write("outside/secret", "keep");
        SetMode(secret, 0600);
        SetMode(dir / "f.txt", 0644);
        const Result<Folder> folder = Folder::Open(dir.Path());
        ASSERT_TRUE(folder);
        const Result<std::uint16_t> word = folder->ReadAttributes("f.txt", false);
        const Result<RawAttributes> raw = folder->ReadRawAttributes("f.txt", false);
        ASSERT_TRUE(word && raw);
        const std::uint64_t inode = test::InodeOf(dir / "f.txt");
        c.meanwhile(dir);
        const std::optional<std::string> storedThen = StoredAttribute(dir / "f.txt");
        const mode_t modeThen = ModeOf(dir / "f.txt");
        // --set r --set h, by the word and by the raw state the journal writes.
        const auto wanted = static_cast<std::uint16_t>(*word | kAttrReadOnly | kAttrHidden);
        EXPECT_EQ(folder->WriteAttributes("f.txt", false, *word, wanted, inode),
                  make_error_code(c.expected));
        const RawAttributes after = RawAttributesAfterWrite(*raw, *word, wanted, "f.txt");
        EXPECT_EQ(folder->WriteRawAttributes("f.txt", false, *raw, after, inode),
                  make_error_code(c.expected));
        EXPECT_EQ(StoredAttribute(dir / "f.txt"), storedThen);
        EXPECT_EQ(ModeOf(dir / "f.txt") & 07777, modeThen & 07777);
        EXPECT_EQ(ModeOf(secret) & 07777, 0600u);
        EXPECT_EQ(StoredAttribute(secret), std::nullopt);
    }
}

// Where the word is written by what it is now (no state read ahead), a change that leaves
// the word as read is no reason to refuse: the mode is worked out from the one there now.
TEST(AttributesTest, ReadOnlyIsSetOnTheModeThereNow) {
    TempDir dir;
    const std::string file = dir.Write("f.txt");
    SetMode(file, 0664);
    const Result<Folder> folder = Folder::Open(dir.Path());
    const Result<std::uint16_t> word = folder->ReadAttributes("f.txt", false);
    ASSERT_TRUE(word);
    SetMode(file, 0600);  // another program: still writable, so the word is the same
    ASSERT_FALSE(folder->WriteAttributes("f.txt", false, *word, *word | kAttrReadOnly));
    EXPECT_EQ(ModeOf(file) & 07777, 0400u);
}

// Of the two halves of a write, the one that needs write permission goes first, and a
// failure of the second puts the first back: nothing is left half made.
TEST(AttributesTest, ASecondHalfThatFailsPutsTheFirstBack) {
    static int calls = 0;
    SetFaultHook([](FaultPoint point) -> std::error_code {
        if (point != FaultPoint::kAttributeWrite && point != FaultPoint::kAttributeSecondHalf) {
            return {};
        }
        return ++calls == 2 ? make_error_code(Errc::kDiskFull) : std::error_code();
    });
    struct Case {
        const char* what;
        mode_t mode;
        std::uint16_t flip;
    };
    const Case cases[] = {
        {"set read-only and hidden: the word, then the mode", 0644, kAttrReadOnly | kAttrHidden},
        {"clear read-only, set system: the mode, then the word", 0444, kAttrReadOnly | kAttrSystem},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir.Write("f.txt");
        SetStoredAttribute(file, "0x20");
        SetMode(file, c.mode);
        const Result<Folder> folder = Folder::Open(dir.Path());
        const Result<std::uint16_t> word = folder->ReadAttributes("f.txt", false);
        ASSERT_TRUE(word);
        calls = 0;
        EXPECT_EQ(folder->WriteAttributes("f.txt", false, *word, *word ^ c.flip),
                  make_error_code(Errc::kDiskFull));
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(StoredAttribute(file), "0x20");
        EXPECT_EQ(ModeOf(file) & 07777, c.mode);
        // Without the fault, both halves.
        calls = 10;
        ASSERT_FALSE(folder->WriteAttributes("f.txt", false, *word, *word ^ c.flip));
        EXPECT_EQ(folder->ReadAttributes("f.txt", false), *word ^ c.flip);
    }
    SetFaultHook(nullptr);
}

// A bit read from the name is stored only when the user sets it: a rename that takes the
// dot away must not leave the file hidden by a word nobody asked for.
TEST(AttributesTest, TheHiddenBitOfADotNameIsNotStored) {
    TempDir dir;
    const std::string file = dir.Write(".xa.txt");
    const Result<Folder> folder = Folder::Open(dir.Path());
    const Result<std::uint16_t> word = folder->ReadAttributes(".xa.txt", false);
    ASSERT_EQ(word, kAttrHidden | kAttrArchive);
    const Result<RawAttributes> raw = folder->ReadRawAttributes(".xa.txt", false);
    ASSERT_TRUE(raw);
    // --clear r on a file without a word stores one: without the name's hidden bit.
    ASSERT_FALSE(folder->WriteAttributes(".xa.txt", false, *word, *word));
    EXPECT_EQ(StoredAttribute(file), "0x20");
    EXPECT_EQ(RawAttributesAfterWrite(*raw, *word, *word, ".xa.txt").stored, "0x20");
    EXPECT_EQ(WordAfterWrite(kAttrArchive, *word, *word, false, true), kAttrArchive);
    ASSERT_FALSE(folder->RenameNoReplace(".xa.txt", "ya.txt"));
    EXPECT_EQ(folder->ReadAttributes("ya.txt", false), kAttrArchive);
    // Set on a name without the dot, it is stored as any bit.
    ASSERT_FALSE(
        folder->WriteAttributes("ya.txt", false, kAttrArchive, kAttrArchive | kAttrHidden));
    EXPECT_EQ(StoredAttribute(dir / "ya.txt"), "0x22");
}

// A rename names the file it was given: another file saved under the name since the
// listing (an editor writes a new file and renames it over) stays as it is.
TEST(AttributesTest, ARenameOfAFileReplacedSinceItWasListedIsRefused) {
    TempDir dir;
    dir.Write("a.txt", "listed");
    const std::uint64_t listed = test::InodeOf(dir / "a.txt");
    dir.Write("save.tmp", "saved");
    ASSERT_EQ(rename((dir / "save.tmp").c_str(), (dir / "a.txt").c_str()), 0);
    const Result<Folder> folder = Folder::Open(dir.Path());
    EXPECT_EQ(folder->RenameNoReplace("a.txt", "b.txt", listed),
              make_error_code(Errc::kReplacedSinceListed));
    EXPECT_EQ(test::ReadFile(dir / "a.txt"), "saved");
    EXPECT_FALSE(test::Exists(dir / "b.txt"));
    EXPECT_FALSE(folder->RenameNoReplace("a.txt", "b.txt", test::InodeOf(dir / "a.txt")));
    EXPECT_EQ(test::ReadFile(dir / "b.txt"), "saved");
}

// A file system that keeps no extended attributes (ramfs): read-only goes to the mode
// alone; bits that only the stored word can hold are refused whole, nothing touched.
TEST(AttributesTest, AFileSystemWithoutWordsTakesReadOnlyAloneAndRefusesTheRest) {
    TempDir dir;
    const std::string mountPoint = dir.MakeDir("ramfs");
    if (mount("quendal-test", mountPoint.c_str(), "ramfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "cannot mount a ramfs here (needs root): " << std::strerror(errno);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    const std::string file = mountPoint + "/f.txt";
    FILE* made = std::fopen(file.c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    SetMode(file, 0444);
    const Result<Folder> folder = Folder::Open(mountPoint);
    const Result<std::uint16_t> word = folder->ReadAttributes("f.txt", false);
    ASSERT_EQ(word, kAttrReadOnly | kAttrArchive);
    // --set h --clear r: refused whole, with its reason; the mode stays.
    EXPECT_EQ(folder->WriteAttributes("f.txt", false, *word, kAttrArchive | kAttrHidden),
              make_error_code(Errc::kWordNotStorable));
    EXPECT_EQ(ModeOf(file) & 07777, 0444u);
    // --clear r alone: the mode.
    ASSERT_FALSE(folder->WriteAttributes("f.txt", false, *word, kAttrArchive));
    EXPECT_EQ(ModeOf(file) & 07777, 0644u);
    EXPECT_EQ(folder->ReadAttributes("f.txt", false), kAttrArchive);
}

}  // namespace
}  // namespace quendal::platform
