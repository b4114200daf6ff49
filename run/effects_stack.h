// The one place that builds the effects of a run, from the run's options, and owns them.
//
//   coalescing         quendal-batch: attribute writes merged (CoalescingEffects)
//   reporting          the observer hears of each change (ReportingEffects)
//   caller's decorator (optional: quendal-batch's wording, a preview's collector)
//   journal            real runs that ask for one (JournalEffects, told of each group of
//                      rewrites through RealEffects' keeper port)
//   base               the disk (RealEffects) or a dry run (DryRunEffects)
//
// The window, quendal-batch and the preview build their runs' effects here, so that every
// run gets the same layers in the same order and no layer outlives another it uses.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "run/effects.h"
#include "run/journal.h"
#include "run/observer.h"

namespace quendal {

struct EffectsOptions {
    bool dryRun = false;
    bool durable = true;  // RealEffects' flushes; off only to measure what they cost

    // A journal for undo (real runs only), in `runsFolder`, for a run on `startFolder`.
    bool journal = false;
    std::string runsFolder;
    std::string startFolder;
    // When the journal cannot be started: true fails the stack (the run must not go on
    // without it, quendal-batch's rule); false goes on without one and tells why
    // (NotJournaledReason, the window's rule).
    bool journalRequired = true;

    // The observer that hears of every change; null for no reporting layer (a preview
    // watches the steps itself).
    RunObserver* reportTo = nullptr;
    bool wholeWords = false;  // the reporter reads whole attribute words

    // Set for a run whose attribute edit is fixed from start to end: writes are merged,
    // and with no attribute bit in the edit none is read or written (CoalescingEffects).
    std::optional<bool> coalesceAttributes;
};

class EffectsStack {
  public:
    // Makes a layer over `inner`, owned by the stack.
    using Decorator = std::function<std::unique_ptr<Effects>(Effects& inner)>;

    // Builds the stack; `decorate` goes right above the journal, or the base itself where
    // there is none (a dry run: it gets the DryRunEffects). Throws
    // JournalWriteError when a required journal cannot be started.
    explicit EffectsStack(const EffectsOptions& options, const Decorator& decorate = {});
    ~EffectsStack();
    EffectsStack(const EffectsStack&) = delete;
    EffectsStack& operator=(const EffectsStack&) = delete;

    // The layer the run is given.
    [[nodiscard]] Effects& Top() { return *m_top; }

    // The journal, or null when the run has none.
    [[nodiscard]] const JournalEffects* Journal() const { return m_journal.get(); }

    // Why a journal that was asked for (not required) could not be started; "" when it was.
    [[nodiscard]] const std::string& NotJournaledReason() const { return m_notJournaled; }

  private:
    std::unique_ptr<RealEffects> m_real;
    std::unique_ptr<DryRunEffects> m_dryRun;
    std::unique_ptr<JournalEffects> m_journal;
    std::unique_ptr<Effects> m_decorator;
    std::unique_ptr<ReportingEffects> m_reporting;
    std::unique_ptr<CoalescingEffects> m_coalescing;
    Effects* m_top = nullptr;
    std::string m_notJournaled;
};

}  // namespace quendal
