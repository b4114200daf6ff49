#include "text/pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/backtracking.h"
#include "text/search.h"
#include "text/stream_replace.h"
#include "text/text.h"

namespace quendal {
namespace {

struct Case {
    std::vector<ReplacePair> pairs;
    bool regex;
    bool caseSensitive;
    std::string text;
    std::string expected;
};

std::string Stream(const std::shared_ptr<const ReplacePlan>& plan, std::string_view text,
                   std::size_t block, bool caseSensitive, std::size_t* count = nullptr) {
    PlanStream stream(*plan);
    std::string out;
    std::size_t made = 0;
    for (std::size_t at = 0; at < text.size(); at += block) {
        made += stream.Feed(text.substr(at, block), caseSensitive, out);
    }
    made += stream.Finish(caseSensitive, out);
    if (count != nullptr) {
        *count = made;
    }
    return out;
}

TEST(PatternTest, ReplacementSyntaxAndPairs) {
    const std::vector<Case> cases = {
        {{{R"(^(.*)_draft(\d+)$)", "$1-v$2"}}, true, true, "report_draft12", "report-v12"},
        {{{"(?<stem>[a-z]+)(\\d)", "${2}${stem}"}}, true, true, "ab1cd2", "1ab2cd"},
        {{{"o", "$0$0"}}, true, true, "foo", "foooo"},
        {{{"a", "$$"}}, true, true, "banana", "b$n$n$"},
        {{{"(\\w+) (\\w+)", "\\U$1\\E $2 \\L$2"}}, true, true, "ab Cd", "AB Cd cd"},
        {{{"(x)|(y)", "[$1$2]"}}, true, true, "xy", "[x][y]"},  // a group not in the match
        {{{"é", "e"}}, true, false, "CAFÉ.TXT", "CAFe.TXT"},    // caseless is Unicode-aware
        {{{"É", "e"}}, true, true, "café", "café"},
        {{{"\\w+", "<$0>"}}, true, true, "naïve ωμέγα", "<naïve> <ωμέγα>"},  // UCP word chars
        {{{"x*", "-"}}, true, true, "abxc", "-a-b--c-"},  // empty matches as PCRE2 makes them
        {{{"foo", "bar"}, {"bar", "foo"}}, false, true, "foo bar foobar", "bar foo barfoo"},
        {{{"foo", "bar"}, {"bar", "foo"}}, true, true, "foo bar foobar", "bar foo barfoo"},
        {{{"ab", "1"}, {"abc", "2"}}, false, true, "abc", "1c"},  // the first pair wins
        {{{"abc", "2"}, {"ab", "1"}}, false, true, "abcab", "21"},
        {{{"FOO", "x"}, {"é", "E"}}, false, false, "foo.É", "x.E"},
        {{{"$1", "${n"}}, false, true, "a$1b", "a${nb"},  // literal pairs stay literal
        {{{"a.c", "X"}, {"[", "Y"}}, false, true, "abc a.c [", "abc X Y"},
        // Found by the pattern fuzzer:
        // a \U left open ends with its replacement, as in Perl (pcre2_substitute carries it on);
        {{{"x", "a\\Ub"}}, true, true, "xx", "aBaB"},
        // after an empty match, the next search starts one character on (\G matches there);
        {{{"x*\\G", "ax"}}, true, false, "-bc", "ax-axbaxcax"},
        // the engine's own mode for bytes that are not UTF-8 found an anchored match at 4;
        {{{"x*", ""}},
         true,
         false,
         "ax-\xbf"
         "bc",
         "a-\xbf"
         "bc"},
        // a literal pair that is not UTF-8 matched the byte that ends a piece, where a
        // character may be cut, and the piece after it counted and inserted it again;
        {{{"\xd8", "<>"}, {"x", "y"}},
         false,
         true,
         "a\xd8"
         "bx\xd8",
         "a<>by<>"},
        // case changes are the program's: ß stays, ǅ goes up to Ǆ, a final capital sigma
        // becomes ς (pcre2_substitute makes ẞ, ǆ and σ).
        {{{"\\w+", "\\U$0"}}, true, true, "straße ǅ", "STRAßE Ǆ"},
        {{{"\\w+ \\w+", "\\L$0"}}, true, true, "ΟΔΟΣ ΑΣ", "οδος ας"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs[0].search + " -> " + c.pairs[0].replacement + " on " + c.text);
        const auto plan = ReplacePlan::Make(c.pairs, {c.regex, false});
        EXPECT_EQ(plan->ReplaceAll(c.text, c.caseSensitive), c.expected);
        for (std::size_t block = 1; block <= c.text.size(); ++block) {
            EXPECT_EQ(Stream(plan, c.text, block, c.caseSensitive), c.expected) << block;
        }
    }
}

// One case fold everywhere: 's', 'S' and 'ſ' find each other, and 'k', 'K' and the Kelvin
// sign, never one of the other three, whether the search is a single literal pair of a file
// (streamed, and prepared once), of a name, one of several pairs, or a regular expression.
TEST(PatternTest, OneCaseFoldForEveryKindOfSearch) {
    const std::string sixes[] = {"s", "S", "\u017F", "k", "K", "\u212A"};
    const auto group = [](std::size_t i) { return i / 3; };
    for (std::size_t n = 0; n < 6; ++n) {
        for (std::size_t t = 0; t < 6; ++t) {
            const std::string& search = sixes[n];
            const std::string& found = sixes[t];
            // Near the start and far on, past the sixteen bytes the search skips at a time.
            const std::string text = "x" + found + "x " + std::string(40, '-') + found + ".";
            const std::string replaced =
                group(n) == group(t) ? "x#x " + std::string(40, '-') + "#." : text;
            const std::string shown = "'" + search + "' in '" + text + "'";

            StreamReplacer streamed(search, "#");
            std::string out;
            streamed.Feed(text, false, out);
            streamed.Finish(out);
            EXPECT_EQ(out, replaced) << "one pair, streamed: " << shown;
            EXPECT_EQ(CaselessPattern(search).Find(text).Found(), group(n) == group(t))
                << "one pair, prepared: " << shown;
            EXPECT_EQ(ReplaceAllInName(search, "#", text, false), replaced) << "name: " << shown;
            const auto twoPairs = ReplacePlan::Make({{search, "#"}, {"qqq", "!"}}, {false, false});
            EXPECT_EQ(twoPairs->ReplaceAll(text, false), replaced) << "two pairs: " << shown;
            EXPECT_EQ(Stream(twoPairs, text, 7, false), replaced)
                << "two pairs, streamed: " << shown;
            const auto regex = ReplacePlan::Make({{search + "+", "#"}}, {true, false});
            EXPECT_EQ(regex->ReplaceAll(text, false), replaced) << "regex: " << shown;
            const auto counted = ReplacePlan::Make({{search, "#"}}, {false, true});
            EXPECT_EQ(counted->ReplaceAll(text, false), replaced) << "name plan: " << shown;
            // Case-sensitive, each finds itself alone.
            EXPECT_EQ(regex->ReplaceAll(text, true) != text, n == t) << "regex, exact: " << shown;
        }
    }
}

TEST(PatternTest, Counters) {
    struct CounterCase {
        std::string search;
        std::string replacement;
        bool regex;
        std::string name;
        std::vector<std::string> expected;  // for the first files
    };
    const std::vector<CounterCase> cases = {
        {"IMG_", "trip-${n}-", false, "IMG_1.jpg", {"trip-1-1.jpg", "trip-2-1.jpg"}},
        {"IMG_", "${n:1:1:3}_", false, "IMG_a", {"001_a", "002_a", "003_a"}},
        {"x", "${n:10:5}", false, "x", {"10", "15", "20"}},
        {"x", "${n:3:-2:2}", false, "x", {"03", "01", "-01"}},
        {"x",
         "$n ${n:} ${m} ${n:1:1:1:1}",
         false,
         "x",
         {"$n ${n:} ${m} ${n:1:1:1:1}", "$n ${n:} ${m} ${n:1:1:1:1}"}},
        {"^IMG_\\d+\\.(?i:jpg)$",
         "2026-trip-${n:1:1:3}.jpg",
         true,
         "IMG_1234.JPG",
         {"2026-trip-001.jpg", "2026-trip-002.jpg"}},
        {"(?<n>.)", "${n}$1", true, "ab", {"1a1b", "2a2b"}},
    };
    for (const CounterCase& c : cases) {
        SCOPED_TRACE(c.replacement);
        const auto plan = ReplacePlan::Make({{c.search, c.replacement}}, {c.regex, true});
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(plan->ReplaceAll(c.name, true, i), c.expected[i]) << i;
        }
    }
    EXPECT_TRUE(ReplacePlan::Make({{"a", "${n}"}}, {false, true})->HasCounter());
    EXPECT_TRUE(ReplacePlan::Make({{"a", "b"}}, {false, true})->IsSingleLiteral());
    // Without counters (contents), ${n} is a named group.
    EXPECT_THROW(ReplacePlan::Make({{"a", "${n}"}}, {true, false}), PatternSyntaxError);
}

TEST(PatternTest, InvalidPatternsAndReplacementsSayWhereAndWhy) {
    struct Bad {
        std::string search;
        std::string replacement;
        bool inReplacement;
        std::size_t offset;
        std::string reason;
    };
    const std::vector<Bad> cases = {
        {"(ab", "x", false, 3, "missing closing parenthesis"},
        {"a[", "x", false, 2, "missing terminating ]"},
        {"\xff", "x", false, 0, "UTF-8 error"},
        {"a\\C", "x", false, 3, "\\C is disabled"},  // one byte of a character
        {"(a)", "$2", true, 0, "no group 2"},
        {"(a)", "x${nope}", true, 1, "no group named nope"},
        {"(a)", "a$", true, 1, "'$' ends"},
        {"(a)", "a$%", true, 1, "must begin"},
        {"(a)", "${1", true, 0, "invalid group reference"},
        {"(a)", "\\q", true, 0, "unknown escape"},
        {"(a)", "${n:x}", true, 0, "invalid counter"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.search + " / " + c.replacement);
        try {
            static_cast<void>(ReplacePlan::Make({{c.search, c.replacement}}, {true, true}));
            ADD_FAILURE() << "accepted";
        } catch (const PatternSyntaxError& error) {
            EXPECT_EQ(error.InReplacement(), c.inReplacement);
            EXPECT_EQ(error.Offset(), c.offset);
            EXPECT_NE(error.Reason().find(c.reason), std::string::npos) << error.Reason();
            EXPECT_NE(std::string(error.what()).find("at offset " + std::to_string(c.offset)),
                      std::string::npos);
        }
    }
    try {
        static_cast<void>(ReplacePlan::Make({{"a", "b"}, {"(", "c"}}, {true, false}));
        ADD_FAILURE() << "accepted";
    } catch (const PatternSyntaxError& error) {
        EXPECT_EQ(error.Pair(), 1u);
    }
    EXPECT_THROW(ReplacePlan::Make({{"a", "b"}, {"", "c"}}, {false, false}), PatternSyntaxError);
}

// Bytes that are not UTF-8 are never matched and never lost; they split the text into
// stretches of UTF-8 searched one by one, where look-arounds see them as the edge of a
// stretch, and anchors as neither a line end nor the text's start or end. Characters split at the
// seams of the pieces are whole again. At the text's end (a cut character, or bytes that end a
// file) the engine read past the subject's end; now it is never given them.
TEST(PatternTest, InvalidUtf8IsKeptAndNeverMatched) {
    const std::vector<Case> cases = {
        {{{"\\X", "[$0]"}},
         true,
         true,
         "a\xff\xc3\xa9\xe2\x82z\xc3\xa9.",  // a, bad, é, cut €, z, é
         "[a]\xff[\xc3\xa9]\xe2\x82[z][\xc3\xa9][.]"},
        {{{"é.", "E"}},
         true,
         true,
         "é\xffé\xc3\xa9",
         "é\xff"
         "E"},
        {{{"\\b", "|"}},
         true,
         true,
         "ab\xff"
         "cd\xc3",
         "|ab|\xff|cd|\xc3"},
        {{{"\\B", "|"}}, true, true, "a\xff", "a\xff|"},
        {{{"\\b", "|"}}, true, true, "\n\xf0\x9d\xa9\x00\xac", "\n\xf0\x9d\xa9\x00\xac"},
        {{{"\\A|\\z", "|"}},
         true,
         true,
         "a\xff"
         "b\xff",
         "|a\xff"
         "b\xff|"},
        {{{"(?m)^|$", "|"}},
         true,
         true,
         "a\xff"
         "b\nc\xff",
         "|a\xff"
         "b|\n|c\xff|"},
        {{{"(?<=a)b|a(?=b)", "X"}},
         true,
         true,
         "a\xff"
         "b ab",
         "a\xff"
         "b XX"},
        {{{".+", "<$0>"}},
         true,
         true,
         "ab\x80\x80"
         "cd",
         "<ab>\x80\x80<cd>"},
        {{{"x*", "-"}},
         true,
         true,
         "\xff"
         "a\xfe",
         "-\xff-a-\xfe-"},
        // Anchors match where the text or a line begins or ends, whatever byte stands on the
        // other side; such a byte is never a line end nor the text's start or end.
        {{{"^|$", "#"}},
         true,
         true,
         "\xff"
         "ab\xff",
         "#\xff"
         "ab\xff#"},
        {{{"\\A|\\z", "#"}}, true, true, "\xff", "#\xff#"},
        {{{"(?m)^", "#"}},
         true,
         true,
         "a\n\xff"
         "b\n\xff",
         "#a\n#\xff"
         "b\n#\xff"},
        {{{"(?m)$", "#"}}, true, true, "a\xff\nb\xff", "a\xff#\nb\xff#"},
        {{{"\\Z", "#"}}, true, true, "ab\xff\n", "ab\xff#\n#"},
        {{{"$", "#"}}, true, true, "a\n\xff", "a\n\xff#"},  // that line end is not the last
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs[0].search + " on " + c.text);
        const auto plan = ReplacePlan::Make(c.pairs, {c.regex, false});
        EXPECT_EQ(plan->ReplaceAll(c.text, c.caseSensitive), c.expected);
        for (std::size_t block = 1; block <= c.text.size(); ++block) {
            EXPECT_EQ(Stream(plan, c.text, block, c.caseSensitive), c.expected) << block;
        }
        // What lies in memory after the text changes nothing.
        for (const char after : {'a', '\n', '\xc3'}) {
            const std::string followed = c.text + after;
            EXPECT_EQ(plan->ReplaceAll(std::string_view(followed).substr(0, c.text.size()),
                                       c.caseSensitive),
                      c.expected)
                << "followed by " << after;
        }
    }
}

// Matches across every seam, anchors and look-behinds at the seams, at every block size.
TEST(PatternTest, StreamAgreesWithWholeTextAtEveryBlockSize) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "version = \"1." + std::to_string(i) + "\"\nfoo_bar ÉCOLE école\n";
    }
    const std::vector<ReplacePair> patterns = {
        {"version = \"(\\d+)\\.(\\d+)\"", "version = \"$1.x$2\""},
        {"(?m)^(\\w+)_(\\w+)( .*)$", "$2_$1$3"},
        {"(?<=_)bar\\b", "BAR"},
        {"\\Aversion", "V"},
        {"\\n\\z", "END"},
        {"école\\s+", ""},
        {"[^\\n]*", "<$0>"},
    };
    for (const ReplacePair& pair : patterns) {
        SCOPED_TRACE(pair.search);
        for (const bool caseSensitive : {true, false}) {
            const auto plan = ReplacePlan::Make({pair}, {true, false});
            std::size_t wholeCount = 0;
            const std::string whole = plan->ReplaceAll(text, caseSensitive, 0, &wholeCount);
            EXPECT_NE(whole, text);
            for (std::size_t block = 1; block <= 97; ++block) {
                std::size_t count = 0;
                ASSERT_EQ(Stream(plan, text, block, caseSensitive, &count), whole) << block;
                EXPECT_EQ(count, wholeCount);
            }
        }
    }
}

// The 1 MiB bound is how far the engine may read ahead of where a match may begin, not a
// match's length: an 11-byte match whose greedy .* must read on through 2 MiB to find the
// last END fails with that said, where the whole text in memory (a name) has no such bound.
TEST(PatternTest, ReadAheadBoundIsNotAMatchLength) {
    const auto plan = ReplacePlan::Make({{"(?s)BEGIN.*END", "#"}}, {true, false});
    const std::string text = "BEGIN x END" + std::string(2 << 20, 'y');
    EXPECT_EQ(plan->ReplaceAll(text, true), "#" + std::string(2 << 20, 'y'));
    try {
        static_cast<void>(Stream(plan, text, 64 << 10, true));
        ADD_FAILURE() << "no error";
    } catch (const PatternLimitError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "the pattern reads more than 1 MiB ahead of where a match may begin, the most "
                  "it may read ahead");
    }
}

// A counter's value is start + step * index in 64 bits, checked: a value that leaves the
// range fails the file with words that name the counter, never wraps nor is undefined.
TEST(PatternTest, CounterArithmeticIsCheckedAtTheEdgesOfTheRange) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
    struct Edge {
        std::int64_t start;
        std::int64_t step;
        int width;
        std::uint64_t index;
        const char* expected;  // nullptr: out of range
    };
    const std::vector<Edge> edges = {
        {kMax, 1, 0, 0, "9223372036854775807"},
        {kMax, 1, 0, 1, nullptr},                 // one past the largest
        {kMin, 1, 0, 0, "-9223372036854775808"},  // the smallest, whose negation is not
        {kMin, -1, 0, 1, nullptr},                // one below the smallest
        {kMin, 0, 21, ~std::uint64_t{0}, "-009223372036854775808"},
        {0, -1, 0, kHalf, "-9223372036854775808"},     // step * index is the smallest
        {0, 1, 0, kHalf, nullptr},                     // step * index one past the largest
        {-5, 1, 0, kHalf + 2, "9223372036854775805"},  // step * index alone would not fit
        {0, kMax, 0, 2, nullptr},
        {1, kMin, 0, 1, "-9223372036854775807"},
        {0, 0, 3, ~std::uint64_t{0}, "000"},
        {3, -2, 2, 2, "-01"},
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(std::to_string(e.start) + " " + std::to_string(e.step) + " " +
                     std::to_string(e.index));
        if (e.expected != nullptr) {
            EXPECT_EQ(CounterText(e.start, e.step, e.width, e.index), e.expected);
            EXPECT_TRUE(CounterValue(e.start, e.step, e.index).has_value());
            continue;
        }
        EXPECT_FALSE(CounterValue(e.start, e.step, e.index).has_value());
        try {
            static_cast<void>(CounterText(e.start, e.step, e.width, e.index));
            ADD_FAILURE() << "no error";
        } catch (const PatternLimitError& error) {
            EXPECT_EQ(error.Code(), PatternLimit::kCounterRange);
        }
    }

    // Through a name plan: the first file gets the largest value, the second fails with the
    // counter as the user wrote it; the smallest value is read and written back whole.
    for (const bool regex : {false, true}) {
        const auto largest = ReplacePlan::Make({{"x", "${n:9223372036854775807}"}}, {regex, true});
        EXPECT_EQ(largest->ReplaceAll("x", true, 0), "9223372036854775807");
        try {
            static_cast<void>(largest->ReplaceAll("x", true, 1));
            ADD_FAILURE() << "no error";
        } catch (const PatternLimitError& error) {
            EXPECT_EQ(error.Code(), PatternLimit::kCounterRange);
            EXPECT_EQ(std::string(error.what()),
                      "the counter ${n:9223372036854775807} goes past 9223372036854775807, the "
                      "end of the 64-bit range");
        }
        const auto smallest =
            ReplacePlan::Make({{"x", "${n:-9223372036854775808:-1:20}"}}, {regex, true});
        EXPECT_EQ(smallest->ReplaceAll("x", true, 0), "-09223372036854775808");
        EXPECT_THROW(static_cast<void>(smallest->ReplaceAll("x", true, 1)), PatternLimitError);
    }
    // A start beyond the range is no counter: kept as text, or refused in an expression's
    // replacement.
    EXPECT_EQ(ReplacePlan::Make({{"x", "${n:9223372036854775808}"}}, {false, true})
                  ->ReplaceAll("x", true, 0),
              "${n:9223372036854775808}");
    EXPECT_THROW(ReplacePlan::Make({{"x", "${n:9223372036854775808}"}}, {true, true}),
                 PatternSyntaxError);
}

// Every limit has words of its own, never those of an empty error ("Success").
TEST(PatternTest, EachLimitHasItsOwnWords) {
    std::set<std::string> words;
    for (int value = static_cast<int>(PatternLimit::kMatchLimit);
         value <= static_cast<int>(PatternLimit::kEngine); ++value) {
        const std::error_code code = make_error_code(static_cast<PatternLimit>(value));
        const std::string message = code.message();
        EXPECT_TRUE(words.insert(message).second) << message;
        EXPECT_EQ(message.find("Success"), std::string::npos);
        EXPECT_EQ(PatternLimitError(static_cast<PatternLimit>(value)).what(), message);
    }
    EXPECT_EQ(make_error_code(PatternLimit::kMatchLimit).message(),
              "the pattern needs too much backtracking");
}

// A search that backtracks at every place of a piece ends after its time, with its words;
// one that is asked to stop ends at the next look, long before that.
TEST(PatternTest, ALongSearchEndsWithinItsTimeOrWhenAskedToStop) {
    const auto plan = ReplacePlan::Make({{"(a+)+b", "x"}}, {true, false});
    const std::string text = test::BacktrackingLines(16, 280'000);
    {
        PlanStream stream(*plan);
        std::string out;
        try {
            stream.Feed(text, true, out);
            stream.Finish(true, out);
            ADD_FAILURE() << "no error";
        } catch (const PatternLimitError& error) {
            EXPECT_EQ(error.Code(), PatternLimit::kSearchTime);
            EXPECT_EQ(std::string(error.what()),
                      "the pattern needs too much backtracking: over a second of searching in 1 "
                      "MiB");
        }
    }
    // The matches of a whole text (a diff's) have the same time; a b at its end keeps the
    // engine from seeing at once that nothing matches.
    try {
        static_cast<void>(plan->FindAll(text + "b", true));
        ADD_FAILURE() << "no error";
    } catch (const PatternLimitError& error) {
        EXPECT_EQ(error.Code(), PatternLimit::kSearchTime);
    }
    EXPECT_EQ(plan->FindAll("aab", true).size(), 1u);  // and the name search is not watched

    int asked = 0;
    StreamHooks hooks;
    hooks.stopAsked = [&asked] { return ++asked >= 2; };
    PlanStream stopped(*plan, hooks);
    std::string out;
    EXPECT_THROW(
        {
            stopped.Feed(text, true, out);
            stopped.Finish(true, out);
        },
        SearchStopped);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(out, "");

    // What the question throws comes out of the search as it was thrown.
    StreamHooks throwing;
    throwing.stopAsked = []() -> bool { throw std::runtime_error("the lease broke"); };
    PlanStream broken(*plan, throwing);
    EXPECT_THROW(
        {
            broken.Feed(text, true, out);
            broken.Finish(true, out);
        },
        std::runtime_error);
}

// A replacement that repeats the match a thousand times: a stream hands its output over as
// it grows, so memory stays bounded whatever the output's size; one match's replacement
// beyond kLongestReplacement (ten thousand times a match of 1 000 bytes), or a whole
// name's, fails with its words.
TEST(PatternTest, ExpansionIsHandedOverOrBounded) {
    std::string repeated;
    for (int i = 0; i < 10'000; ++i) {
        repeated += "$0";
    }
    const auto plan = ReplacePlan::Make({{"a", repeated}}, {true, false});
    const std::string shorter = repeated.substr(0, 2 * 1'000);
    const auto stepped = ReplacePlan::Make({{"a", shorter}}, {true, false});
    std::size_t drained = 0;
    std::size_t largest = 0;
    StreamHooks hooks;
    hooks.drain = [&](std::string& out) {
        largest = std::max(largest, out.size());
        drained += out.size();
        out.clear();
    };
    PlanStream stream(*stepped, hooks);
    std::string out;
    const std::string text(6'000, 'a');
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += 1'000) {
        count += stream.Feed(std::string_view(text).substr(at, 1'000), true, out);
        largest = std::max(largest, out.size());
    }
    count += stream.Finish(true, out);
    EXPECT_EQ(count, text.size());
    EXPECT_EQ(drained + out.size(), text.size() * 1'000);
    EXPECT_LE(largest, kOutputBurst + 1'000);

    // One match whose replacement would pass the bound, and a name replaced in whole.
    const auto huge = ReplacePlan::Make({{"a{1000}", repeated}}, {true, false});
    try {
        static_cast<void>(huge->ReplaceAll(std::string(1000, 'a'), true));
        ADD_FAILURE() << "no error";
    } catch (const PatternLimitError& error) {
        EXPECT_EQ(error.Code(), PatternLimit::kLongReplacement);
        EXPECT_EQ(std::string(error.what()), "a replacement would be longer than 8 MiB");
    }
    const auto upper = ReplacePlan::Make({{"a{1000}", "\\U" + repeated}}, {true, false});
    EXPECT_THROW(static_cast<void>(upper->ReplaceAll(std::string(1000, 'a'), true)),
                 PatternLimitError);
    EXPECT_THROW(static_cast<void>(plan->ReplaceAll(std::string(1000, 'a'), true)),
                 PatternLimitError);
    EXPECT_EQ(plan->ReplaceAll("a", true), std::string(10'000, 'a'));
}

// The search is cut in chunks of places, so that it can be stopped; it finds what one
// search finds: a pattern with a verb is searched in one piece, as the reference.
TEST(PatternTest, ChunkedSearchFindsWhatOneSearchFinds) {
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text += (i % 97 == 0) ? "wé\xe2\x82\xac q" : "é\xe2\x82\xac abc ";
        text += std::string(i % 7, '-');
        text += (i % 50 == 49) ? "\n" : "";
    }
    const std::vector<ReplacePair> patterns = {
        {"(?<=é€ )q", "Q"}, {"\\bw\\w*", "W"},       {"(?m)^é", "E"}, {"(?m)-$", "+"},
        {"q\\z", "END"},    {"€(?= q)", "EUR"},      {"x*", "."},     {"(a+)+c", "C"},
        {"\\Aé", "start"},  {"[^-]{9}-{6}\\n", "L"},
    };
    for (const ReplacePair& pair : patterns) {
        SCOPED_TRACE(pair.search);
        for (const bool caseSensitive : {true, false}) {
            const auto chunked = ReplacePlan::Make({pair}, {true, false});
            const auto whole =
                ReplacePlan::Make({{"(*UTF)" + pair.search, pair.replacement}}, {true, false});
            ASSERT_TRUE(whole->SearchStartMatters());
            std::size_t chunkedCount = 0;
            std::size_t wholeCount = 0;
            EXPECT_EQ(chunked->ReplaceAll(text, caseSensitive, 0, &chunkedCount),
                      whole->ReplaceAll(text, caseSensitive, 0, &wholeCount));
            EXPECT_EQ(chunkedCount, wholeCount);
            for (const std::size_t block : {std::size_t{1000}, std::size_t{4096}}) {
                EXPECT_EQ(Stream(chunked, text, block, caseSensitive),
                          whole->ReplaceAll(text, caseSensitive))
                    << block;
            }
        }
    }
}

TEST(PatternTest, LimitsEndAMatchWithAClearError) {
    // Catastrophic backtracking is cut short by the match limit, quickly.
    const auto catastrophic = ReplacePlan::Make({{"(a+)+$", "x"}}, {true, false});
    const std::string line = std::string(5000, 'a') + "b";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(static_cast<void>(catastrophic->ReplaceAll(line, true)), PatternLimitError);
    PlanStream stream(*catastrophic);
    std::string out;
    EXPECT_THROW(
        {
            stream.Feed(line, true, out);
            stream.Finish(true, out);
        },
        PatternLimitError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

    // A match that may run past the longest span is told, not missed.
    const auto long_ = ReplacePlan::Make({{"<[^>]*>", ""}}, {true, false});
    PlanStream open(*long_);
    out.clear();
    open.Feed("x<", true, out);
    const std::string block(64 << 10, 'y');
    EXPECT_THROW(
        {
            for (std::size_t fed = 0; fed <= kLongestMatch; fed += block.size()) {
                open.Feed(block, true, out);
            }
        },
        PatternLimitError);
    EXPECT_EQ(out, "x");
    // Memory stays bounded when nothing can match far back.
    const auto ab = ReplacePlan::Make({{"a(b)", "$1"}}, {true, false});
    PlanStream bounded(*ab);
    out.clear();
    for (int i = 0; i < 64; ++i) {
        bounded.Feed(block, true, out);
        EXPECT_LT(bounded.PendingSize(), 16u);
    }
    // Also over bytes that are not UTF-8 (a binary file), with a pattern that matches empty.
    const auto empty = ReplacePlan::Make({{"x*", "-"}}, {true, false});
    PlanStream binary(*empty);
    out.clear();
    const std::string invalid(64 << 10, '\xff');
    for (int i = 0; i < 32; ++i) {
        binary.Feed(invalid, true, out);
        EXPECT_LT(binary.PendingSize(), 16u);
    }
    binary.Finish(true, out);
    EXPECT_EQ(out, "-" + std::string(32 * invalid.size(), '\xff') + "-");
}

}  // namespace
}  // namespace quendal
