/*
 * Checks the substring search and the streaming replacer against simpler references. Fixed
 * examples pin down the edge cases, then seeded random texts compare each search with a plain
 * std::string search, and each streamed replacement with the replacement done on the whole text at
 * once. Small alphabets make matches, near misses and overlaps frequent. The fixed seeds make a
 * failing case come back on the next run.
 */
#include "text/search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "text/stream_replace.h"
#include "text/text.h"

namespace quendal {
namespace {

// The reference folds both strings up front and leaves the rest to std::string::find. An empty
// needle is answered first, because std::string::find would match it at once.
std::size_t NaiveFind(const std::string& hay, const std::string& needle, std::size_t from,
                      bool caseSensitive) {
    if (needle.empty()) {
        return kNotFound;
    }
    const std::string h = caseSensitive ? hay : ToUpperAscii(hay);
    const std::string n = caseSensitive ? needle : ToUpperAscii(needle);
    const std::size_t at = from > h.size() ? std::string::npos : h.find(n, from);
    return at == std::string::npos ? kNotFound : at;
}

TEST(SearchTest, Basics) {
    // Starting at 2 passes over the occurrence at 1, so the one at 4 is found.
    EXPECT_EQ(FindExact("abcabc", "bc", 2), 4u);
    EXPECT_EQ(FindExact("abc", "", 0), kNotFound);
    EXPECT_EQ(FindExact("abc", "c", 9), kNotFound);
    EXPECT_EQ(FindFolded("xx ABC", "abc"), 3u);
    EXPECT_EQ(FindFolded("xx ABC", "aBd"), kNotFound);
    EXPECT_EQ(FindFolded("[{", "{"), 1u);        // '[' is not the upper case of '{'
    EXPECT_EQ(FindFolded("@", "`"), kNotFound);  // nor '@' of '`'
    // The explicit lengths keep the zero byte, where a plain literal would end.
    EXPECT_EQ(FindExact(std::string("a\0b", 3), std::string("\0b", 2)), 1u);
}

// Long haystacks take the vectorised path; occurrences sit at every offset near the
// 16- and 32-byte steps and at the very end.
TEST(SearchTest, AgreesWithNaiveSearchOnRandomTexts) {
    std::mt19937 rng(7);
    // '[' and '{', like '@' and '`', differ only in the bit 0x20 that separates the cases of a
    // letter, so folding by that bit alone would show up as a false match.
    const char alphabet[] = "aAbBzZ[{@`\x80\xFF";
    // sizeof counts the closing zero, so the last usable index is sizeof - 2.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::uniform_int_distribution<std::size_t> length(0, 300);
    for (int i = 0; i < 3000; ++i) {
        std::string hay(length(rng), ' ');
        for (char& c : hay)
            c = alphabet[pick(rng)];
        std::string needle(1 + i % 9, ' ');
        for (char& c : needle)
            c = alphabet[pick(rng)];
        // The start runs from 0 to one past the end: for 3 bytes, i % 5 gives 0 to 4.
        const std::size_t from = hay.empty() ? 0 : i % (hay.size() + 2);
        for (const bool sensitive : {true, false}) {
            ASSERT_EQ(Find(hay, needle, from, sensitive).at,
                      NaiveFind(hay, needle, from, sensitive))
                << "needle '" << needle << "' from " << from << " in '" << hay << "'";
        }
    }
}

std::string PlainReplaceAll(const std::string& search, const std::string& replacement,
                            const std::string& text, bool caseSensitive) {
    return ReplaceAllInName(search, replacement, text, caseSensitive);
}

// Pieces are 0 to 9 bytes long, so empty feeds occur too. The search must not be empty, or the
// bound on PendingSize could not hold.
std::string StreamAll(const std::string& search, const std::string& replacement,
                      const std::string& text, bool caseSensitive, std::mt19937& rng) {
    StreamReplacer replacer(search, replacement);
    std::uniform_int_distribution<std::size_t> pieceSize(0, 9);
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t n = std::min(pieceSize(rng), text.size() - at);
        replacer.Feed(std::string_view(text).substr(at, n), caseSensitive, out);
        // At most search.size() - 1 bytes can be an unfinished occurrence; a longer tail should
        // already be written out.
        EXPECT_LT(replacer.PendingSize(), search.size());
        at += n;
    }
    replacer.Finish(out);
    return out;
}

TEST(StreamReplacerTest, PiecesGiveTheWholeTextResult) {
    std::mt19937 rng(11);
    const char alphabet[] = "aAb@#";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    for (int i = 0; i < 5000; ++i) {
        std::string text(rng() % 60, ' ');
        for (char& c : text)
            c = alphabet[pick(rng)];
        std::string search(1 + rng() % 5, ' ');
        for (char& c : search)
            c = alphabet[pick(rng)];
        // An empty replacement is drawn too, which deletes the matches.
        std::string replacement(rng() % 6, ' ');
        for (char& c : replacement)
            c = alphabet[pick(rng)];
        for (const bool sensitive : {true, false}) {
            ASSERT_EQ(StreamAll(search, replacement, text, sensitive, rng),
                      PlainReplaceAll(search, replacement, text, sensitive))
                << "'" << search << "' -> '" << replacement << "' in '" << text << "'";
        }
    }
}

TEST(StreamReplacerTest, CountsReplacementsAndKeepsNoMoreThanItMust) {
    StreamReplacer replacer("abc", "x");
    std::string out;
    EXPECT_EQ(replacer.Feed("zzab", true, out), 0u);
    EXPECT_EQ(out, "zz");  // "ab" may begin an occurrence
    // The "c" completes the held "ab", and the new "ab" is held in turn; Feed returns the count of
    // this call, not a running total.
    EXPECT_EQ(replacer.Feed("cab", true, out), 1u);
    EXPECT_EQ(replacer.Feed("c", true, out), 1u);
    replacer.Finish(out);
    EXPECT_EQ(out, "zzxx");
}

}  // namespace
}  // namespace quendal
