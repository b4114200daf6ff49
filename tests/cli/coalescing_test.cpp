/*
 * Checks how attribute writes are held back and merged, by putting the layer under test over an
 * in-memory fake and looking at which calls get through. The tests seed the fake's words, drive
 * the layer as a caller would, and then compare the fake's log or the word the layer returns. A
 * call that is absent from the log was answered or held by the layer itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "cli/layers.h"

namespace quendal::cli {
namespace {

using ::testing::ElementsAre;

// A layer with words in memory and a log of every call that reaches it.
class LoggingLayer final : public FileLayer {
  public:
    std::map<std::string, std::uint16_t> words;
    std::vector<std::string> log;

    std::optional<std::uint16_t> ReadAttributes(const std::string& path) override {
        log.push_back("read " + path);
        const auto found = words.find(path);
        // A path without a word gives nullopt; looking it up with find keeps the read from adding
        // an entry.
        return found == words.end() ? std::nullopt : std::optional(found->second);
    }
    bool WriteAttributes(const std::string& path, std::uint16_t current,
                         std::uint16_t wanted) override {
        // The words are logged in decimal, so 0x20 shows as 32 in the expected entries.
        log.push_back("write " + path + " " + std::to_string(current) + "->" +
                      std::to_string(wanted));
        // `current` goes to the log only and is not compared with the stored word.
        words[path] = wanted;
        return true;
    }
    void Rename(const std::string& from, const std::string& to) override {
        log.push_back("rename " + from + " " + to);
        // `from` must already have a word, since operator[] would otherwise give `to` a zero one.
        words[to] = words[from];
        words.erase(from);
    }
    std::size_t ReplaceContents(const std::string& path, std::string_view, std::string_view,
                                const CaseSensitivityQuery&) override {
        log.push_back("contents " + path);
        return 0;
    }
};

const CaseSensitivityQuery kSensitive = [] { return true; };

TEST(AttributeCoalescingTest, ClearAndSetOnTheSameFileBecomeOneWrite) {
    LoggingLayer disk;
    disk.words["/d/a"] = 0x20;
    AttributeCoalescingLayer layer(disk, true);
    ASSERT_EQ(layer.ReadAttributes("/d/a"), 0x20);
    EXPECT_TRUE(layer.WriteAttributes("/d/a", 0x20, 0x00));  // Clear archive
    EXPECT_EQ(layer.ReadAttributes("/d/a"), 0x00);           // answered from the held word
    EXPECT_TRUE(layer.WriteAttributes("/d/a", 0x00, 0x02));  // Set hidden
    EXPECT_TRUE(layer.Flush());
    // The single write leads from the word on disk to the last one wanted; the 0x00 in between
    // never gets there.
    EXPECT_THAT(disk.log, ElementsAre("read /d/a", "write /d/a 32->2"));
}

TEST(AttributeCoalescingTest, AHeldWordIsWrittenBeforeAnyOtherCall) {
    LoggingLayer disk;
    disk.words["/d/a"] = 0x20;
    disk.words["/d/b"] = 0x20;
    AttributeCoalescingLayer layer(disk, true);
    (void)layer.ReadAttributes("/d/a");
    (void)layer.WriteAttributes("/d/a", 0x20, 0x00);
    (void)layer.ReplaceContents("/d/a", "x", "y", kSensitive);
    (void)layer.ReadAttributes("/d/a");
    (void)layer.WriteAttributes("/d/a", 0x00, 0x01);
    // The held 0->1 has to go out under the old name first, as /d/a is gone after the rename.
    layer.Rename("/d/a", "/d/c");
    (void)layer.ReadAttributes("/d/c");
    (void)layer.WriteAttributes("/d/c", 0x01, 0x03);
    (void)layer.ReadAttributes("/d/b");  // the next file
    EXPECT_THAT(disk.log, ElementsAre("read /d/a", "write /d/a 32->0", "contents /d/a", "read /d/a",
                                      "write /d/a 0->1", "rename /d/a /d/c", "read /d/c",
                                      "write /d/c 1->3", "read /d/b"));
    EXPECT_TRUE(layer.Flush());  // nothing held any more
    EXPECT_EQ(disk.log.size(), 9u);
}

TEST(AttributeCoalescingTest, ALeadingDotKeepsAHeldFileHidden) {
    LoggingLayer disk;
    disk.words["/d/.a"] = 0x22;
    AttributeCoalescingLayer layer(disk, true);
    (void)layer.ReadAttributes("/d/.a");
    (void)layer.WriteAttributes("/d/.a", 0x22, 0x20);  // Clear hidden: the dot stays
    // The fake knows no rule about dots, so the 0x02 missing from the written 0x20 must come from
    // the layer.
    EXPECT_EQ(layer.ReadAttributes("/d/.a"), 0x22);
}

TEST(AttributeCoalescingTest, WithoutAttributeBitsNothingIsReadOrWritten) {
    LoggingLayer disk;
    disk.words["/d/a"] = 0x21;
    AttributeCoalescingLayer layer(disk, false);
    const std::optional<std::uint16_t> word = layer.ReadAttributes("/d/a");
    ASSERT_TRUE(word.has_value());
    // The disk's 0x21 is never consulted: the word handed back here is the layer's own.
    EXPECT_TRUE(layer.WriteAttributes("/d/a", *word, *word));
    EXPECT_TRUE(layer.Flush());
    EXPECT_TRUE(disk.log.empty());
}

}  // namespace
}  // namespace quendal::cli
