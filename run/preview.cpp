#include "run/preview.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "files/error_words.h"
#include "files/errors.h"
#include "files/replace_in_file.h"
#include "platform/errors.h"
#include "platform/fs.h"
#include "run/effects.h"
#include "run/effects_stack.h"
#include "run/journal.h"
#include "run/run.h"
#include "run/run_summary.h"

namespace quendal {

using platform::Errc;
using platform::Result;

SettingsSnapshot SettingsSnapshot::Of(RunSettings& settings) {
    SettingsSnapshot snapshot;
    snapshot.nameSearch = settings.NameSearch();
    snapshot.nameReplacement = settings.NameReplacement();
    snapshot.nameCaseSensitive = settings.NameCaseSensitive();
    snapshot.mask = settings.Mask();
    snapshot.startFolder = settings.StartFolder();
    snapshot.contentSearch = settings.ContentSearch();
    snapshot.contentReplacement = settings.ContentReplacement();
    snapshot.contentCaseSensitive = settings.ContentCaseSensitive();
    snapshot.caseChoice = settings.Case();
    snapshot.attributes = settings.Attributes();
    snapshot.includeSubfolders = settings.IncludeSubfolders();
    snapshot.excludedNames = settings.ExcludedNames();
    snapshot.nameRegex = settings.NameRegex();
    snapshot.contentRegex = settings.ContentRegex();
    snapshot.moreNamePairs = settings.MoreNamePairs();
    snapshot.moreContentPairs = settings.MoreContentPairs();
    return snapshot;
}

bool PlannedChange::EndsRun() const {
    return std::any_of(problems.begin(), problems.end(),
                       [](const PreviewProblem& problem) { return problem.endsRun; });
}

bool PlannedChange::Renamed() const {
    if (IsFolderProblem() || newName == oldName) {
        return false;
    }
    // A problem of the content step comes before the rename, which then never happens.
    return !EndsRun();
}

bool PlannedChange::Rewritten() const {
    // A failed content step counts nothing, except in a read-only file.
    return replacements > 0 &&
           std::none_of(problems.begin(), problems.end(), [](const PreviewProblem& problem) {
               return problem.kind == PreviewProblem::Kind::kReadOnlyContents;
           });
}

bool PlannedChange::AttributesChange() const {
    return attributesBefore && attributesAfter && *attributesBefore != *attributesAfter;
}

std::string AttributeLetters(std::uint16_t word) {
    std::string letters;
    const std::pair<std::uint16_t, char> bits[] = {{platform::kAttrReadOnly, 'R'},
                                                   {platform::kAttrHidden, 'H'},
                                                   {platform::kAttrSystem, 'S'},
                                                   {platform::kAttrArchive, 'A'}};
    for (const auto& [bit, letter] : bits) {
        if ((word & bit) != 0) {
            letters += letter;
        }
    }
    return letters.empty() ? std::string("-") : letters;
}

std::string StopReason(const PreviewProblem& problem) {
    switch (problem.kind) {
        case PreviewProblem::Kind::kNameTaken:
            return ReasonWords(make_error_code(Errc::kAlreadyExists));
        case PreviewProblem::Kind::kNameTooLong:
            return ReasonWords(make_error_code(Errc::kNameTooLong));
        case PreviewProblem::Kind::kReadOnlyContents:
            return "the file is read-only";
        default:
            return problem.text;
    }
}

void PreviewTally::Add(const PlannedChange& change) {
    const bool beyondTheEnd = !firstEnd.empty();
    problems += change.problems.size();
    if (!beyondTheEnd) {
        for (const PreviewProblem& problem : change.problems) {
            if (problem.endsRun) {
                firstEnd = change.oldName;
                endReason = StopReason(problem);
                break;
            }
        }
    }
    const bool renamedNow = change.Renamed();
    const bool rewrittenNow = change.Rewritten();
    const bool attributesNow = change.AttributesChange();
    const bool changedNow = renamedNow || rewrittenNow || attributesNow;
    renamed += renamedNow ? 1 : 0;
    rewritten += rewrittenNow ? 1 : 0;
    attributes += attributesNow ? 1 : 0;
    changed += changedNow ? 1 : 0;
    changedAfterEnd += (changedNow && beyondTheEnd) ? 1 : 0;
}

namespace {

std::string FilesWouldChange(std::size_t files) {
    return files == 0 ? std::string("No file would change")
                      : GroupedNumber(files) + (files == 1 ? " file" : " files") + " would change";
}

std::string Problems(std::size_t problems) {
    return GroupedNumber(problems) + (problems == 1 ? " problem" : " problems");
}

// The line of a run that ends at a file: what it changes before, why it stops there, and
// what it never reaches.
std::string StoppingSummaryLine(const PreviewTally& tally) {
    std::string line =
        FilesWouldChange(tally.ChangedBeforeEnd()) + " before the run stops at " + tally.firstEnd;
    if (!tally.endReason.empty()) {
        line += ": " + tally.endReason;
    }
    if (tally.changedAfterEnd > 0) {
        line += "; " + GroupedNumber(tally.changedAfterEnd) + " more after it are not reached";
    }
    if (tally.problems > 1) {
        line += "; " + Problems(tally.problems) + " in all";
    }
    return line;
}

}  // namespace

std::string SummaryLine(const PreviewTally& tally) {
    if (!tally.firstEnd.empty()) {
        return StoppingSummaryLine(tally);
    }
    std::string line = FilesWouldChange(tally.changed);
    std::vector<std::string> parts;
    if (tally.renamed > 0) {
        parts.push_back(GroupedNumber(tally.renamed) + " renamed");
    }
    if (tally.rewritten > 0) {
        parts.push_back(GroupedNumber(tally.rewritten) + " rewritten");
    }
    if (tally.attributes > 0) {
        parts.push_back(GroupedNumber(tally.attributes) + " with new attributes");
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        line += (i == 0 ? ": " : ", ") + parts[i];
    }
    if (tally.problems > 0) {
        line += "; " + Problems(tally.problems);
    }
    return line;
}

namespace {

std::optional<std::uint16_t> Optional(const Result<std::uint16_t>& word) {
    return word ? std::optional<std::uint16_t>(*word) : std::nullopt;
}

// Watches the dry run from both sides: as effects over DryRunEffects it sees each step of a
// file and what the dry run answers; as the run's observer it sees failures, folders that
// cannot be read and the pumps. Files go through the pipeline one after the other (a dry
// run leaves no rewrite pending), so one entry is open at a time.
class Collector final : public ForwardingEffects, public RunObserver {
  public:
    Collector(DryRunEffects& dryRun, PreviewListener& listener, const std::string& runsFolder)
        : ForwardingEffects(dryRun), m_dryRun(dryRun), m_listener(listener) {
        if (!runsFolder.empty()) {
            m_keep.emplace(runsFolder);
        }
    }

    [[nodiscard]] const PreviewOutcome& Outcome() const { return m_outcome; }

    // ---- Effects ----

    void FileStarted(const FileRef& file) override {
        m_inner.FileStarted(file);
        ++m_outcome.filesLooked;
        m_failureTold = false;
        m_beforeKnown = false;
        PlannedChange change;
        change.folder = platform::SplitPath(file.path).first;
        change.oldName = std::string(file.name);
        change.newName = change.oldName;
        m_current = std::move(change);
    }

    // The word before the file's pipeline is the first one read, by the run itself or
    // before the first change: a file nothing happens to costs no extra read.
    platform::Result<std::uint16_t> ReadAttributes(const FileRef& file,
                                                   bool readOnlyMatters) override {
        Result<std::uint16_t> word = m_inner.ReadAttributes(file, readOnlyMatters);
        if (m_current && !m_beforeKnown) {
            // The dry run answers with the whole word whatever the run asks for.
            m_current->attributesBefore = Optional(word);
            m_beforeKnown = true;
        }
        return word;
    }

    std::error_code WriteAttributes(const FileRef& file, std::uint16_t current,
                                    std::uint16_t wanted) override {
        KnowBefore(file);
        const std::error_code error = m_inner.WriteAttributes(file, current, wanted);
        if (m_current && error) {
            AddProblem(PreviewProblem::Kind::kAttributesUnset,
                       "the attributes cannot be changed: " + error.message(), false);
        } else if (m_current && (current != wanted || m_dryRun.StoredAnew())) {
            ++m_current->attributeWrites;
        }
        return error;
    }

    void Rename(const FileRef& file, const std::string& newName,
                const std::string& newPath) override {
        KnowBefore(file);
        if (m_current) {
            m_current->newName = newName;
        }
        if (newName.size() > kMaxNameBytes) {
            // The dry run cannot see this limit of the file system; the real rename fails
            // with it.
            Fail(PreviewProblem::Kind::kNameTooLong,
                 "the new name is longer than " + std::to_string(kMaxNameBytes) + " bytes");
            throw IoError(Errc::kNameTooLong, file.path);
        }
        try {
            m_inner.Rename(file, newName, newPath);
        } catch (const RunError& error) {
            if (error.Code() == make_error_code(Errc::kAlreadyExists)) {
                const auto earlier = m_renamedTo.find(newPath);
                if (earlier != m_renamedTo.end()) {
                    Fail(PreviewProblem::Kind::kSameNewName,
                         earlier->second + " would get the same name");
                } else {
                    Fail(PreviewProblem::Kind::kNameTaken,
                         "another file is already named " + newName);
                }
            } else {
                Fail(PreviewProblem::Kind::kOther, ErrorBoxText(error.what()));
            }
            throw;
        }
        m_renamedTo[newPath] = std::string(file.name);
    }

    ContentOutcome ReplaceContents(const FileRef& file, const ReplacePlan& plan,
                                   const BlockGate& gate) override {
        KnowBefore(file);
        try {
            const ContentOutcome outcome = m_inner.ReplaceContents(file, plan, gate);
            if (m_current && !outcome.stopped) {
                m_current->replacements = outcome.replacements;
                if (outcome.replacements > 0 && !CanUndo(file)) {
                    AddProblem(PreviewProblem::Kind::kNotUndoable,
                               "cannot be undone: there is no place to keep its original", false);
                }
                if (outcome.replacements > 0) {
                    NoteOtherNames(file);
                }
            }
            return outcome;
        } catch (const RunError& error) {
            if (IsReadOnly(file)) {
                ReadOnlyContents(file, plan, gate);
            } else {
                Fail(PreviewProblem::Kind::kOther, ErrorBoxText(error.what()));
            }
            throw;
        }
    }

    Failure FileFinished(const FileRef& file) noexcept override {
        Failure failure = m_inner.FileFinished(file);
        if (m_current) {
            Planned(file);
        }
        return failure;
    }

    // ---- Observer ----

    bool ConfirmRootRun() override { return m_listener.ConfirmRootRun(); }

    void LinkLeftAlone(const std::string& /*path*/, std::error_code why) override {
        if (m_current) {
            AddProblem(PreviewProblem::Kind::kLinkLeftAlone,
                       why == Errc::kOutsideTree
                           ? "a link to a file outside the folder: only its name is changed"
                           : "a link that leads to no file here now (" + why.message() +
                                 "): only its name is changed",
                       false);
        }
    }

    void FolderUnreadable(const std::string& path, std::error_code error) override {
        PlannedChange change;
        change.folder = path;
        change.problems.push_back(PreviewProblem{PreviewProblem::Kind::kFolderUnreadable,
                                                 "cannot read this folder: " + error.message(),
                                                 false});
        m_listener.Planned(change);
    }

    bool FileFailed(const RunError& error) override {
        if (m_current && !m_failureTold) {
            AddProblem(PreviewProblem::Kind::kOther, ErrorBoxText(error.what()), true);
        }
        m_failureTold = false;
        return true;  // go on, so that every problem shows
    }

    bool FolderEntered(const std::string& folder) override {
        m_listener.FolderEntered(folder);
        return true;
    }

    bool Pump() override { return m_listener.Pump(m_outcome.filesLooked); }

    void RunEnded(RunEnd end, const RunError* error) override {
        m_outcome.end = end;
        if (error != nullptr) {
            m_outcome.error = ErrorBoxText(error->what());
            m_outcome.errorPath = error->Path();
        }
        m_current.reset();  // a file a stop cut short changes nothing
    }

  private:
    // Hands the finished file's change to the listener.
    void Planned(const FileRef& file) {
        PlannedChange& change = *m_current;
        const bool touched = change.newName != change.oldName || change.attributeWrites > 0 ||
                             change.replacements > 0;
        change.attributesAfter =
            touched ? Optional(m_inner.ReadAttributes(file, true)) : change.attributesBefore;
        if (touched || !change.problems.empty()) {
            m_listener.Planned(change);
        }
        m_current.reset();
    }

    void AddProblem(PreviewProblem::Kind kind, std::string text, bool endsRun) {
        m_current->problems.push_back(PreviewProblem{kind, std::move(text), endsRun});
    }

    // A problem that fails the file's step: the real run ends there.
    void Fail(PreviewProblem::Kind kind, std::string text) {
        if (!m_current) {
            return;
        }
        AddProblem(kind, std::move(text), true);
        m_failureTold = true;
    }

    // Whether the journal would keep the file's original; true when no journal is asked for.
    [[nodiscard]] bool CanUndo(const FileRef& file) {
        if (!m_keep) {
            return true;
        }
        const Result<platform::EntryStatus> status = file.folder.Status(file.name, file.link);
        return m_keep->CanUndo(file.folder, status ? status->size : 0);
    }

    // Like `sed -i`, a rewrite gives the name its own new file: other names of the file
    // (hard links) keep the old contents unless the run rewrites them too.
    void NoteOtherNames(const FileRef& file) {
        const Result<platform::EntryStatus> status = file.folder.Status(file.name, false);
        if (status && status->names > 1) {
            AddProblem(PreviewProblem::Kind::kOtherNames,
                       "the file has " + std::to_string(status->names) +
                           " names: this one gets a new file of its own, the others keep theirs",
                       false);
        }
    }

    void KnowBefore(const FileRef& file) {
        if (m_current && !m_beforeKnown) {
            m_current->attributesBefore = Optional(m_inner.ReadAttributes(file, true));
            m_beforeKnown = true;
        }
    }

    [[nodiscard]] bool IsReadOnly(const FileRef& file) {
        const Result<std::uint16_t> word = m_inner.ReadAttributes(file, true);
        return word && (*word & platform::kAttrReadOnly) != 0;
    }

    // The run opens the file for writing before it searches it, so a read-only file fails
    // the content step whether or not the text occurs in it; the count says what the user
    // wanted changed.
    void ReadOnlyContents(const FileRef& file, const ReplacePlan& plan, const BlockGate& gate) {
        if (!m_current) {
            return;
        }
        try {
            const ContentOutcome counted = CountInFile(file, plan, gate);
            m_current->replacements = counted.stopped ? 0 : counted.replacements;
        } catch (const RunError&) {
            m_current->replacements = 0;  // unreadable too: the read-only problem says enough
        }
        Fail(PreviewProblem::Kind::kReadOnlyContents,
             m_current->replacements > 0 ? "read-only: contents would not be changed"
                                         : "read-only: cannot be opened to search its contents");
    }

    DryRunEffects& m_dryRun;
    PreviewListener& m_listener;
    PreviewOutcome m_outcome;
    std::optional<PlannedChange> m_current;
    bool m_failureTold = false;  // the current failure has its problem already
    bool m_beforeKnown = false;  // the current file's word before is read
    std::optional<KeepForecast> m_keep;
    // New paths the run has given so far, with the old name of the file that got each.
    std::unordered_map<std::string, std::string> m_renamedTo;
};

class Gatherer final : public PreviewListener {
  public:
    void Planned(const PlannedChange& change) override { entries.push_back(change); }
    std::vector<PlannedChange> entries;
};

}  // namespace

PreviewOutcome RunPreview(RunSettings& settings, PreviewListener& listener,
                          const std::string& runsFolder) {
    EffectsOptions options;
    options.dryRun = true;
    Collector* collector = nullptr;
    EffectsStack stack(options, [&](Effects& base) {
        // A dry run has no journal: the layer goes right on the dry run itself.
        auto made =
            std::make_unique<Collector>(dynamic_cast<DryRunEffects&>(base), listener, runsFolder);
        collector = made.get();
        return made;
    });
    static_cast<void>(RunReplace(settings, *collector, stack.Top()));
    return collector->Outcome();
}

std::vector<PlannedChange> PreviewEntries(RunSettings& settings, const std::string& runsFolder) {
    Gatherer gatherer;
    static_cast<void>(RunPreview(settings, gatherer, runsFolder));
    return std::move(gatherer.entries);
}

}  // namespace quendal
