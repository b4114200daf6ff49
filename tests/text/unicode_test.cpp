#include "text/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "text/search.h"
#include "text/stream_replace.h"
#include "text/text.h"

namespace quendal {
namespace {

std::string Utf8(char32_t cp) {
    std::string s;
    AppendUtf8(s, cp);
    return s;
}

TEST(Utf8Test, DecodesValidSequencesAndKeepsEveryOtherByteAlone) {
    struct Case {
        const char* bytes;
        char32_t codePoint;
        int length;
        bool valid;
    };
    const Case cases[] = {
        {"a", U'a', 1, true},
        {"\xC3\xA9", U'\u00E9', 2, true},
        {"\xE2\x82\xAC", U'\u20AC', 3, true},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
        {"\x80", 0x80, 1, false},              // a stray continuation byte
        {"\xC0\xAF", 0xC0, 1, false},          // overlong '/'
        {"\xE0\x80\xAF", 0xE0, 1, false},      // overlong
        {"\xED\xA0\x80", 0xED, 1, false},      // a surrogate
        {"\xF4\x90\x80\x80", 0xF4, 1, false},  // above U+10FFFF
        {"\xE2\x82", 0xE2, 1, false},          // cut short by the end
        {"\xE2\x28\xA1", 0xE2, 1, false},      // cut short by an ASCII byte
        {"\xFF", 0xFF, 1, false},
    };
    for (const Case& c : cases) {
        const Utf8Char got = DecodeUtf8(c.bytes, 0);
        EXPECT_EQ(static_cast<std::uint32_t>(got.codePoint),
                  static_cast<std::uint32_t>(c.codePoint))
            << c.bytes;
        EXPECT_EQ(got.length, c.length) << c.bytes;
        EXPECT_EQ(got.valid, c.valid) << c.bytes;
        if (c.valid) {
            EXPECT_EQ(Utf8(got.codePoint), c.bytes);
        }
    }
    EXPECT_TRUE(IsValidUtf8("caf\xC3\xA9 \xCE\xA3"));
    EXPECT_FALSE(IsValidUtf8("caf\xC3"));
    // The valid prefix, with the bad byte at every offset around the ASCII steps.
    for (std::size_t at = 0; at <= 70; ++at) {
        for (const std::string bad : {"\xFF", "\xC3", "\xE2\x82x", "\xED\xA0\x80"}) {
            const std::string text = std::string(at, 'a') + bad + "\xC3\xA9 more text";
            EXPECT_EQ(ValidUtf8Prefix(text), at) << at;
            EXPECT_EQ(ValidUtf8Prefix(std::string(at, 'a') + "\xCE\xA3"), at + 2) << at;
        }
    }
}

// Names as a native speaker writes them, through every case choice; the simple mapping
// keeps 'ß' and the ligature 'ﬁ' in upper case, and maps Turkish i as the default tables do.
TEST(NameCaseTest, ScriptsThroughUpperLowerAndTitle) {
    struct Case {
        const char* name;
        const char* upper;
        const char* lower;
        const char* title;
    };
    const Case cases[] = {
        {"café.txt", "CAFÉ.TXT", "café.txt", "Café.txt"},
        {"über report.txt", "ÜBER REPORT.TXT", "über report.txt", "Über Report.txt"},
        {"ÉCOLE notes.TXT", "ÉCOLE NOTES.TXT", "école notes.txt", "École Notes.txt"},
        {"Straße groß.odt", "STRAßE GROß.ODT", "straße groß.odt", "Straße Groß.odt"},
        {"STRAẞE.odt", "STRAẞE.ODT", "straße.odt", "Straße.odt"},
        // Greek: a capital sigma that ends a word becomes 'ς', also before the extension.
        {"ΣΟΦΙΑ.txt", "ΣΟΦΙΑ.TXT", "σοφια.txt", "Σοφια.txt"},
        {"ΟΔΟΣ ΣΤΑΣΗΣ.TXT", "ΟΔΟΣ ΣΤΑΣΗΣ.TXT", "οδος στασης.txt", "Οδος Στασης.txt"},
        {"σοφίας λόγος.txt", "ΣΟΦΊΑΣ ΛΌΓΟΣ.TXT", "σοφίας λόγος.txt", "Σοφίας Λόγος.txt"},
        {"Σ.txt", "Σ.TXT", "σ.txt", "Σ.txt"},  // no letter before it: no final form
        {"москва отчёт.doc", "МОСКВА ОТЧЁТ.DOC", "москва отчёт.doc", "Москва Отчёт.doc"},
        {"ЁЛКА.txt", "ЁЛКА.TXT", "ёлка.txt", "Ёлка.txt"},
        // Turkish: 'ı' and 'i' both have 'I' as upper case; 'İ' lowers to plain 'i'.
        {"kırmızı ipek.txt", "KIRMIZI IPEK.TXT", "kırmızı ipek.txt", "Kırmızı Ipek.txt"},
        {"İSTANBUL.txt", "İSTANBUL.TXT", "istanbul.txt", "Istanbul.txt"},
        {"ﬁle ﬂow.txt", "ﬁLE ﬂOW.TXT", "ﬁle ﬂow.txt", "ﬁle ﬂow.txt"},
        {"ǆungla.txt", "ǄUNGLA.TXT", "ǆungla.txt", "ǅungla.txt"},  // a title-case digraph
        {"2ème étage.txt", "2ÈME ÉTAGE.TXT", "2ème étage.txt", "2Ème Étage.txt"},
        {"报告 final.txt", "报告 FINAL.TXT", "报告 final.txt", "报告 Final.txt"},
        {"𐐨𐐯 x.txt", "𐐀𐐇 X.TXT", "𐐨𐐯 x.txt", "𐐀𐐯 X.txt"},  // four-byte letters
        // Invalid UTF-8 stays byte for byte; its bytes do not take the capital.
        {"\xC3 caf\xC3\xA9\xFF.txt", "\xC3 CAF\xC3\x89\xFF.TXT", "\xC3 caf\xC3\xA9\xFF.txt",
         "\xC3 Caf\xC3\xA9\xFF.txt"},
        {"\xE9t\xE9 x.TXT", "\xE9T\xE9 X.TXT", "\xE9t\xE9 x.txt", "\xE9T\xE9 X.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ApplyCaseChoice(c.name, kCaseUpper), c.upper) << c.name;
        EXPECT_EQ(ApplyCaseChoice(c.name, kCaseLower), c.lower) << c.name;
        EXPECT_EQ(ApplyCaseChoice(c.name, kCaseTitle), c.title) << c.name;
        EXPECT_EQ(ApplyCaseChoice(c.name, kCaseKeep), c.name) << c.name;
    }
}

TEST(NameCaseTest, ReplaceWithoutCaseMatchesWholeCharactersOfAnyLength) {
    struct Case {
        const char* search;
        const char* replacement;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"é", "e", "CAFÉ café.txt", "CAFe cafe.txt"},
        {"ÉCOLE", "school", "école-École.txt", "school-school.txt"},
        {"straße", "Weg", "STRAẞE Straße.odt", "Weg Weg.odt"},  // 'ẞ' folds to 'ß'
        {"ss", "x", "Straße.odt", "Straße.odt"},                // but 'ß' is not "ss"
        {"σοφια", "x", "ΣΟΦΙΑ σοφια.txt", "x x.txt"},
        {"σ", "s", "ΟΔΟΣ οδος.txt", "ΟΔΟs οδοs.txt"},  // 'σ', 'ς' and 'Σ' are one letter
        {"москва", "Kyiv", "МОСКВА.doc", "Kyiv.doc"},
        {"i", "_", "Iıİi.txt", "_ıİ_.txt"},  // the default folding keeps Turkish i apart
        {"ı", "_", "IıİI.txt", "I_İI.txt"},
        {"fi", "x", "ﬁle FILE.txt", "ﬁle xLE.txt"},  // the ligature is a letter of its own
        {"s", "z", "ſ S s", "z z z"},                // 'ſ' folds to 's', as in the engine
        {"\u212A", "k", "Kk\u212A.txt", "kkk.txt"},  // and the Kelvin sign to 'k'
        {"ω", "o", "Ω\u2126ω", "ooo"},               // the Ohm sign is Omega
        {"ⱥ", "a", "Ⱥⱥ.txt", "aa.txt"},              // two bytes and three bytes
        {"\u2C65x", "!", "\u023AX\u2C65x", "!!"},
        {"é", "e", "\xC3\xC3\xA9\xA9",
         "\xC3"
         "e\xA9"},  // invalid bytes around it stay
        // A search text that is not valid UTF-8 is bytes, as a case-sensitive one is.
        {"\xC3", "x", "\xC3\xA9\xC3.", "x\xA9x."},
        {"\xA9", "x", "\xC3\xA9", "\xC3x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplaceAllInName(c.search, c.replacement, c.name, false), c.expected)
            << "'" << c.search << "' in '" << c.name << "'";
    }
    // Case-sensitive replacement stays a byte replacement.
    EXPECT_EQ(ReplaceAllInName("é", "e", "CAFÉ café", true), "CAFÉ cafe");
}

// Every character matches every other one of its class, in names and in contents alike,
// and the prepared pattern knows how long such an occurrence can be.
TEST(CaselessSearchTest, EveryCaseClassMatchesItselfBothWays) {
    std::map<char32_t, std::vector<char32_t>> classes;  // key -> the others with that key
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if ((cp < 0xD800 || cp > 0xDFFF) && CaselessKey(cp) != cp) {
            classes[CaselessKey(cp)].push_back(cp);
        }
    }
    int checked = 0;
    for (auto& [key, members] : classes) {
        ASSERT_TRUE(CaselessKey(key) == key);
        members.push_back(key);
        std::sort(members.begin(), members.end());
        for (const char32_t needle : members) {
            const std::string n = Utf8(needle);
            const CaselessPattern pattern(n);
            EXPECT_TRUE(std::u32string(members.begin(), members.end()) == CaselessClass(needle))
                << n;
            for (const char32_t other : members) {
                const std::string text = "<" + Utf8(other) + ">";
                const Match byName = FindCaseless(text, n);
                const Match byPattern = pattern.Find(text);
                ASSERT_EQ(byName.at, 1u) << n << " " << text;
                ASSERT_EQ(byName.length, text.size() - 2) << n << " " << text;
                ASSERT_EQ(byPattern.at, byName.at);
                ASSERT_EQ(byPattern.length, byName.length);
                EXPECT_GE(pattern.MaxMatchLength(), byName.length);
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 1000);  // the tables were there: Latin, Greek, Cyrillic, ...
}

std::string StreamAll(StreamReplacer& replacer, std::string_view text,
                      const std::vector<std::size_t>& cuts) {
    std::string out;
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        replacer.Feed(text.substr(at, cut - at), false, out);
        at = cut;
    }
    replacer.Feed(text.substr(at), false, out);
    replacer.Finish(out);
    return out;
}

TEST(CaselessSearchTest, ContentsMatchALetterSplitByTheBlockSeam) {
    const std::string text = "Gruß aus MÜNCHEN, münchen und MüNCHEN.";
    const std::string expected = "Gruß aus Berlin, Berlin und Berlin.";
    // Cut once at every byte: also between the two bytes of 'Ü' and of 'ü'.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        StreamReplacer replacer("münchen", "Berlin");
        EXPECT_EQ(StreamAll(replacer, text, {cut}), expected) << "cut at " << cut;
    }
    // An occurrence can take more bytes than the search text: the Ohm sign (three bytes) is
    // a capital omega, whose small letter takes two. The kept-back tail covers it.
    const std::string ohm = "time: 3 \u2126PA, \u03A9PA.";
    for (std::size_t cut = 0; cut <= ohm.size(); ++cut) {
        StreamReplacer replacer("\u03C9pa", "x");
        EXPECT_EQ(StreamAll(replacer, ohm, {cut}), "time: 3 x, x.") << "cut at " << cut;
    }
    // Every seam at once, in one-byte pieces.
    const std::string cases = "über Über ÜBER üBer";
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < cases.size(); ++cut) {
        everyByte.push_back(cut);
    }
    StreamReplacer bytewise("ÜBER", "x");
    EXPECT_EQ(StreamAll(bytewise, cases, everyByte), "x x x x");
}

// Pieces of any size give the whole-text result, with letters of every byte length, their
// other cases, and bytes that are not valid UTF-8 mixed in.
TEST(CaselessSearchTest, StreamedContentsEqualTheNameRewrite) {
    const std::vector<std::string> alphabet = {
        "a", "A", "é", "É",      "ß", "ẞ", "σ", "ς",    "Σ",    "Ω",       "\u2126", "ω",
        "ı", "I", "i", "İ",      "ⱥ", "Ⱥ", "𐐀", "𐐨",    "\xC3", "\xA9",    "s",      "S",
        "ſ", "k", "K", "\u212A", "x", "X", "-", "\xC5", "\xE2", "\xE2\x84"};  // lone lead bytes too
    std::mt19937 rng(12);
    auto randomText = [&](std::size_t maxLetters) {
        std::string s;
        for (std::size_t n = rng() % (maxLetters + 1); n > 0; --n) {
            s += alphabet[rng() % alphabet.size()];
        }
        return s;
    };
    for (int i = 0; i < 4000; ++i) {
        const std::string text = randomText(24);
        const std::string search = randomText(3);
        if (search.empty()) {
            continue;
        }
        const std::string replacement = randomText(2);
        StreamReplacer replacer(search, replacement);
        std::string out;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n = std::min<std::size_t>(rng() % 7, text.size() - at);
            replacer.Feed(std::string_view(text).substr(at, n), false, out);
            ASSERT_LT(replacer.PendingSize(), 4 * search.size());
            at += n;
        }
        replacer.Finish(out);
        ASSERT_EQ(out, ReplaceAllInName(search, replacement, text, false))
            << "'" << search << "' -> '" << replacement << "' in '" << text << "'";
    }
}

// Long texts take the vectorised skip to the first byte; an occurrence sits at every
// offset around its 16-byte steps, among near misses (other letters of the same lead byte).
TEST(CaselessSearchTest, LongTextsFindTheOccurrenceAtEveryOffset) {
    for (const char* needle : {"ÜBER", "über", "σοφία", "Ω\u2126"}) {
        const CaselessPattern pattern(needle);
        const std::string occurrence =
            ToLowerText(needle) == needle ? ToUpperText(needle) : ToLowerText(needle);
        for (std::size_t offset = 0; offset < 48; ++offset) {
            std::string text;
            while (text.size() < offset) {
                text += text.size() + 2 <= offset ? "ä" : "x";
            }
            text += occurrence + "\xC3\xA4 tail";
            const Match m = pattern.Find(text, 0);
            ASSERT_EQ(m.at, offset) << needle << " at " << offset;
            ASSERT_EQ(m.length, occurrence.size());
            EXPECT_FALSE(pattern.Find(text, offset + 1).Found());
            EXPECT_FALSE(pattern.Find(text, text.size() + 5).Found());
        }
    }
}

TEST(CaselessSearchTest, AsciiSearchTextsKeepTheByteRule) {
    const CaselessPattern pattern("NEEDLE");
    EXPECT_EQ(pattern.MaxMatchLength(), 6u);
    const Match m = pattern.Find("a needle \xC3\xA9 Needle", 3);
    EXPECT_EQ(m.at, 12u);
    EXPECT_EQ(m.length, 6u);
    // A search text that is not valid UTF-8 is bytes, too.
    EXPECT_EQ(CaselessPattern("\xC3x").Find("\xC3\xA9\xC3X").at, 2u);
}

}  // namespace
}  // namespace quendal
