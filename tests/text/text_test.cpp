/*
 * Checks the functions that cut, search, replace and re-case short texts, mostly by running tables
 * of inputs against expected results. Positions are one-based byte positions, and 0 means that
 * nothing was found. Replace-all is covered twice: by fixed examples, and by random texts whose
 * result must equal that of PlainReplaceAll, a simple scan kept here as the reference. RandomText
 * feeds that comparison from one generator, so the order of its calls decides which texts are
 * tried.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quendal {
namespace {

// Counts beyond the text are cut to what is there, and a count of 0 takes nothing.
TEST(SplicingTest, SmallPiecesFollowTheirCounts) {
    EXPECT_EQ(LeftText("abc", 2), "ab");
    EXPECT_EQ(LeftText("abc", 9), "abc");
    EXPECT_EQ(LeftText("abc", 0), "");
    EXPECT_EQ(RightText("abc", 2), "bc");
    EXPECT_EQ(RightText("abc", 9), "abc");
    EXPECT_EQ(RightText("abc", 0), "");
    // Start 2 and count 3 remove "bcd", and the insert goes where they stood. With count 0 nothing
    // is removed: start 1 inserts in front, and start 4, one past the last byte, appends.
    EXPECT_EQ(SpliceText("abcde", 2, 3, "X"), "aXe");
    EXPECT_EQ(SpliceText("abc", 1, 0, "X"), "Xabc");
    EXPECT_EQ(SpliceText("abc", 4, 0, "X"), "abcX");
    EXPECT_EQ(SpliceText("abc", 2, 99, ""), "a");
    EXPECT_EQ(RepeatText("ab", 3), "ababab");
    EXPECT_EQ(RepeatText("ab", 0), "");
}

// The sizes lie above 65535, so a length or position held in 16 bits would wrap and give a wrong
// size.
TEST(SplicingTest, NoSixteenBitLimit) {
    const std::string big(70000, 'x');
    EXPECT_EQ(LeftText(big, 66000).size(), 66000u);
    // 70000 bytes less the one removed plus the two inserted make 70001.
    EXPECT_EQ(SpliceText(big, 69999, 1, "yz").size(), 70001u);
    EXPECT_EQ(RepeatText("@", 70000).size(), 70000u);
}

TEST(PosTest, FindsFirstOccurrenceOneBased) {
    EXPECT_EQ(Pos("c", "abc"), 3u);
    EXPECT_EQ(Pos("bc", "abcbc"), 2u);
    EXPECT_EQ(Pos("x", "abc"), 0u);
    EXPECT_EQ(Pos("", "abc"), 0u);  // an empty text is never found
    EXPECT_EQ(Pos("abcd", "abc"), 0u);
}

TEST(FindNextFromTest, RealOccurrencesOnly) {
    struct Case {
        const char* search;
        const char* text;
        std::size_t start;
        std::size_t expected;
    };
    // The start is one-based too, with 0 acting like 1, and an occurrence at the start itself
    // counts. The result is counted from the beginning of the text, not from the start: "ab" in
    // "abab" from 2 gives 3.
    const Case cases[] = {
        {"ab", "abab", 0, 1}, {"ab", "abab", 1, 1}, {"ab", "abab", 2, 3},
        {"ab", "abab", 4, 0}, {"@", "x @ y", 2, 3},  // a masked search would report 1
        {"@", "@@", 2, 2},                           // prefix of '@' bytes: the real second '@'
        {"#", "##x#", 3, 4},  {"@@", "@@@@", 3, 3}, {"a", "aaa", 99, 0},  // a start past the end
                                                                          // finds nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindNextFrom(c.search, c.text, c.start), c.expected)
            << c.search << " in " << c.text << " from " << c.start;
    }
}

TEST(ReplaceAllInNameTest, ExamplesAndEdges) {
    struct Case {
        const char* search;
        const char* replacement;
        const char* name;
        bool caseSensitive;
        const char* expected;
    };
    // The last row needs folding beyond ASCII: the two letters share the byte C3 and differ in the
    // second, A9 against 89.
    const Case cases[] = {
        {"txt", "doc", "abc.txt", true, "abc.doc"},
        {"TXT", "doc", "abc.txt", false, "abc.doc"},
        {"TXT", "doc", "abc.txt", true, "abc.txt"},
        {"a", "ab", "aa", true, "abab"},  // the insert is not searched again
        {"abc", "x", "ABCabc", false, "xx"},
        {"abc", "x", "ABCabc", true, "ABCx"},
        {"TXT", "doc", "a.txt.Txt", false, "a.doc.doc"},  // continuations fold too
        {"@", "@", "@@", true, "@@"},
        {"@", "a", "x @ y", true, "x a y"},
        {"#", "##", "a#b#", true, "a##b##"},
        {"", "x", "name", true, "name"},  // empty search
        {"longer than", "x", "name", true, "name"},
        {"aa", "b", "aaa", true, "ba"},  // no overlap, left to right
        {"copy", "final", "old copy.txt", false, "old final.txt"},
        {"x", "", "xaxbx", true, "ab"},
        {"\xC3\xA9", "e", "caf\xC3\xA9.txt", true, "cafe.txt"},  // bytes, not letters
        {"\xC3\xA9", "e", "CAF\xC3\x89", false, "CAFe"},         // letters beyond ASCII fold too
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplaceAllInName(c.search, c.replacement, c.name, c.caseSensitive), c.expected)
            << "'" << c.search << "' -> '" << c.replacement << "' in '" << c.name << "'";
    }
}

// What replace-all means: scan left to right, replace each occurrence, jump past it.
std::string PlainReplaceAll(const std::string& search, const std::string& replacement,
                            const std::string& text, bool caseSensitive) {
    // An empty needle would match at every position and advance by 0, so the loop below would
    // never end on a non-empty text.
    if (search.empty()) {
        return text;
    }
    // Matching reads the folded copy while output is taken from `text`, so unmatched bytes keep
    // their case. One index serves both, which needs folding to keep every byte's position.
    const std::string hay = caseSensitive ? text : ToUpperAscii(text);
    const std::string needle = caseSensitive ? search : ToUpperAscii(search);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Near the end compare() takes only the bytes left, so a needle that no longer fits is
        // unequal. For "aa" to "b" in "aaa", the match at 0 moves i to 2, where the single "a" is
        // copied, giving "ba".
        if (hay.compare(i, needle.size(), needle) == 0) {
            out += replacement;
            i += needle.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string RandomText(std::mt19937& rng, std::size_t maxLength) {
    // Few letters, in both cases, make matches, near misses and overlaps frequent. They must stay
    // ASCII, because PlainReplaceAll folds with ToUpperAscii only.
    static const char alphabet[] = "aAbB@#.";
    std::uniform_int_distribution<std::size_t> length(0, maxLength);
    // Both bounds are inclusive. The array holds seven characters and the terminating zero, so
    // sizeof is 8 and the last index allowed is 6, the '.'.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string text(length(rng), ' ');
    for (char& c : text) {
        c = alphabet[pick(rng)];
    }
    return text;
}

TEST(ReplaceAllInNameTest, EqualsPlainReplaceAllOnRandomTexts) {
    // The fixed seed repeats the same texts on each run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(20261215);
    for (int i = 0; i < 20000; ++i) {
        // Length 0 is possible for all three texts, so empty searches, deletions and empty names
        // are tried as well.
        const std::string search = RandomText(rng, 3);
        const std::string replacement = RandomText(rng, 4);
        const std::string name = RandomText(rng, 16);
        for (const bool caseSensitive : {true, false}) {
            // ASSERT leaves the test at the first mismatch instead of reporting up to 40000 of
            // them.
            ASSERT_EQ(ReplaceAllInName(search, replacement, name, caseSensitive),
                      PlainReplaceAll(search, replacement, name, caseSensitive))
                << "'" << search << "' -> '" << replacement << "' in '" << name << "' "
                << (caseSensitive ? "sensitive" : "insensitive");
        }
    }
}

TEST(CaseTest, TitleCaseStartsWordsAfterSpacesOnly) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // A digit does not use up the capital: in "2nd part" the 'n' is the first letter of its word
    // and takes it. A hyphen or a dot starts no new word.
    const Case cases[] = {
        {"MY FILE.TXT", "My File.txt"},
        {"  x", "  X"},
        {"anne-marie", "Anne-marie"},
        {"2nd part", "2Nd Part"},
        {"default example.exe", "Default Example.exe"},
        {"", ""},
        {"\xC3\xA9t\xC3\xA9 x", "\xC3\x89t\xC3\xA9 X"},  // letters of any script take it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TitleCase(c.name), c.expected) << c.name;
    }
}

TEST(CaseTest, ApplyCaseChoiceByItemIndex) {
    EXPECT_EQ(ApplyCaseChoice("My file.TXT", 0), "My File.txt");
    EXPECT_EQ(ApplyCaseChoice("My file.TXT", 1), "my file.txt");
    EXPECT_EQ(ApplyCaseChoice("My file.TXT", 2), "MY FILE.TXT");
    // An index outside 0 to 2, negative ones included, leaves the name as it is.
    EXPECT_EQ(ApplyCaseChoice("My file.TXT", 3), "My file.TXT");
    EXPECT_EQ(ApplyCaseChoice("My file.TXT", -1), "My file.TXT");
    EXPECT_EQ(ApplyCaseChoice("\xC3\xA9", 2), "\xC3\x89");
}

}  // namespace
}  // namespace quendal
