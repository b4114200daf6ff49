#include "platform/mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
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
        // Letters ignore case.
        {"*.TXT", "a.txt", true},
        {"*.txt", "A.TXT", true},
        {"*.txt", "a.b.txt", true},
        {"*.txt", "a.txt.bak", false},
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

// Names are text: letters of any script ignore case, and '?' takes one character.
TEST(MaskTest, LettersOfAnyScriptAndWholeCharacters) {
    const MaskCase cases[] = {
        {"É*", "école.txt", true},
        {"é*", "ÉCOLE.TXT", true},
        {"*.TXT", "café.txt", true},
        {"ΣΟΦΙΑ.*", "σοφια.txt", true},
        {"*ς.txt", "ΟΔΟΣ.TXT", true},  // final and plain small sigma are one letter
        {"москва*", "МОСКВА.doc", true},
        {"STRAßE.*", "straẞe.odt", true},
        {"straße.*", "strasse.odt", false},  // one character is not two
        {"I*", "ıx", false},                 // Turkish i: the default folding keeps them apart
        {"I*", "İx", false},
        {"s*", "ſx", true},               // 'ſ' folds to 's', as in every search
        {"*K.txt", "5\u212A.TXT", true},  // and the Kelvin sign to 'k'
        // '?' is one character however many bytes it takes.
        {"?cole.txt", "école.txt", true},
        {"??cole.txt", "école.txt", false},
        {"caf?.txt", "café.txt", true},
        {"?.txt", "€.txt", true},
        {"?.txt", "😀.txt", true},
        {"??.txt", "😀.txt", true},  // a '?' facing the dot matches nothing
        {"?", "é", true},
        {"?x", "éx", true},
        // A byte that is not valid UTF-8 is one character and matches only itself.
        {"?x", "\xC3\xC3x", false},
        {"??x", "\xC3\xC3x", true},
        {"\xE9*", "\xE9t\xE9", true},
        {"\xE9*", "\xC9t\xE9", false},
        {"\xC3*", "\xC3\xA9", false},  // a byte never matches part of a letter
        {"*\xFF", "a\xFF", true},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches)
            << "mask '" << c.mask << "' name '" << c.name << "'";
    }
}

// A mask of any length is matched without recursion, in memory linear in its length.
TEST(MaskTest, HugeMasksNeitherRecurseNorBlowUp) {
    constexpr std::size_t kLength = 120000;
    const std::string questions(kLength, '?');
    const std::string stars(kLength, '*');
    std::string mixed;
    while (mixed.size() < kLength) {
        mixed += "*?";
    }
    mixed += ".t?t";
    EXPECT_TRUE(MatchesMask("report.txt", questions));
    EXPECT_TRUE(MatchesMask("é", questions));
    EXPECT_TRUE(MatchesMask(std::string(kLength, 'x'), questions));
    EXPECT_FALSE(MatchesMask(std::string(kLength + 1, 'x'), questions));
    EXPECT_TRUE(MatchesMask("report.txt", stars));
    EXPECT_FALSE(MatchesMask(std::string(255, 'a'), stars + "b"));
    EXPECT_TRUE(MatchesMask(std::string(255, 'a') + "b", stars + "b"));
    EXPECT_TRUE(MatchesMask("report.txt", mixed));  // each '?' facing the end takes nothing
    EXPECT_TRUE(MatchesMask(std::string(255, 'a') + ".txt", mixed));
    EXPECT_FALSE(MatchesMask(std::string(255, 'a') + ".doc", mixed));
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

// The keys decide most comparisons; where two names share their first 16 upper-cased
// bytes, or one is a prefix of the other, or they differ only in case, the order must still
// be NameLess's. Names from a few letters of both cases, '_', '.', '~' and bytes above
// 0x7F, most of them sharing long prefixes around the 16th byte.
TEST(SortNamesTest, TheOrderIsNameLessOrderWhereverKeysTie) {
    const std::string letters = "aAbB_.~0\xC3\xA9\xFF";
    std::mt19937 random(7);
    std::set<std::string> unique;
    for (int i = 0; i < 3000; ++i) {
        std::string name = i % 3 == 0 ? "IMG_20240101_12" : (i % 3 == 1 ? "x" : "");
        const std::size_t length = random() % 24;
        for (std::size_t at = 0; at < length; ++at) {
            name += letters[random() % letters.size()];
        }
        if (!name.empty()) {
            unique.insert(name);
        }
    }
    std::vector<std::string> names(unique.begin(), unique.end());
    std::shuffle(names.begin(), names.end(), random);
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end(), NameLess);
    SortNames(names);
    EXPECT_EQ(names, expected);
    for (std::size_t i = 1; i < names.size(); ++i) {
        const NameKey before = NameKeyOf(names[i - 1]);
        const NameKey after = NameKeyOf(names[i]);
        ASSERT_LE(before, after) << names[i - 1] << " / " << names[i];
    }
}

}  // namespace
}  // namespace quendal::platform
