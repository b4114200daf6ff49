// The plans of a run's two replacement steps, made one way for everything that needs them:
// the run itself, quendal-batch (its checks of the command line and its diffs), the window
// (its check before a run or a preview) and the preview's diffs.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/settings.h"
#include "text/pattern.h"

namespace quendal {

// The two steps of a file's pipeline that replace text.
enum class PlanStep { kNames, kContents };

// The plan of one step: the pair `search`/`replacement` first, then `more` (the settings'
// further pairs) in order; regular expressions when `regex`. The name step's replacements
// take counters (${n…}, literal and regular expression alike), the content step's do not.
// Null when `search` is empty: the step is left out, whatever `more` holds. Throws
// PatternSyntaxError, whose Pair() counts `search`/`replacement` as 0.
//   MakeStepPlan(PlanStep::kNames, "^(.*)_draft$", "$1-${n:1:1:3}", true, {})
//       ->ReplaceAll("notes_draft", false, 1) == "notes-002"
[[nodiscard]] std::shared_ptr<const ReplacePlan> MakeStepPlan(PlanStep step, std::string search,
                                                              std::string replacement, bool regex,
                                                              std::vector<ReplacePair> more);

// Why a step cannot be planned: where and what, as the engine tells it.
struct PlanFault {
    PlanStep step = PlanStep::kNames;
    bool inReplacement = false;  // in a replacement text, not a search text
    std::size_t pair = 0;        // 0 for the settings' own texts, 1… for their further pairs
    std::size_t offset = 0;      // a byte offset into that text
    std::string reason;          // "missing closing parenthesis"
    // The whole message: "invalid regular expression at offset 3: missing closing
    // parenthesis".
    std::string message;
};

// Plans both steps as a run started now would: reads NameSearch, NameReplacement, NameRegex
// and MoreNamePairs once each, then, when the name step can be planned, the content step's
// four values the same way. Returns the first fault (the name step's before the content
// step's), none when both steps can be planned or are left out.
[[nodiscard]] std::optional<PlanFault> FindPlanFault(RunSettings& settings);

}  // namespace quendal
