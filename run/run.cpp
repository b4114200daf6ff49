#include "run/run.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "files/errors.h"
#include "files/listing.h"
#include "platform/errors.h"
#include "platform/fs.h"
#include "platform/mask.h"
#include "run/effects_stack.h"
#include "run/plans.h"
#include "text/pattern.h"
#include "text/text.h"

namespace quendal {
namespace {

using platform::Folder;
using platform::Result;

bool IsValidNewName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// Texts a run hands to every file of a folder.
struct PipelineTexts {
    std::string contentSearch;
    std::string contentReplacement;
    std::string nameSearch;
    std::string nameReplacement;
    std::shared_ptr<const ReplacePlan> contentPlan;  // null when contentSearch is empty
};

// The plan of a step (MakeStepPlan); null for an empty search. An invalid pattern ends the
// run before it touches anything more.
std::shared_ptr<const ReplacePlan> PlanOf(PlanStep step, const std::string& search,
                                          const std::string& replacement, bool regex,
                                          std::vector<ReplacePair> more, std::string_view what) {
    try {
        return MakeStepPlan(step, search, replacement, regex, std::move(more));
    } catch (const PatternSyntaxError& error) {
        throw RunError(std::string(what) + ": " + error.what(), std::string());
    }
}

// An attribute word as it was and as it was written, with the raw state it was written
// over where the run may have to put it back.
struct WordChange {
    std::uint16_t before = 0;
    std::uint16_t after = 0;
    std::optional<platform::RawAttributes> raw;
};

// A file of the run on its way through the pipeline. Its folder and entry live as long as
// the folder's loop, which commits or drops every waiting file.
struct Tail {
    const Folder* folder;
    const std::string* folderPath;
    const platform::DirEntry* entry;
    std::string path;
    // The file a listed link leads to, when it lies inside the tree: its contents and
    // word are changed there.
    std::optional<platform::LinkTarget> target{};
    bool alone = false;                   // contents and word are left alone (see PrepareTarget)
    Ticket ticket = 0;                    // its rewrite waits for its group under this ticket
    bool rewritten = false;               // its contents were replaced: a new inode holds the name
    std::optional<WordChange> cleared{};  // what its Clear step wrote, to put back if dropped
    // Its name and path now: the listed ones until its rename.
    std::string name{};
    std::string shown{};

    // The entry as listed (renamed as a name, a link included), under `name` and `shown`.
    [[nodiscard]] FileRef Listed(std::string_view name, const std::string& shown) const {
        return FileRef{*folder, name, entry->link, shown, rewritten ? 0 : entry->inode};
    }
    // Where its contents and word are: the listed entry, or the file its link leads to.
    [[nodiscard]] FileRef Contents(std::string_view name, const std::string& shown) const {
        if (target) {
            return FileRef{target->folder, target->name, false, shown, 0, &target->folderPath};
        }
        return Listed(name, shown);
    }
};

// Which entry a file is: its folder's device and inode, and its name there.
std::string EntryKey(const Folder& folder, std::string_view name) {
    std::string key = std::to_string(folder.Device()) + ':' + std::to_string(folder.Inode()) + '/';
    key.append(name);
    return key;
}

std::string JoinRelative(const std::string& relative, std::string_view name) {
    std::string joined = relative;
    if (!joined.empty()) {
        joined += '/';
    }
    joined.append(name);
    return joined;
}

class Run {
  public:
    Run(RunSettings& settings, RunObserver& observer, Effects& effects)
        : m_settings(settings), m_observer(observer), m_effects(effects) {}

    RunEnd Go();

  private:
    void Body();
    void ProcessFiles(const Folder& folder, const std::string& folderPath,
                      const std::string& relative, const FileList& files,
                      const PipelineTexts& texts);
    // Finds where the file's contents and word are changed, and whether they are at all:
    // a link whose target lies outside the tree is left alone (and told); so is a link to
    // a file the run meets under its own name, or changes through another link already:
    // a file is changed once. A file whose inode
    // waits in a group under another name (a hard link) has the group put in place
    // first: the run's own open must not break its own lease, and each name then gets
    // its own new file, as `sed -i` gives it.
    void PrepareTarget(const std::string& relative, const PipelineTexts& texts, Tail& tail);
    // True when the walk lists `target` under its own name: its folder is the start folder
    // or one the walk enters, and the mask takes its name.
    [[nodiscard]] bool MeetsDirectly(const platform::LinkTarget& target);
    // The Clear step and the content step; tells `tail` whether the contents were
    // replaced, under which ticket they wait, and what the Clear step wrote.
    void ProcessHead(const PipelineTexts& texts, Tail& tail);
    // Drops the waiting files after a failure: their contents stay as they were, and so
    // does their attribute word, byte for byte. Never throws: a word that cannot be put
    // back is told like any failed attribute write.
    void DropTails() noexcept;
    void PutBack(const Tail& tail) noexcept;
    void ProcessTail(Tail& tail);
    // The name the file gets from the name replacement and the case choice, as they are now.
    [[nodiscard]] std::string NewNameOf(const platform::DirEntry& entry);
    // A file whose pipeline failed: the word its Clear step wrote is put back (what its
    // other steps did stands: a failed rename or content step changes nothing).
    void Failed(const Tail& tail) noexcept;
    void CommitTails();
    // The end of a file's pipeline: the effects finish it, the observer hears of it, and
    // the run pumps. A failure of the effects there ends the run after this file.
    void Finish(const Tail& tail);
    // The effects' part of it alone, for a file that failed but is gone on past.
    void FinishEffects(const Tail& tail);
    void Walk(const Folder& start, const std::string& startPath, const std::string& shownStart);
    // Returns the word written, if one was; with `keepRaw`, the raw state it was written
    // over too.
    std::optional<WordChange> EditAttributes(const FileRef& file, bool set, bool keepRaw);
    // Pumps; true once any pump has answered stop.
    bool Pump();
    // Asks the observer whether to go on after `error` cut the pipeline of `file` short;
    // when it does, the file finishes as the failed step left it.
    bool GoOnAfter(const RunError& error, const Tail& tail);
    [[nodiscard]] bool IsExcluded(std::string_view name) const;

    RunSettings& m_settings;
    RunObserver& m_observer;
    Effects& m_effects;
    const Folder* m_start = nullptr;
    std::string m_nameSearch;
    std::string m_nameReplacement;
    std::shared_ptr<const ReplacePlan> m_namePlan;     // null: names are not searched
    std::uint64_t m_renamed = 0;                       // files renamed so far (the counter)
    std::shared_ptr<const ReplacePlan> m_contentPlan;  // the latest, kept while texts stay
    PipelineTexts ContentTexts(std::string search, std::string replacement);
    std::string m_mask;
    std::vector<std::string> m_excludes;
    bool m_stop = false;
    bool m_refused = false;
    Failure m_failure;  // the first failure of a call that finishes a file
    std::deque<Tail> m_tails;
    std::string m_startReal;               // the start folder's path as the system names it
    std::set<std::string> m_throughLinks;  // entries the run changes through a link
    std::set<std::pair<std::uint64_t, std::uint64_t>> m_pendingInodes;  // originals waiting
};

bool Run::Pump() {
    if (m_observer.Pump()) {
        m_stop = true;
    }
    return m_stop;
}

bool Run::GoOnAfter(const RunError& error, const Tail& tail) {
    if (!m_observer.FileFailed(error)) {
        return false;
    }
    FinishEffects(tail);
    Pump();
    return true;
}

void Run::Finish(const Tail& tail) {
    FinishEffects(tail);
    m_observer.FileDone(tail.shown);
    Pump();
}

void Run::FinishEffects(const Tail& tail) {
    if (Failure failure = m_effects.FileFinished(tail.Listed(tail.name, tail.shown))) {
        Failed(tail);  // what the effects could not finish leaves the word as it was
        if (!m_failure) {
            m_failure = failure;
        }
        m_stop = true;  // no later file is touched
    }
}

bool Run::IsExcluded(std::string_view name) const {
    return std::any_of(m_excludes.begin(), m_excludes.end(), [name](const std::string& mask) {
        return platform::MatchesMask(name, mask);
    });
}

// Reads the word, changes the bits the edit names now, and writes it back. An edit
// without such bits would only write the word back unchanged, which writes nothing, so
// neither happens. A word that could not be read is never written.
std::optional<WordChange> Run::EditAttributes(const FileRef& file, bool set, bool keepRaw) {
    const AttributeEdit edit = m_settings.Attributes();
    const std::uint16_t bits = set ? edit.set : edit.clear;
    if (bits == 0) {
        return std::nullopt;
    }
    const bool readOnlyMatters = (bits & platform::kAttrReadOnly) != 0;
    const Result<std::uint16_t> word = m_effects.ReadAttributes(file, readOnlyMatters);
    if (!word) {
        return std::nullopt;
    }
    const auto wanted = static_cast<std::uint16_t>(set ? (*word | bits) : (*word & ~bits));
    // Written even when no bit changes: a file without a stored word gets one, so that
    // every reader agrees on it afterwards.
    WordChange change{*word, wanted, std::nullopt};
    if (keepRaw) {
        Result<platform::RawAttributes> raw = m_effects.ReadRawAttributes(file);
        if (raw) {
            change.raw = std::move(*raw);
        }
    }
    // A failed attribute write does not end the run; the observer hears of it through the
    // reporting effects.
    if (m_effects.WriteAttributes(file, *word, wanted)) {
        return std::nullopt;
    }
    return change;
}

void Run::PrepareTarget(const std::string& relative, const PipelineTexts& texts, Tail& tail) {
    const std::string& name = tail.entry->name;
    if (tail.entry->link) {
        Result<platform::LinkTarget> target = platform::ResolveLinkBeneath(
            *m_start, JoinRelative(relative, name), *tail.folder, name);
        if (!target) {
            tail.alone = true;
            m_observer.LinkLeftAlone(tail.path, target.error());
            return;
        }
        // A file the run meets under its own name is changed there, once; one it does not
        // meet is changed through the first link that leads to it.
        if (MeetsDirectly(*target) ||
            !m_throughLinks.insert(EntryKey(target->folder, target->name)).second) {
            tail.alone = true;
            return;
        }
        tail.target = std::move(*target);
    }
    if (texts.contentSearch.empty() || m_pendingInodes.empty()) {
        return;
    }
    const FileRef contents = tail.Contents(name, tail.path);
    const Result<platform::EntryStatus> status = contents.folder.Status(contents.name, false);
    if (status && m_pendingInodes.count({status->device, status->inode}) != 0) {
        CommitTails();
    }
}

bool Run::MeetsDirectly(const platform::LinkTarget& target) {
    if (!platform::MatchesMask(target.name, m_mask) || IsExcluded(target.name)) {
        return false;
    }
    if (target.folderPath == m_startReal) {
        return true;
    }
    const std::string top = m_startReal == "/" ? m_startReal : m_startReal + '/';
    if (target.folderPath.compare(0, top.size(), top) != 0 || !m_settings.IncludeSubfolders()) {
        return false;
    }
    // The walk enters every subfolder but excluded ones (a link to a folder is no step of
    // a real path).
    std::string_view rest = std::string_view(target.folderPath).substr(top.size());
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        if (IsExcluded(rest.substr(0, slash))) {
            return false;
        }
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return true;
}

void Run::ProcessHead(const PipelineTexts& texts, Tail& tail) {
    if (tail.alone) {
        return;
    }
    const FileRef file = tail.Contents(tail.entry->name, tail.path);
    const bool contentRun = !texts.contentSearch.empty();
    // A later step may fail (or the file wait behind one that fails): then the word the
    // Clear step wrote is put back exactly as it was.
    // A counter's value is known only when the files before it are renamed.
    const bool mayRename =
        (m_namePlan && m_namePlan->HasCounter()) || NewNameOf(*tail.entry) != tail.entry->name;
    tail.cleared = EditAttributes(file, false, contentRun || mayRename);
    if (!contentRun) {
        return;
    }
    std::optional<std::uint64_t> size;  // read once the file proves longer than a block
    const BlockGate gate = [this, &file, &size](std::size_t index) {
        // The first block follows a pump already; a long file tells how far it is and pumps
        // between its blocks.
        if (index > 0) {
            if (!size) {
                const Result<platform::EntryStatus> status =
                    file.folder.Status(file.name, file.link);
                size = status ? static_cast<std::uint64_t>(status->size) : 0;
            }
            const std::uint64_t done = std::uint64_t{index} * kContentBlockBytes;
            m_observer.FileProgress(file.path, std::min(done, *size), *size);
            if (m_observer.PumpWithinFile()) {
                m_stop = true;
            }
        }
        const bool stop = m_stop;
        return BlockDecision{m_settings.ContentCaseSensitive(), stop};
    };
    const ContentOutcome outcome = m_effects.ReplaceContents(file, *texts.contentPlan, gate);
    if (outcome.stopped) {
        m_stop = true;
    }
    tail.ticket = outcome.ticket;
    tail.rewritten = outcome.replacements > 0 && !outcome.stopped;
    if (!tail.rewritten) {
        return;
    }
    if (tail.ticket != 0) {
        // Until its group is put in place, the name still holds the original.
        const Result<platform::EntryStatus> original = file.folder.Status(file.name, false);
        if (original) {
            m_pendingInodes.insert({original->device, original->inode});
        }
    }
}

void Run::PutBack(const Tail& tail) noexcept {
    const WordChange& change = *tail.cleared;
    const FileRef file = tail.Contents(tail.name, tail.shown);
    try {
        if (change.raw) {
            const platform::RawAttributes written =
                platform::RawAttributesAfterWrite(*change.raw, change.before, change.after);
            if (const std::error_code error =
                    m_effects.WriteRawAttributes(file, written, *change.raw)) {
                m_observer.AttributesNotChanged(tail.shown, error);
            }
            return;
        }
        // By the word, from what is there now: the write may never have been made (a held
        // write that failed), and the journal below puts back a write it holds exactly. A
        // failure is told by the reporting effects, as any attribute write's.
        const Result<std::uint16_t> now = m_effects.ReadAttributes(file, true);
        if (now && *now != change.before) {
            platform::IgnoreFailure(m_effects.WriteAttributes(file, *now, change.before));
        }
    } catch (const RunError&) {
        // The word is put back or not; what cannot be recorded any more is the run's
        // first error's concern, which is the one reported.
    }
}

void Run::Failed(const Tail& tail) noexcept {
    if (tail.cleared) {
        PutBack(tail);
    }
}

void Run::DropTails() noexcept {
    m_effects.DiscardPendingContents();
    for (const Tail& tail : m_tails) {
        if (tail.cleared) {
            PutBack(tail);
        }
        m_effects.FileDropped(tail.path);
    }
    m_tails.clear();
    m_pendingInodes.clear();
}

std::string Run::NewNameOf(const platform::DirEntry& entry) {
    const bool caseSensitive = m_settings.NameCaseSensitive();
    std::string replaced;
    if (!m_namePlan) {
        replaced = entry.name;
    } else if (m_namePlan->IsSingleLiteral()) {
        replaced = ReplaceAllInName(m_nameSearch, m_nameReplacement, entry.name, caseSensitive);
    } else {
        try {
            replaced = m_namePlan->ReplaceAll(entry.name, caseSensitive, m_renamed);
        } catch (const PatternLimitError& error) {
            throw RunError("Cannot rename " + entry.name + ": " + error.what(), entry.name);
        }
    }
    return ApplyCaseChoice(replaced, m_settings.Case());
}

void Run::ProcessTail(Tail& tail) {
    const std::string& name = tail.entry->name;
    const std::string newName = NewNameOf(*tail.entry);
    if (newName == name) {
        if (!tail.alone) {
            EditAttributes(tail.Contents(name, tail.path), true, false);
        }
        Finish(tail);
        return;
    }
    if (!IsValidNewName(newName)) {
        throw IoError(platform::Errc::kPathNotFound, tail.path);
    }
    const std::string newPath = JoinPath(*tail.folderPath, newName);
    m_effects.Rename(tail.Listed(name, tail.path), newName, newPath);
    ++m_renamed;
    tail.name = newName;
    tail.shown = newPath;
    if (!tail.alone) {
        EditAttributes(tail.Contents(newName, newPath), true, false);
    }
    Finish(tail);
}

// Puts the waiting rewrites in place, in order, each followed by the rest of its file's
// pipeline (and the files queued behind it). A failure drops every file not yet done:
// those files stay as they were.
void Run::CommitTails() {
    if (m_tails.empty()) {
        return;
    }
    try {
        if (m_effects.PendingContents() > 0) {
            m_effects.FlushPendingContents();
        }
        while (!m_tails.empty()) {
            if (m_failure) {
                DropTails();  // behind a file the effects could not finish
                return;
            }
            Tail tail = std::move(m_tails.front());
            m_tails.pop_front();
            try {
                if (tail.ticket != 0 && !m_effects.CommitPendingContent(tail.ticket)) {
                    throw IoError(platform::Errc::kIoDevice, tail.path);  // dropped below
                }
                ProcessTail(tail);
            } catch (const RunError& error) {
                Failed(tail);
                if (!GoOnAfter(error, tail)) {
                    throw;
                }
            }
        }
        m_pendingInodes.clear();
    } catch (const RunError&) {
        DropTails();
        throw;
    }
}

void Run::ProcessFiles(const Folder& folder, const std::string& folderPath,
                       const std::string& relative, const FileList& files,
                       const PipelineTexts& texts) {
    try {
        for (const platform::DirEntry& entry : files) {
            if (m_stop) {
                break;
            }
            if (IsExcluded(entry.name)) {
                continue;
            }
            Tail tail{&folder, &folderPath, &entry, JoinPath(folderPath, entry.name)};
            tail.name = entry.name;
            tail.shown = tail.path;
            const FileRef file = tail.Listed(entry.name, tail.path);
            m_effects.FileStarted(file);
            PrepareTarget(relative, texts, tail);
            try {
                ProcessHead(texts, tail);
            } catch (const RunError& error) {
                Failed(tail);
                CommitTails();  // the files before it come first
                if (!GoOnAfter(error, tail)) {
                    throw;
                }
                continue;
            }
            const bool pending = tail.ticket != 0;
            if (m_stop && !pending) {
                break;  // stopped inside a long file, which stays as it was
            }
            if (m_tails.empty() && !pending) {
                try {
                    ProcessTail(tail);
                } catch (const RunError& error) {
                    Failed(tail);
                    if (!GoOnAfter(error, tail)) {
                        throw;
                    }
                }
                continue;
            }
            // Files keep their order: behind a waiting file, every file waits. A waiting
            // file pumps now too, so that a stop is seen before the next file begins.
            m_tails.push_back(std::move(tail));
            Pump();
            if (m_effects.PendingContentsDue()) {
                CommitTails();
            }
        }
        CommitTails();
    } catch (const RunError&) {
        // The files before the failed one come first: their group is put in place (a
        // failure there is the earlier one, and the one reported).
        CommitTails();
        throw;
    }
}

void Run::Walk(const Folder& start, const std::string& startPath, const std::string& shownStart) {
    // One level of the walk: what a recursive call would hold in its frame.
    struct Level {
        Folder folder;
        std::string path;
        std::string relative;  // below the start folder
        std::string shown;
        PipelineTexts texts;
        FileList subfolders;
        std::size_t next = 0;
    };
    auto subfoldersOf = [this](const Folder& folder, const std::string& path) {
        Result<FileList> subfolders = ListSubfolders(folder, kAllFilesMask, false);
        if (!subfolders) {
            m_observer.FolderUnreadable(path, subfolders.error());
            return FileList();
        }
        std::erase_if(*subfolders,
                      [this](const platform::DirEntry& entry) { return IsExcluded(entry.name); });
        return std::move(*subfolders);
    };
    auto textsNow = [this] {
        return ContentTexts(m_settings.ContentSearch(), m_settings.ContentReplacement());
    };

    std::vector<Level> stack;
    Result<Folder> first = start.Duplicate();
    if (!first) {
        m_observer.FolderUnreadable(startPath, first.error());
        return;
    }
    stack.push_back(Level{std::move(*first), startPath, std::string(), shownStart, textsNow(),
                          subfoldersOf(start, startPath), 0});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.subfolders.size()) {
            stack.pop_back();
            continue;
        }
        const std::string& name = level.subfolders[level.next++].name;
        std::string path = JoinPath(level.path, name);
        std::string relative = JoinRelative(level.relative, name);
        std::string shown = JoinPath(level.shown, name);
        const PipelineTexts texts = level.texts;  // `level` dies when the stack grows

        if (!m_observer.FolderEntered(shown)) {
            m_stop = true;
            return;
        }
        Result<Folder> folder = level.folder.OpenSubfolder(name);
        if (!folder) {
            m_observer.FolderUnreadable(path, folder.error());
            continue;
        }
        const Result<FileList> files = ListFiles(*folder, m_mask, false);
        if (!files) {
            m_observer.FolderUnreadable(path, files.error());
        } else if (!files->empty()) {
            Pump();
            ProcessFiles(*folder, path, relative, *files, texts);
        }
        FileList subfolders = subfoldersOf(*folder, path);
        stack.push_back(Level{std::move(*folder), std::move(path), std::move(relative),
                              std::move(shown), textsNow(), std::move(subfolders), 0});
    }
}

void Run::Body() {
    std::string contentSearch = m_settings.ContentSearch();
    std::string contentReplacement = m_settings.ContentReplacement();
    m_nameSearch = m_settings.NameSearch();
    m_nameReplacement = m_settings.NameReplacement();
    m_namePlan = PlanOf(PlanStep::kNames, m_nameSearch, m_nameReplacement, m_settings.NameRegex(),
                        m_settings.MoreNamePairs(), "Name search");
    const PipelineTexts texts =
        ContentTexts(std::move(contentSearch), std::move(contentReplacement));
    m_mask = m_settings.Mask();
    m_excludes = m_settings.ExcludedNames();
    std::string shownStart = m_settings.StartFolder();
    if (shownStart.empty()) {
        shownStart = kRootFolder;
    }
    // The folder is fixed now: the Look-in field may change while the run goes on, the
    // folder it acts on may not.
    const std::string startPath = platform::AbsolutePath(shownStart);
    Result<Folder> start = Folder::Open(startPath);
    if ((start ? start->IsRoot() : shownStart == kRootFolder) && !m_observer.ConfirmRootRun()) {
        m_refused = true;
        return;
    }
    if (m_mask.empty()) {
        m_mask = kAllFilesMask;
    }
    if (!start) {
        m_observer.FolderUnreadable(startPath, start.error());
        return;
    }
    m_start = &*start;
    m_startReal = start->Path();
    const Result<FileList> files = ListFiles(*start, m_mask, false);
    if (!files) {
        m_observer.FolderUnreadable(startPath, files.error());
    }
    Pump();
    if (files) {
        ProcessFiles(*start, startPath, std::string(), *files, texts);
    }
    if (m_settings.IncludeSubfolders()) {
        Walk(*start, startPath, shownStart);
        m_observer.WalkFinished(shownStart);
    }
}

PipelineTexts Run::ContentTexts(std::string search, std::string replacement) {
    const bool regex = m_settings.ContentRegex();
    std::vector<ReplacePair> more = m_settings.MoreContentPairs();
    const bool same = m_contentPlan && m_contentPlan->IsRegex() == regex &&
                      m_contentPlan->Pairs().size() == more.size() + 1 &&
                      m_contentPlan->Pairs()[0] == ReplacePair{search, replacement} &&
                      std::equal(more.begin(), more.end(), m_contentPlan->Pairs().begin() + 1);
    if (!same) {
        m_contentPlan = PlanOf(PlanStep::kContents, search, replacement, regex, std::move(more),
                               "Content search");
    }
    return PipelineTexts{std::move(search), std::move(replacement), m_nameSearch, m_nameReplacement,
                         m_contentPlan};
}

RunEnd Run::Go() {
    m_observer.RunStarted();
    Failure failure;
    try {
        Body();
    } catch (const RunError&) {
        failure = std::current_exception();
    }
    m_start = nullptr;  // Body's folder is closed
    // A file the effects could not finish ended the run before any later error.
    if (m_failure) {
        failure = m_failure;
    }
    if (Failure finished = m_effects.RunFinished(); !failure) {
        failure = finished;
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const RunError& error) {
            m_observer.RunEnded(RunEnd::kFailed, &error);
        }
        return RunEnd::kFailed;
    }
    const RunEnd end =
        m_refused ? RunEnd::kRootRefused : (m_stop ? RunEnd::kStopped : RunEnd::kDone);
    m_observer.RunEnded(end, nullptr);
    return end;
}

}  // namespace

RunEnd RunReplace(RunSettings& settings, RunObserver& observer, Effects& effects) {
    return Run(settings, observer, effects).Go();
}

RunEnd RunReplace(RunSettings& settings, RunObserver& observer) {
    EffectsStack stack(EffectsOptions{});
    return RunReplace(settings, observer, stack.Top());
}

}  // namespace quendal
