/*
 * Builds the replacement plan of a single step, and checks a run's settings by building the plans
 * of both steps and dropping them. The check goes through MakeStepPlan itself, so it applies the
 * same rules as the real plans. A syntax error in a pattern reaches its caller as a PlanFault
 * value, not as an exception.
 */
#include "run/plans.h"

#include <utility>

namespace quendal {
namespace {

std::optional<PlanFault> FaultOf(PlanStep step, std::string search, std::string replacement,
                                 bool regex, std::vector<ReplacePair> more) {
    // Only PatternSyntaxError becomes a fault; other exceptions pass through. The null plan of an
    // empty search text is no fault.
    try {
        static_cast<void>(
            MakeStepPlan(step, std::move(search), std::move(replacement), regex, std::move(more)));
    } catch (const PatternSyntaxError& error) {
        return PlanFault{step,           error.InReplacement(), error.Pair(),
                         error.Offset(), error.Reason(),        error.what()};
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<const ReplacePlan> MakeStepPlan(PlanStep step, std::string search,
                                                std::string replacement, bool regex,
                                                std::vector<ReplacePair> more) {
    if (search.empty()) {
        return nullptr;
    }
    // Going in at the front moves the further pairs up by one: more[0] becomes pair 1, which is
    // how Pair() counts.
    more.insert(more.begin(), ReplacePair{std::move(search), std::move(replacement)});
    return ReplacePlan::Make(std::move(more), PlanOptions{regex, step == PlanStep::kNames});
}

std::optional<PlanFault> FindPlanFault(RunSettings& settings) {
    // Read into locals because the order in which call arguments are evaluated is unspecified;
    // this way the getters run in a fixed order.
    std::string nameSearch = settings.NameSearch();
    std::string nameReplacement = settings.NameReplacement();
    const bool nameRegex = settings.NameRegex();
    if (std::optional<PlanFault> fault =
            FaultOf(PlanStep::kNames, std::move(nameSearch), std::move(nameReplacement), nameRegex,
                    settings.MoreNamePairs())) {
        return fault;
    }
    std::string contentSearch = settings.ContentSearch();
    std::string contentReplacement = settings.ContentReplacement();
    const bool contentRegex = settings.ContentRegex();
    return FaultOf(PlanStep::kContents, std::move(contentSearch), std::move(contentReplacement),
                   contentRegex, settings.MoreContentPairs());
}

}  // namespace quendal
