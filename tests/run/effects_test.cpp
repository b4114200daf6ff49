// The effects decorators: merged attribute writes, the dry run, the reports.
#include "run/effects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "files/errors.h"
#include "tests/support/temp_dir.h"

namespace quendal {
namespace {

using platform::Errc;
using platform::Folder;
using platform::Result;
using test::TempDir;
using ::testing::ElementsAre;

// Effects with words in memory and a log of every call that reaches them.
class MemoryEffects final : public Effects {
  public:
    std::map<std::string, std::uint16_t> words;
    std::vector<std::string> log;

    Result<std::uint16_t> ReadAttributes(const FileRef& file, bool /*readOnlyMatters*/) override {
        log.push_back("read " + file.path);
        const auto found = words.find(file.path);
        return found == words.end() ? Result<std::uint16_t>(Errc::kFileNotFound)
                                    : Result<std::uint16_t>(found->second);
    }
    // `current` is logged but not checked against the stored word, so a wrong one shows up only in
    // the log.
    std::error_code WriteAttributes(const FileRef& file, std::uint16_t current,
                                    std::uint16_t wanted) override {
        log.push_back("write " + file.path + " " + std::to_string(current) + "->" +
                      std::to_string(wanted));
        words[file.path] = wanted;
        return {};
    }
    void Rename(const FileRef& file, const std::string& /*newName*/,
                const std::string& newPath) override {
        log.push_back("rename " + file.path + " " + newPath);
        // The word moves with the file, so a read under the new path finds it. The copy has to
        // come before the erase, which would otherwise lose the word.
        words[newPath] = words[file.path];
        words.erase(file.path);
    }
    ContentOutcome ReplaceContents(const FileRef& file, const ReplacePlan&,
                                   const BlockGate&) override {
        log.push_back("contents " + file.path);
        return {};
    }
    Result<platform::RawAttributes> ReadRawAttributes(const FileRef& file) override {
        log.push_back("read raw " + file.path);
        return Errc::kNotSupported;
    }
    std::error_code WriteRawAttributes(const FileRef& file, const platform::RawAttributes&,
                                       const platform::RawAttributes&) override {
        log.push_back("write raw " + file.path);
        return make_error_code(Errc::kNotSupported);
    }
};

const BlockGate kSensitive = [](std::size_t) { return BlockDecision{true, false}; };

// References to files of a folder that in-memory effects never look into.
class Files {
  public:
    // For "/d/a" the last slash is at 2, so the name is the view from 3 on, "a". It views the
    // string kept here, so a FileRef must not outlive this object.
    FileRef operator()(const std::string& path) {
        m_paths.push_back(std::make_unique<std::string>(path));
        const std::string& kept = *m_paths.back();
        return FileRef{m_folder, std::string_view(kept).substr(kept.rfind('/') + 1), false, kept};
    }

  private:
    Folder m_folder = std::move(*Folder::Open("/"));
    // The strings sit behind pointers because a growing vector moves its elements: a short string
    // held directly would take its characters along and leave earlier views dangling.
    std::vector<std::unique_ptr<std::string>> m_paths;
};

// Two writes merge into one that starts from the word the disk had (0x20, logged as 32) and ends
// at the last word asked for (0x02). The step in between, 0x00, does not reach the disk.
TEST(CoalescingEffectsTest, ClearAndSetOnTheSameFileBecomeOneWrite) {
    MemoryEffects disk;
    disk.words["/d/a"] = 0x20;
    CoalescingEffects effects(disk, true);
    Files at;
    ASSERT_EQ(effects.ReadAttributes(at("/d/a"), true), std::uint16_t{0x20});
    // An error code converts to false when there is no error, so EXPECT_FALSE means the write was
    // accepted, though it is only held so far.
    EXPECT_FALSE(effects.WriteAttributes(at("/d/a"), 0x20, 0x00));             // Clear archive
    EXPECT_EQ(effects.ReadAttributes(at("/d/a"), true), std::uint16_t{0x00});  // held word
    EXPECT_FALSE(effects.WriteAttributes(at("/d/a"), 0x00, 0x02));             // Set hidden
    EXPECT_FALSE(effects.FileFinished(at("/d/a")));
    EXPECT_THAT(disk.log, ElementsAre("read /d/a", "write /d/a 32->2"));
}

TEST(CoalescingEffectsTest, AHeldWordIsWrittenBeforeAnyOtherCall) {
    MemoryEffects disk;
    disk.words["/d/a"] = 0x20;
    disk.words["/d/b"] = 0x20;
    CoalescingEffects effects(disk, true);
    Files at;
    EXPECT_TRUE(effects.ReadAttributes(at("/d/a"), true).ok());
    EXPECT_FALSE(effects.WriteAttributes(at("/d/a"), 0x20, 0x00));
    // The held word goes out before the contents are touched, so the log has "write /d/a 32->0"
    // ahead of "contents /d/a".
    EXPECT_EQ(effects.ReplaceContents(at("/d/a"), *ReplacePlan::Literal("x", "y"), kSensitive)
                  .replacements,
              0u);
    EXPECT_TRUE(effects.ReadAttributes(at("/d/a"), true).ok());
    EXPECT_FALSE(effects.WriteAttributes(at("/d/a"), 0x00, 0x01));
    // The held 0x01 goes out under the old path first; written after the rename it would address a
    // file that is gone.
    effects.Rename(at("/d/a"), "c", "/d/c");
    EXPECT_TRUE(effects.ReadAttributes(at("/d/c"), true).ok());
    EXPECT_FALSE(effects.WriteAttributes(at("/d/c"), 0x01, 0x03));
    EXPECT_TRUE(effects.ReadAttributes(at("/d/b"), true).ok());  // the next file
    EXPECT_THAT(disk.log, ElementsAre("read /d/a", "write /d/a 32->0", "contents /d/a", "read /d/a",
                                      "write /d/a 0->1", "rename /d/a /d/c", "read /d/c",
                                      "write /d/c 1->3", "read /d/b"));
    EXPECT_FALSE(effects.RunFinished());  // nothing held any more
    EXPECT_EQ(disk.log.size(), 9u);
}

// Bit 0x02 is hidden. The wanted word 0x20 lacks it, yet the read gives 0x22: a held word is
// answered as the disk would tell it, where a name starting with a dot stays hidden.
TEST(CoalescingEffectsTest, ALeadingDotKeepsAHeldFileHidden) {
    MemoryEffects disk;
    disk.words["/d/.a"] = 0x22;
    CoalescingEffects effects(disk, true);
    Files at;
    EXPECT_TRUE(effects.ReadAttributes(at("/d/.a"), true).ok());
    EXPECT_FALSE(effects.WriteAttributes(at("/d/.a"), 0x22, 0x20));  // Clear hidden: dot stays
    EXPECT_EQ(effects.ReadAttributes(at("/d/.a"), true), std::uint16_t{0x22});
}

// The false passed to the constructor turns both directions off. The read still succeeds, and
// writing back the word it gave leaves nothing for RunFinished to send.
TEST(CoalescingEffectsTest, WithoutAttributeBitsNothingIsReadOrWritten) {
    MemoryEffects disk;
    disk.words["/d/a"] = 0x21;
    CoalescingEffects effects(disk, false);
    Files at;
    const Result<std::uint16_t> word = effects.ReadAttributes(at("/d/a"), true);
    ASSERT_TRUE(word.ok());
    EXPECT_FALSE(effects.WriteAttributes(at("/d/a"), *word, *word));
    EXPECT_FALSE(effects.RunFinished());
    EXPECT_TRUE(disk.log.empty());
}

TEST(DryRunEffectsTest, LaterStepsSeeEarlierOnes) {
    TempDir dir;
    dir.Write("a", "xyz");
    test::SetMode(dir / "a", 0444);
    const Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder.ok());
    const std::string a = dir / "a";
    const std::string b = dir / "b";
    const FileRef fileA{*folder, "a", false, a};
    const FileRef fileB{*folder, "b", false, b};
    DryRunEffects effects;

    EXPECT_EQ(effects.ReadAttributes(fileA, true),
              std::uint16_t{platform::kAttrReadOnly | platform::kAttrArchive});
    // Mode 0444 makes "a" read-only, and the dry run refuses to replace its contents until the
    // word has lost bit 0x01.
    EXPECT_THROW((void)effects.ReplaceContents(fileA, *ReplacePlan::Literal("y", "Y"), kSensitive),
                 RunError);
    // This is only remembered: the disk keeps mode 0444, yet the next replacement is let through.
    // "xyz" holds one "y", hence the count of 1.
    ASSERT_FALSE(effects.WriteAttributes(fileA, 0x21, 0x20));
    EXPECT_EQ(
        effects.ReplaceContents(fileA, *ReplacePlan::Literal("y", "Y"), kSensitive).replacements,
        1u);
    effects.Rename(fileA, "b", b);
    // The disk still has "a", but the remembered rename hides it, and "b", which the disk lacks,
    // answers in its place.
    EXPECT_FALSE(effects.ReadAttributes(fileA, true).ok());
    EXPECT_EQ(effects.ReadAttributes(fileB, true), std::uint16_t{platform::kAttrArchive});
    EXPECT_EQ(
        effects.ReplaceContents(fileB, *ReplacePlan::Literal("y", "Y"), kSensitive).replacements,
        1u);  // on "a"

    dir.Write("c");
    try {
        effects.Rename(fileB, "c", dir / "c");
        FAIL() << "a rename never replaces a file";
    } catch (const RunError& error) {
        EXPECT_EQ(error.Code(), Errc::kAlreadyExists);
        // The error names "b", which the file is called by now in the dry run, not "a", under
        // which the disk has it.
        EXPECT_EQ(error.Path(), b);
    }
    // A check of the disk alone would find "a" and refuse this rename as it did the one to "c".
    effects.Rename(fileB, "a", a);  // back to a name the disk still holds
    EXPECT_EQ(effects.ReadAttributes(fileA, true), std::uint16_t{platform::kAttrArchive});

    // Not one change reached the disk.
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(test::ReadFile(dir / "a"), "xyz");
    EXPECT_EQ(test::ModeOf(dir / "a") & 0777, 0444u);
}

// The dry run and the real write agree on what a word becomes, for every pair of words
// that an edit can produce, on a plain name and on a dot name.
TEST(DryRunEffectsTest, WordsAfterAWriteAreThoseOnDisk) {
    TempDir dir;
    // `from` and `to` are 4-bit numbers that pick from these bits: 5 (0101) is read-only and
    // system. With two names that makes 2 * 16 * 16 = 512 cases.
    const std::uint16_t bits[] = {platform::kAttrReadOnly, platform::kAttrHidden,
                                  platform::kAttrSystem, platform::kAttrArchive};
    for (const char* name : {"plain", ".dot"}) {
        for (std::uint16_t from = 0; from < 16; ++from) {
            for (std::uint16_t to = 0; to < 16; ++to) {
                std::uint16_t before = 0;
                std::uint16_t after = 0;
                for (int i = 0; i < 4; ++i) {
                    before |= (from >> i & 1) ? bits[i] : 0;
                    after |= (to >> i & 1) ? bits[i] : 0;
                }
                const std::string path = dir.Write(name, "x");
                test::SetMode(path, 0644);
                ASSERT_FALSE(
                    platform::WriteAttributes(path, *platform::ReadAttributes(path), before));
                // The word is read back because the disk may not hold `before` as asked: a dot
                // name without the hidden bit still reads as hidden.
                const Result<std::uint16_t> start = platform::ReadAttributes(path);
                ASSERT_TRUE(start.ok());
                const Result<Folder> folder = Folder::Open(dir.Path());
                DryRunEffects effects;
                const FileRef file{*folder, name, false, path};
                // The dry run goes first, while the disk still holds `start`; after the real write
                // it would be looking at a file already changed.
                ASSERT_FALSE(effects.WriteAttributes(file, *start, after));
                const Result<std::uint16_t> foretold = effects.ReadAttributes(file, true);
                ASSERT_FALSE(platform::WriteAttributes(path, *start, after));
                EXPECT_EQ(foretold, *platform::ReadAttributes(path))
                    << name << " " << *start << " -> " << after;
            }
        }
    }
}

}  // namespace
}  // namespace quendal
