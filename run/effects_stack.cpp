/*
 * Builds a run's effects from the bottom up: each optional layer wraps whatever m_top points to
 * and then becomes m_top itself. The order of the blocks in the constructor is therefore the order
 * of the layers, and a call on the top layer enters at the last one added.
 */
#include "run/effects_stack.h"

namespace quendal {

EffectsStack::EffectsStack(const EffectsOptions& options, const Decorator& decorate) {
    if (options.dryRun) {
        m_dryRun = std::make_unique<DryRunEffects>();
        m_top = m_dryRun.get();
    } else {
        m_real = std::make_unique<RealEffects>(options.durable);
        m_top = m_real.get();
    }
    // m_real is null in a dry run, so options.journal has no effect there.
    if (m_real && options.journal) {
        try {
            m_journal =
                std::make_unique<JournalEffects>(*m_real, options.runsFolder, options.startFolder,
                                                 options.durable, options.reportTo);
            m_real->SetKeeper(m_journal.get());
            m_top = m_journal.get();
        } catch (const RunError& error) {
            // m_top moves only after the journal is built, so going on from here leaves it at the
            // real effects.
            if (options.journalRequired) {
                throw;
            }
            m_notJournaled = error.Code()
                                 ? std::string(error.what()) + " (" + error.Code().message() + ")"
                                 : std::string(error.what());
        }
    }
    if (decorate) {
        m_decorator = decorate(*m_top);
        m_top = m_decorator.get();
    }
    if (options.reportTo != nullptr) {
        m_reporting =
            std::make_unique<ReportingEffects>(*m_top, *options.reportTo, options.wholeWords);
        m_top = m_reporting.get();
    }
    // Tests whether the option is set, not its value: an optional holding false still adds the
    // layer.
    if (options.coalesceAttributes) {
        m_coalescing = std::make_unique<CoalescingEffects>(*m_top, *options.coalesceAttributes);
        m_top = m_coalescing.get();
    }
}

EffectsStack::~EffectsStack() {
    // The layers go from the top down; the real effects stop telling the journal first.
    if (m_real) {
        m_real->SetKeeper(nullptr);
    }
    m_coalescing.reset();
    m_reporting.reset();
    m_decorator.reset();
    m_journal.reset();
}

}  // namespace quendal
