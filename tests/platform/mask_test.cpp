#include "platform/mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quendal::platform {
namespace {

struct MaskCase {
    const char* mask;
    const char* name;
    bool matches;
};

TEST(MaskTest, WindowsRulesOnLongNames) {
    const MaskCase cases[] = {
        // "*.*" is every name, with or without a dot.
        {"*.*", "README", true},
        {"*.*", "a.b", true},
        {"*.*", "a.", true},
        {"*", "a.b.c", true},
        // A trailing dot asks for names without an extension.
        {"*.", "README", true},
        {"*.", "a.b", false},
        {"*.", ".profile", false},
        {"??.", "ab", true},
        {"??.", "a", true},
        {"??.", "abc", false},
        {"??.", "a.b", false},
        // '?' facing the end of the name or a dot matches nothing.
        {"aa?", "aa", true},
        {"aa?", "aab", true},
        {"aa?", "aabc", false},
        {"file?.txt", "file.txt", true},
        {"file?.txt", "file1.txt", true},
        {"file?.txt", "file12.txt", false},
        {"a?", "a.", true},  // a run that ends the mask takes the dot
        {"a?", "a.b", false},
        {"*.tx?", "a.tx", true},
        {"*.tx?", "a.txt", true},
        // Trailing blanks (and dots) are dropped.
        {"*. ", "a.b", true},
        {"aa? ", "aab", true},
        {"*.txt ", "a.txt", true},
        // Letters ignore ASCII case, other bytes match themselves only.
        {"*.TXT", "a.txt", true},
        {"*.txt", "A.TXT", true},
        {"*.txt", "a.b.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"\xC3\xA9*", "\xC3\x89t\xC3\xA9", false},
        // Backtracking star.
        {"*a*b*c", "xaybzc", true},
        {"*a*b*c", "xaybz", false},
        // A leading dot is an ordinary byte.
        {"*", ".profile", true},
        {".*", ".profile", true},
        {".*", "profile", false},
        // Masks that list nothing.
        {"", "a", false},
        {"   ", "a", false},
        {".", "a", false},
        {"sub/*", "a", false},
        {"*/", "a", false},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches)
            << "mask '" << c.mask << "' name '" << c.name << "'";
    }
}

TEST(MaskTest, ManyStarsStayCheap) {
    const std::string mask = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
    const std::string name(250, 'a');
    EXPECT_FALSE(MatchesMask(name, mask));
}

TEST(SortNamesTest, UpperCasedBytesThenRawBytes) {
    std::vector<std::string> names = {"b", "B", "a_", "A", "a", "_", "Z", "\xC3\xA9"};
    SortNames(names);
    // '_' (0x5F) sorts after the upper-case letters, as in an NTFS folder.
    const std::vector<std::string> expected = {"A", "a", "a_", "B", "b", "Z", "_", "\xC3\xA9"};
    EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace quendal::platform
