// The plans of a run's two steps, as the run, quendal-batch and the window make them.
#include "run/plans.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run/preview.h"

namespace quendal {
namespace {

using ::testing::HasSubstr;

// Each plan is made for one step and applied with a given index, so a replacement's outcome shows
// whether that step knows the counter.
TEST(StepPlanTest, CountersBelongToTheNameStepOnly) {
    struct Case {
        PlanStep step;
        bool regex;
        const char* search;
        const char* replacement;
        const char* text;
        std::uint64_t index;  // the file's place among those renamed
        const char* expected;
    };
    // The counter's form is start, step and width, and its value is start + index * step. With
    // ${n:1:1:3} and index 1 that is 2, padded to 002; with ${n:10:5} and index 2 it is 10 + 2 * 5
    // = 20.
    const Case cases[] = {
        // Names: the counter counts, literal and regular expression alike.
        {PlanStep::kNames, false, "IMG", "trip-${n:1:1:3}", "IMG.jpg", 1, "trip-002.jpg"},
        {PlanStep::kNames, true, "^IMG_(\\d+)", "${n:10:5}-$1", "IMG_77.jpg", 2, "20-77.jpg"},
        {PlanStep::kNames, false, "a", "$x", "a", 0, "$x"},  // no form: stays as it is
        // Contents: a literal replacement is taken as it stands.
        {PlanStep::kContents, false, "v", "${n}", "v1", 3, "${n}1"},
    };
    for (const Case& c : cases) {
        const auto plan = MakeStepPlan(c.step, c.search, c.replacement, c.regex, {});
        ASSERT_NE(plan, nullptr) << c.search;
        EXPECT_EQ(plan->ReplaceAll(c.text, true, c.index), c.expected) << c.search;
    }
}

// As a regular expression an empty search would match at each position of a text, so it has to
// mean "no step" instead. MakeStepPlan answers with null, which callers must check, and a further
// pair does not bring the step back.
TEST(StepPlanTest, AnEmptySearchLeavesTheStepOut) {
    EXPECT_EQ(MakeStepPlan(PlanStep::kNames, "", "x", true, {{"a", "b"}}), nullptr);
    EXPECT_EQ(MakeStepPlan(PlanStep::kContents, "", "(", true, {}), nullptr);
}

TEST(StepPlanTest, FurtherPairsComeAfterTheFirstAndSwap) {
    const auto plan = MakeStepPlan(PlanStep::kContents, "foo", "bar", false, {{"bar", "foo"}});
    ASSERT_NE(plan, nullptr);
    // The pairs work in one pass over the text. Applied one after the other they would turn "foo
    // bar" into "bar bar" and then "foo foo".
    EXPECT_EQ(plan->ReplaceAll("foo bar", true), "bar foo");
}

TEST(PlanFaultTest, NamesTheStepTheTextAndWhereTheEngineStopped) {
    struct Case {
        const char* what;
        SettingsSnapshot settings;
        PlanStep step;
        bool inReplacement;
        // 0 is the step's own search and replacement; further pairs count from 1 in their order.
        std::size_t pair;
        // Counted within the faulty text itself, the search or the replacement. "ab(c" fails at 4,
        // its end, where the parenthesis is still open; "$1 ${n:x}" fails at 3, where the counter
        // begins.
        std::size_t offset;
        const char* reason;  // part of the engine's words
    };
    auto names = [](const char* search, const char* replacement, bool regex) {
        SettingsSnapshot s;
        s.nameSearch = search;
        s.nameReplacement = replacement;
        s.nameRegex = regex;
        return s;
    };
    auto contents = [](const char* search, const char* replacement, bool regex) {
        SettingsSnapshot s;
        s.contentSearch = search;
        s.contentReplacement = replacement;
        s.contentRegex = regex;
        return s;
    };
    // Both steps are broken here, and the name step has to be the one reported.
    SettingsSnapshot both = names("ok(", "", true);
    both.contentSearch = "[";
    both.contentRegex = true;
    SettingsSnapshot second = contents("a", "b", true);
    // The step's own pair and the first further pair are valid, so the fault lies in pair 2, at
    // the stray parenthesis of "e)", offset 1.
    second.moreContentPairs = {{"c", "d"}, {"e)", "f"}};
    const Case cases[] = {
        {"unclosed group", names("ab(c", "x", true), PlanStep::kNames, false, 0, 4,
         "missing closing parenthesis"},
        {"missing group", names("(a)", "x$2", true), PlanStep::kNames, true, 0, 1, "group"},
        {"bad counter", names("(a)", "$1 ${n:x}", true), PlanStep::kNames, true, 0, 3,
         "invalid counter"},
        {"bad class", contents("[z-a]", "", true), PlanStep::kContents, false, 0, 3, "range"},
        // Contents have no counter: ${n} names a group there.
        {"counter in contents", contents("(a)", "${n}", true), PlanStep::kContents, true, 0, 0,
         "no group named n"},
        {"names first", both, PlanStep::kNames, false, 0, 3, ""},
        {"further pair", second, PlanStep::kContents, false, 2, 1, ""},
    };
    // An empty `reason` in the table matches whatever the engine says, so those cases check the
    // place of the fault and not its words.
    for (const Case& c : cases) {
        SettingsSnapshot settings = c.settings;
        const std::optional<PlanFault> fault = FindPlanFault(settings);
        ASSERT_TRUE(fault.has_value()) << c.what;
        EXPECT_EQ(fault->step, c.step) << c.what;
        EXPECT_EQ(fault->inReplacement, c.inReplacement) << c.what;
        EXPECT_EQ(fault->pair, c.pair) << c.what;
        EXPECT_EQ(fault->offset, c.offset) << c.what;
        EXPECT_THAT(fault->reason, HasSubstr(c.reason)) << c.what;
        // The message must give the offset directly followed by the reason, so the two fields and
        // the sentence cannot drift apart.
        EXPECT_THAT(fault->message,
                    HasSubstr("at offset " + std::to_string(c.offset) + ": " + fault->reason))
            << c.what;
    }
}

TEST(PlanFaultTest, ValidOrLeftOutStepsHaveNoFault) {
    struct Case {
        const char* what;
        const char* nameSearch;
        const char* nameReplacement;
        bool nameRegex;
        const char* contentSearch;
        bool contentRegex;
    };
    // An empty search leaves its step out, so the replacement beside it does not matter. In
    // literal mode brackets and dollar signs are plain characters. The last case has two groups,
    // `stem` and the digits, so both ${stem} and $2 refer to something.
    const Case cases[] = {
        {"nothing to replace", "", "(", true, "", true},
        {"a literal bracket", "(", "$", false, "[", false},
        {"groups and a counter", "^(?<stem>.*)_(\\d+)$", "${stem}-${n:1:1:3}-$2$$", true,
         "version = \"(\\d+)\"", true},
    };
    for (const Case& c : cases) {
        SettingsSnapshot settings;
        settings.nameSearch = c.nameSearch;
        settings.nameReplacement = c.nameReplacement;
        settings.nameRegex = c.nameRegex;
        settings.contentSearch = c.contentSearch;
        settings.contentRegex = c.contentRegex;
        EXPECT_EQ(FindPlanFault(settings), std::nullopt) << c.what;
    }
}

}  // namespace
}  // namespace quendal
