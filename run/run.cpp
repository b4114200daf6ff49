#include "run/run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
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
    // Two finds of a byte: find_first_of looks each byte up in its set, a call a byte.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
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

// Where a file comes in the run: its folder's place in the walk, and its place in the
// folder's listing.
struct Place {
    std::uint64_t folder = 0;
    std::size_t index = 0;
    auto operator<=>(const Place&) const = default;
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
    // The name and path its rename gave it: empty until then.
    std::string newName{};
    std::string newPath{};
    Place place{};  // where it comes in the run

    // Its name and path now: the listed ones until its rename.
    [[nodiscard]] std::string_view Name() const {
        return newName.empty() ? std::string_view(entry->name) : std::string_view(newName);
    }
    [[nodiscard]] const std::string& Shown() const { return newPath.empty() ? path : newPath; }

    // The entry as listed (renamed as a name, a link included), under `name` and `shown`.
    [[nodiscard]] FileRef Listed(std::string_view name, const std::string& shown) const {
        return FileRef{*folder, name, entry->link, shown, rewritten ? 0 : entry->inode};
    }
    // Where its contents and word are: the listed entry, or the file its link leads to.
    [[nodiscard]] FileRef Contents(std::string_view name, const std::string& shown) const {
        if (target) {
            return FileRef{target->folder,
                           target->name,
                           false,
                           shown,
                           rewritten ? 0 : target->status.inode,
                           &target->folderPath};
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

// How many runs this process has started: a run nested in another's pump (the window's)
// changes folders the outer run may have listed ahead.
std::uint64_t runsStarted = 0;

struct WalkFolder;

// A folder the walk is in, and its next subfolder.
struct WalkLevel {
    std::shared_ptr<WalkFolder> folder;
    std::size_t next = 0;
};

// A folder below the start folder, in the walk's order: opened and listed when the walk
// reaches it, or sooner, when the files ahead of the run are foreseen.
struct WalkFolder {
    std::uint64_t serial = 0;  // its place in the walk; the start folder's files come at 0
    std::string name;
    std::string path;
    std::string relative;  // below the start folder
    std::string shown;
    std::shared_ptr<WalkFolder> parent;
    bool opened = false;    // opening it was tried
    std::size_t index = 0;  // its place among its parent's subfolders
    Result<Folder> folder = Folder();
    bool pathsDropped = false;  // path, relative and shown, made again from the names above
    // Its handle closed to spare a descriptor (its files done, its subfolders listed): opened
    // again from the folder above when needed, and only if it is still the folder it was.
    bool closed = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    Result<FileList> files = FileList();
    std::optional<FileList> subfolders;  // listed when first needed
    std::error_code subfoldersError;     // told once its files are done
    // Listed with its files: taken as its subfolders when first needed if no entry of it
    // came, went or took another name since (its status, taken before, is the same) and no
    // other run began; otherwise (a run that renames or rewrites changes it) read again.
    std::optional<FileList> subfoldersOpened;
    platform::EntryStatus statusOpened;
    std::uint64_t runsOpened = 0;
    bool done = false;      // its files are done
    PipelineTexts texts{};  // for its subfolders, read once its files are done
    // Opened ahead of its turn, and what tells whether it changed since: its status then, and
    // the runs started by then.
    bool ahead = false;
    Result<platform::EntryStatus> statusAhead = platform::EntryStatus();
    std::uint64_t runsAhead = 0;

    WalkFolder() = default;
    WalkFolder(const WalkFolder&) = delete;
    WalkFolder& operator=(const WalkFolder&) = delete;
    // The folders above it that only it holds go with it one after the other: a chain of
    // parents as long as the tree is deep costs no stack.
    ~WalkFolder() {
        std::shared_ptr<WalkFolder> above = std::move(parent);
        while (above && above.use_count() == 1) {
            above = std::move(above->parent);
        }
    }
};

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
    // The name the file gets from the name replacement and the case choice, as they are now
    // (as foreseen, when nothing it depends on changed since). The reference holds until
    // the next call or the next group foreseen.
    [[nodiscard]] const std::string& NewNameOf(const Tail& tail);
    // Whether no name can change with this case choice: no name replacement, no case.
    [[nodiscard]] bool KeepsNames(CaseChoice caseChoice) const {
        return !m_namePlan && !ChangesCase(caseChoice);
    }
    // The same with these settings and this counter.
    [[nodiscard]] std::string NameFor(const platform::DirEntry& entry, bool caseSensitive,
                                      CaseChoice caseChoice, std::uint64_t counter) const;
    // Foresees a group of files, for effects that record each change before they make it
    // (Effects::WritesAhead): those of `files` from `first` on and, while the walk goes
    // on, those of the folders after it (opened and listed ahead of their turn).
    void ForeseeFiles(const Folder& folder, const std::string& folderPath, const FileList& files,
                      std::size_t first, const PipelineTexts& texts);
    // What a group's foresight reads of the settings once.
    struct ForesightSettings {
        AttributeEdit edit;
        bool caseSensitive = false;
        CaseChoice caseChoice{};
        bool counters = false;
        bool contentRun = false;
    };
    // Foresees the files of `files` from `first` on while the group has room; returns
    // the index it stopped at.
    std::size_t ForeseeListing(const Folder& folder, const std::string& folderPath,
                               std::uint64_t serial, const FileList& files, std::size_t first,
                               const ForesightSettings& settings, std::size_t& room,
                               std::uint64_t& counter);
    // True when the file `index` of the current folder must be foreseen before it begins.
    [[nodiscard]] bool MustForesee(std::size_t index) const;
    // Foresees the waiting files' renames and Set steps, which come before the changes of
    // the files after them and after their rewrites' group is kept (recorded with it).
    void ForeseeTails();
    // Forgets the names foreseen for the files of the folder `serial`, listed anew.
    void ForgetForeseenNames(std::uint64_t serial);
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
    // The next folder of the walk, as far as it is opened; null at the walk's end.
    std::shared_ptr<WalkFolder> NextWalkFolder();
    // The folder after the last one the walk has come to, not opened yet (that one must
    // be, for the walk to go into it); null at the end.
    std::shared_ptr<WalkFolder> FollowingWalkFolder();
    // Opens `folder` and lists its files, once; an opened folder's subfolders come next.
    void OpenWalkFolder(const std::shared_ptr<WalkFolder>& folder);
    // The subfolders of `folder`, listed when first needed; an error is told once its
    // files are done, as the walk that lists them after them tells it.
    const FileList& SubfoldersOf(WalkFolder& folder);
    // The `ahead`th folder after the current one, opened and listed; null past the end.
    WalkFolder* WalkFolderAhead(std::size_t ahead);
    // A folder opened ahead, now reached: opened and listed again, as the walk that comes
    // to it opens it, and what was opened ahead kept where it is the same.
    void ReopenWalkFolder(WalkFolder& folder);
    // A folder opened ahead whose files are done: its subfolders listed again, as the walk
    // lists them then; where they changed, the walk goes back to that folder and what was
    // opened and foreseen after it is dropped.
    void RelistSubfolders(const std::shared_ptr<WalkFolder>& folder);
    // Lists the open folder's files, and its subfolders with them.
    void ListWalkFolder(WalkFolder& folder);
    // Lets go of the folders opened ahead.
    void DropWalkAhead();
    // Lets go of every folder the walk holds, however it ended.
    void EndWalk();
    // The handle of `folder`, opened again when it was closed (SpareDescriptors), name by
    // name from the nearest open folder above it: an error when it cannot be, or when
    // another folder stands in its place now.
    const Result<Folder>& HandleOf(WalkFolder& folder);
    // Closes the handles of the folders the walk is in but for the deepest few: what is
    // left of them is their subfolders, listed already. A tree of any depth holds a
    // bounded number of descriptors.
    void SpareDescriptors();
    // Makes the paths of `folder` again where SpareDescriptors dropped them, from the
    // nearest folder above that has them.
    static void RestorePaths(WalkFolder& folder);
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

    // ---- Foresight ----
    // A name foreseen for a file, with what it was worked out from.
    struct ForeseenName {
        std::string name;  // empty where no name changes (Run::KeepsNames)
        std::uint64_t counter = 0;
        bool caseSensitive = false;
        CaseChoice caseChoice{};
    };
    bool m_writesAhead = false;  // the effects want the files' changes foreseen
    bool m_foresight = false;    // a group was foreseen, up to m_foreseenEnd
    Place m_foreseenEnd;
    std::size_t m_foreseenBegun = 0;  // files begun since
    bool m_foresightDropped = false;
    bool m_foresightCutByTails = false;  // dropped where waiting rewrites were put in place
    std::chrono::steady_clock::time_point m_foreseenAt;
    std::size_t m_foresightSize = kFirstForesight;               // files foreseen at once
    std::deque<std::pair<Place, ForeseenName>> m_foreseenNames;  // in the run's order
    std::string m_foreseenPath;  // the path of the file foreseen now, its room kept
    std::string m_newName;       // NewNameOf's answer when it was not foreseen
    static constexpr std::size_t kFirstForesight = 1024;
    // A group of renames stays this small as well: what is foreseen of each file (its
    // records, its new name) is cold again by the time its rename comes in a larger one
    // (100 000 renames: 0.205 s of user time at 16 384, 0.125 s at 2 048; the flushes
    // that a smaller group adds cost more than they save at 1 024).
    static constexpr std::size_t kMostForesight = 2048;
    // A group that reads the files' attribute states ahead stays smaller: the system's
    // lookups of a name, and the run's own state of it, are cold again when its write
    // comes too long after its read (1 024 beat 4 096 and 512 on 100 000 files).
    static constexpr std::size_t kMostForesightReadingStates = 1024;
    static constexpr std::size_t kLeastForesight = 64;
    // After a group cut short where waiting rewrites were put in place (as a content run does
    // at each folder's end), the least is small: every file foreseen and not reached is
    // written twice (its records, then its mark as not made), and in a tree of folders of
    // one or two files a least of 64 wrote 33 renames a file (17 MB of journal for 6 006
    // files; 3 now).
    static constexpr std::size_t kLeastForesightAfterTails = 2;
    // Foresight older than this is foreseen again: the states it read may have changed.
    static constexpr auto kForesightAge = std::chrono::milliseconds(500);
    // Folders opened and listed ahead for one group at most: each holds a descriptor, and
    // a quarter of those the process may hold leaves room for the rewrites' and the undo's.
    const std::size_t m_mostFoldersAhead =
        std::clamp<std::size_t>(platform::OpenFilesAllowed() / 4, 8, 1024);

    // ---- The walk below the start folder ----
    std::vector<WalkLevel> m_walkLevels;  // the folders the walk is in, the deepest last
    std::deque<std::shared_ptr<WalkFolder>> m_walkAhead;  // opened ahead of their turn
    std::uint64_t m_walkSerial = 0;
    bool m_walking = false;             // the folders below may be looked into ahead
    std::uint64_t m_currentFolder = 0;  // the serial of the folder whose files run
    // The folders above the current one whose handles stay open.
    static constexpr std::size_t kOpenLevels = 32;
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
    m_observer.FileDone(tail.Shown());
    Pump();
}

void Run::FinishEffects(const Tail& tail) {
    if (Failure failure = m_effects.FileFinished(tail.Listed(tail.Name(), tail.Shown()))) {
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
        (m_namePlan && m_namePlan->HasCounter()) || NewNameOf(tail) != tail.entry->name;
    tail.cleared = EditAttributes(file, false, contentRun || mayRename);
    if (!contentRun) {
        return;
    }
    std::optional<std::uint64_t> size;  // read once the file proves longer than a block
    std::optional<std::size_t> asked;   // the block the gate was last asked about
    const BlockGate gate = [this, &file, &size, &asked](std::size_t index) {
        // The first block follows a pump already; a long file tells how far it is and pumps
        // between its blocks; a block whose search goes on long is asked about again, and
        // pumps then too, so that a stop is seen inside it.
        const bool again = asked == index;
        asked = index;
        if (again) {
            if (m_observer.PumpWithinFile()) {
                m_stop = true;
            }
        } else if (index > 0) {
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
    const FileRef file = tail.Contents(tail.Name(), tail.Shown());
    try {
        if (change.raw) {
            const platform::RawAttributes written = platform::RawAttributesAfterWrite(
                *change.raw, change.before, change.after, file.name);
            if (const std::error_code error =
                    m_effects.WriteRawAttributes(file, written, *change.raw)) {
                m_observer.AttributesNotChanged(tail.Shown(), error);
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

const std::string& Run::NewNameOf(const Tail& tail) {
    const bool caseSensitive = m_settings.NameCaseSensitive();
    const CaseChoice caseChoice = m_settings.Case();
    if (KeepsNames(caseChoice)) {
        return tail.entry->name;
    }
    if (!m_foreseenNames.empty()) {
        // The file asked about is the first foreseen, but where files wait for their rewrites.
        auto foreseen = m_foreseenNames.begin();
        if (foreseen->first != tail.place) {
            foreseen = std::lower_bound(m_foreseenNames.begin(), m_foreseenNames.end(), tail.place,
                                        [](const std::pair<Place, ForeseenName>& name,
                                           Place place) { return name.first < place; });
        }
        if (foreseen != m_foreseenNames.end() && foreseen->first == tail.place &&
            foreseen->second.caseSensitive == caseSensitive &&
            foreseen->second.caseChoice == caseChoice &&
            (foreseen->second.counter == m_renamed || !m_namePlan || !m_namePlan->HasCounter())) {
            return foreseen->second.name;
        }
    }
    m_newName = NameFor(*tail.entry, caseSensitive, caseChoice, m_renamed);
    return m_newName;
}

std::string Run::NameFor(const platform::DirEntry& entry, bool caseSensitive, CaseChoice caseChoice,
                         std::uint64_t counter) const {
    if (!m_namePlan) {
        return ApplyCaseChoice(entry.name, caseChoice);
    }
    std::string replaced;
    if (m_namePlan->IsSingleLiteral()) {
        replaced = ReplaceAllInName(m_nameSearch, m_nameReplacement, entry.name, caseSensitive);
    } else {
        try {
            replaced = m_namePlan->ReplaceAll(entry.name, caseSensitive, counter);
        } catch (const PatternLimitError& error) {
            throw RunError("Cannot rename " + entry.name + ": " + error.what(), entry.name);
        }
    }
    return ChangesCase(caseChoice) ? ApplyCaseChoice(replaced, caseChoice) : replaced;
}

bool Run::MustForesee(std::size_t index) const {
    return !m_foresight || Place{m_currentFolder, index} >= m_foreseenEnd || m_foresightDropped ||
           !m_effects.ForesightHolds() ||
           std::chrono::steady_clock::now() - m_foreseenAt >= kForesightAge;
}

void Run::ForeseeFiles(const Folder& folder, const std::string& folderPath, const FileList& files,
                       std::size_t first, const PipelineTexts& texts) {
    // A group is made durable with one flush, and the states it read should not grow old:
    // after a group that was used up the next is twice as large, after one cut short (it
    // grew old, or the run changed files otherwise than foreseen) twice what was used of it.
    const AttributeEdit attributes = m_settings.Attributes();
    if (m_foresight) {
        const bool cutShort = Place{m_currentFolder, first} < m_foreseenEnd;
        const std::size_t most = attributes.Empty() ? kMostForesight : kMostForesightReadingStates;
        const std::size_t least =
            m_foresightCutByTails ? kLeastForesightAfterTails : kLeastForesight;
        m_foresightSize =
            cutShort ? std::max(least, 2 * m_foreseenBegun) : std::min(most, 2 * m_foresightSize);
        if (cutShort) {
            m_effects.DropForesight();  // what is left of it is foreseen anew
        }
    }
    m_foresightDropped = false;
    m_foresightCutByTails = false;
    m_foreseenBegun = 0;
    m_foreseenNames.clear();
    const ForesightSettings settings{attributes, m_settings.NameCaseSensitive(), m_settings.Case(),
                                     m_namePlan && m_namePlan->HasCounter(),
                                     !texts.contentSearch.empty()};
    std::uint64_t counter = m_renamed;
    std::size_t room = m_foresightSize;
    Place end{m_currentFolder, ForeseeListing(folder, folderPath, m_currentFolder, files, first,
                                              settings, room, counter)};
    // The folders after it, as far as the group has room: their texts are foreseen as the
    // current ones.
    for (std::size_t ahead = 0; m_walking && room > 0 && ahead < m_mostFoldersAhead; ++ahead) {
        WalkFolder* next = WalkFolderAhead(ahead);
        if (next == nullptr) {
            end = Place{UINT64_MAX, 0};
            break;
        }
        end = Place{next->serial, 0};
        if (next->folder && next->files) {
            end.index = ForeseeListing(*next->folder, next->path, next->serial, *next->files, 0,
                                       settings, room, counter);
        }
    }
    m_effects.ForeseenGroupEnd();
    m_foresight = true;
    m_foreseenEnd = end;
    m_foreseenAt = std::chrono::steady_clock::now();
}

std::size_t Run::ForeseeListing(const Folder& folder, const std::string& folderPath,
                                std::uint64_t serial, const FileList& files, std::size_t first,
                                const ForesightSettings& settings, std::size_t& room,
                                std::uint64_t& counter) {
    std::size_t index = first;
    for (; index < files.size() && room > 0; ++index) {
        const platform::DirEntry& entry = files[index];
        if (IsExcluded(entry.name)) {
            continue;
        }
        --room;
        std::string newName;  // stays empty where no name changes
        const bool keepsNames = KeepsNames(settings.caseChoice);
        try {
            if (!keepsNames) {
                newName = NameFor(entry, settings.caseSensitive, settings.caseChoice, counter);
            }
        } catch (const RunError&) {
            continue;  // told when the file comes
        }
        JoinPathInto(m_foreseenPath, folderPath, entry.name);
        ForeseenFile file{FileRef{folder, entry.name, entry.link, m_foreseenPath, entry.inode}};
        const bool renamed = !keepsNames && newName != entry.name;
        if (renamed && IsValidNewName(newName)) {
            file.newName = newName;
        }
        // A link's word is its target's, found when it comes; a name that cannot be had ends
        // the file before its Set step.
        file.wordsForeseen = !entry.link;
        file.clear = settings.edit.clear;
        file.set = renamed && file.newName.empty() ? 0 : settings.edit.set;
        file.rawBeforeClear = settings.contentRun || settings.counters || renamed;
        file.contentStep = settings.contentRun;
        m_foreseenNames.emplace_back(
            Place{serial, index},
            ForeseenName{std::move(newName), counter, settings.caseSensitive, settings.caseChoice});
        if (!file.newName.empty()) {
            ++counter;
        }
        m_effects.Foresee(file);
    }
    return index;
}

void Run::ForeseeTails() {
    m_effects.DropForesight();
    m_foresightDropped = true;  // the files after the waiting ones are foreseen again
    m_foresightCutByTails = true;
    m_foreseenNames.clear();
    const AttributeEdit edit = m_settings.Attributes();
    const bool caseSensitive = m_settings.NameCaseSensitive();
    const CaseChoice caseChoice = m_settings.Case();
    std::uint64_t counter = m_renamed;
    const bool keepsNames = KeepsNames(caseChoice);
    for (const Tail& tail : m_tails) {
        std::string newName;  // stays empty where no name changes
        try {
            if (!keepsNames) {
                newName = NameFor(*tail.entry, caseSensitive, caseChoice, counter);
            }
        } catch (const RunError&) {
            continue;
        }
        ForeseenFile file{tail.Listed(tail.Name(), tail.Shown())};
        const bool renamed = !keepsNames && newName != tail.entry->name;
        if (renamed && IsValidNewName(newName)) {
            file.newName = newName;
        }
        file.wordsForeseen = !tail.alone && !tail.target;
        file.set = renamed && file.newName.empty() ? 0 : edit.set;
        file.ticket = tail.rewritten ? tail.ticket : 0;
        file.waits = true;
        m_foreseenNames.emplace_back(
            tail.place, ForeseenName{std::move(newName), counter, caseSensitive, caseChoice});
        if (!file.newName.empty()) {
            ++counter;
        }
        m_effects.Foresee(file);
    }
}

void Run::ProcessTail(Tail& tail) {
    const std::string& name = tail.entry->name;
    const std::string& newName = NewNameOf(tail);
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
    std::string newPath = JoinPath(*tail.folderPath, newName);
    m_effects.Rename(tail.Listed(name, tail.path), newName, newPath);
    ++m_renamed;
    tail.newName = newName;
    tail.newPath = std::move(newPath);
    if (!tail.alone) {
        EditAttributes(tail.Contents(tail.newName, tail.newPath), true, false);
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
        if (m_writesAhead) {
            ForeseeTails();
        }
        if (m_effects.PendingContents() > 0) {
            m_effects.FlushPendingContents();
        }
        if (m_writesAhead) {
            m_effects.ForeseenGroupEnd();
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
        for (std::size_t index = 0; index < files.size(); ++index) {
            const platform::DirEntry& entry = files[index];
            if (m_stop) {
                break;
            }
            if (IsExcluded(entry.name)) {
                continue;
            }
            if (m_writesAhead) {
                if (MustForesee(index)) {
                    ForeseeFiles(folder, folderPath, files, index, texts);
                }
                ++m_foreseenBegun;
            }
            Tail tail{&folder, &folderPath, &entry, JoinPath(folderPath, entry.name)};
            tail.place = Place{m_currentFolder, index};
            if (m_tails.empty()) {
                // The names foreseen of files gone by are not asked for again.
                while (!m_foreseenNames.empty() && m_foreseenNames.front().first < tail.place) {
                    m_foreseenNames.pop_front();
                }
            }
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

void Run::ForgetForeseenNames(std::uint64_t serial) {
    std::erase_if(m_foreseenNames, [serial](const std::pair<Place, ForeseenName>& name) {
        return name.first.folder == serial;
    });
}

void Run::Walk(const Folder& start, const std::string& startPath, const std::string& shownStart) {
    auto textsNow = [this] {
        return ContentTexts(m_settings.ContentSearch(), m_settings.ContentReplacement());
    };
    auto root = std::make_shared<WalkFolder>();
    root->path = startPath;
    root->shown = shownStart;
    root->opened = true;
    root->done = true;
    root->folder = start.Duplicate();
    if (!root->folder) {
        m_observer.FolderUnreadable(startPath, root->folder.error());
        return;
    }
    root->texts = textsNow();
    m_walkLevels.push_back(WalkLevel{std::move(root), 0});
    m_walking = true;
    struct WalkEnded {
        Run& run;
        ~WalkEnded() { run.EndWalk(); }
    } walkEnded{*this};
    while (const std::shared_ptr<WalkFolder> folder = NextWalkFolder()) {
        if (!m_observer.FolderEntered(folder->shown)) {
            m_stop = true;
            break;
        }
        if (folder->ahead) {
            ReopenWalkFolder(*folder);
        } else {
            OpenWalkFolder(folder);
        }
        if (!folder->folder) {
            m_observer.FolderUnreadable(folder->path, folder->folder.error());
            continue;
        }
        if (!folder->files) {
            m_observer.FolderUnreadable(folder->path, folder->files.error());
        } else if (!folder->files->empty()) {
            Pump();
            m_currentFolder = folder->serial;
            ProcessFiles(*folder->folder, folder->path, folder->relative, *folder->files,
                         folder->parent->texts);
        }
        folder->files = FileList();
        folder->done = true;
        if (folder->ahead) {
            RelistSubfolders(folder);
        }
        if (folder->subfoldersError) {
            m_observer.FolderUnreadable(folder->path, folder->subfoldersError);
        }
        folder->texts = textsNow();
        SpareDescriptors();
    }
}

void Run::DropWalkAhead() {
    m_walkAhead.clear();
}

void Run::EndWalk() {
    m_walking = false;
    DropWalkAhead();
    m_walkLevels.clear();
}

std::shared_ptr<WalkFolder> Run::NextWalkFolder() {
    if (m_walkAhead.empty()) {
        return FollowingWalkFolder();
    }
    std::shared_ptr<WalkFolder> next = std::move(m_walkAhead.front());
    m_walkAhead.pop_front();
    return next;
}

std::shared_ptr<WalkFolder> Run::FollowingWalkFolder() {
    while (!m_walkLevels.empty()) {
        const std::shared_ptr<WalkFolder> parent = m_walkLevels.back().folder;
        const FileList& subfolders = SubfoldersOf(*parent);
        std::size_t& next = m_walkLevels.back().next;
        if (next == subfolders.size()) {
            m_walkLevels.pop_back();
            continue;
        }
        auto folder = std::make_shared<WalkFolder>();
        folder->index = next;
        const std::string& name = subfolders[next++].name;
        folder->serial = ++m_walkSerial;
        folder->name = name;
        RestorePaths(*parent);
        folder->path = JoinPath(parent->path, name);
        folder->relative = JoinRelative(parent->relative, name);
        folder->shown = JoinPath(parent->shown, name);
        folder->parent = parent;
        return folder;
    }
    return nullptr;
}

void Run::OpenWalkFolder(const std::shared_ptr<WalkFolder>& folder) {
    if (folder->opened) {
        return;
    }
    folder->opened = true;
    const Result<Folder>& parent = HandleOf(*folder->parent);
    folder->folder = parent ? parent->OpenSubfolder(folder->name) : Result<Folder>(parent.error());
    if (!folder->folder) {
        return;
    }
    ListWalkFolder(*folder);
    m_walkLevels.push_back(WalkLevel{folder, 0});
}

void Run::ListWalkFolder(WalkFolder& folder) {
    folder.subfoldersOpened.reset();
    const Result<platform::EntryStatus> before = folder.folder->OwnStatus();
    Result<platform::SplitListing> listed =
        ListFilesAndSubfolders(*folder.folder, m_mask, kAllFilesMask, false);
    if (!listed) {
        folder.files = listed.error();
        return;
    }
    folder.files = std::move(listed->files);
    if (before) {
        std::erase_if(listed->folders,
                      [this](const platform::DirEntry& entry) { return IsExcluded(entry.name); });
        folder.subfoldersOpened = std::move(listed->folders);
        folder.statusOpened = *before;
        folder.runsOpened = runsStarted;
    }
}

const FileList& Run::SubfoldersOf(WalkFolder& folder) {
    if (!folder.subfolders && folder.subfoldersOpened) {
        const Result<platform::EntryStatus> now = folder.folder->OwnStatus();
        if (now && now->Untouched(folder.statusOpened) && now->names == folder.statusOpened.names &&
            folder.runsOpened == runsStarted) {
            folder.subfolders = std::move(folder.subfoldersOpened);
        }
        folder.subfoldersOpened.reset();
    }
    if (!folder.subfolders) {
        Result<FileList> listed = ListSubfolders(*folder.folder, kAllFilesMask, false);
        if (!listed) {
            folder.subfolders = FileList();
            if (folder.done) {
                m_observer.FolderUnreadable(folder.path, listed.error());
            } else {
                folder.subfoldersError = listed.error();
            }
        } else {
            std::erase_if(*listed, [this](const platform::DirEntry& entry) {
                return IsExcluded(entry.name);
            });
            folder.subfolders = std::move(*listed);
        }
    }
    return *folder.subfolders;
}

WalkFolder* Run::WalkFolderAhead(std::size_t ahead) {
    while (m_walkAhead.size() <= ahead) {
        std::shared_ptr<WalkFolder> next = FollowingWalkFolder();
        if (!next) {
            return nullptr;
        }
        const Result<Folder>& parent = HandleOf(*next->parent);
        next->statusAhead = parent ? parent->Status(next->name, false)
                                   : Result<platform::EntryStatus>(parent.error());
        next->runsAhead = runsStarted;
        OpenWalkFolder(next);
        next->ahead = true;
        m_walkAhead.push_back(std::move(next));
    }
    return m_walkAhead[ahead].get();
}

// Two listings name the same entries, in the same order, as the same files.
bool SameListing(const FileList& a, const FileList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const platform::DirEntry& x, const platform::DirEntry& y) {
                          return x.name == y.name && x.link == y.link && x.inode == y.inode &&
                                 x.attributes == y.attributes;
                      });
}

void Run::ReopenWalkFolder(WalkFolder& folder) {
    // Unchanged since: no entry came, went or took another name in it, and no other run
    // went through it.
    const Result<Folder>& parent = HandleOf(*folder.parent);
    const Result<platform::EntryStatus> now =
        parent ? parent->Status(folder.name, false) : Result<platform::EntryStatus>(parent.error());
    if (now && folder.statusAhead && folder.runsAhead == runsStarted &&
        now->Untouched(*folder.statusAhead) && now->mode == folder.statusAhead->mode) {
        return;
    }
    Result<Folder> again =
        parent ? parent->OpenSubfolder(folder.name) : Result<Folder>(parent.error());
    const bool same = again && folder.folder && again->Device() == folder.folder->Device() &&
                      again->Inode() == folder.folder->Inode();
    if (!same) {
        folder.folder = std::move(again);
        folder.subfoldersOpened.reset();
    }
    Result<FileList> files =
        folder.folder ? ListFiles(*folder.folder, m_mask, false) : Result<FileList>(FileList());
    if (same && files && folder.files && SameListing(*files, *folder.files)) {
        return;  // the entries foreseen
    }
    ForgetForeseenNames(folder.serial);
    folder.files = std::move(files);
    m_foresightDropped = true;  // foreseen from another folder or listing
}

void Run::RelistSubfolders(const std::shared_ptr<WalkFolder>& opened) {
    WalkFolder& folder = *opened;
    // Its own files' renames change its times, not its count of subfolders (their "..").
    const Result<Folder>& parent = HandleOf(*folder.parent);
    const Result<platform::EntryStatus> now =
        parent ? parent->Status(folder.name, false) : Result<platform::EntryStatus>(parent.error());
    if (now && folder.statusAhead && folder.runsAhead == runsStarted &&
        now->names == folder.statusAhead->names) {
        return;
    }
    const std::optional<FileList> before = std::move(folder.subfolders);
    const std::error_code errorBefore = folder.subfoldersError;
    folder.subfolders.reset();
    folder.subfoldersOpened.reset();
    folder.subfoldersError = {};
    SubfoldersOf(folder);  // told at once now: its files are done
    if (before && SameListing(*before, *folder.subfolders) && !errorBefore) {
        return;
    }
    // The walk goes on from this folder as it is now: its levels are those right after it
    // was opened, each folder above it in it just past the one on the way to it.
    m_walkLevels.clear();
    for (std::shared_ptr<WalkFolder> level = opened; level; level = level->parent) {
        m_walkLevels.push_back(WalkLevel{level, 0});
    }
    std::reverse(m_walkLevels.begin(), m_walkLevels.end());
    for (std::size_t level = 1; level < m_walkLevels.size(); ++level) {
        m_walkLevels[level - 1].next = m_walkLevels[level].folder->index + 1;
    }
    DropWalkAhead();  // their serials are not given again
    m_foresightDropped = true;
}

const Result<Folder>& Run::HandleOf(WalkFolder& folder) {
    if (!folder.closed) {
        return folder.folder;
    }
    std::vector<WalkFolder*> closed;  // from `folder` up
    for (WalkFolder* above = &folder; above->closed; above = above->parent.get()) {
        closed.push_back(above);
    }
    for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
        WalkFolder& again = **it;
        again.closed = false;
        const Result<Folder>& parent = again.parent->folder;
        again.folder = parent ? parent->OpenSubfolder(again.name) : Result<Folder>(parent.error());
        if (again.folder &&
            (again.folder->Device() != again.device || again.folder->Inode() != again.inode)) {
            again.folder = make_error_code(platform::Errc::kChangedMeanwhile);
        }
    }
    return folder.folder;
}

void Run::SpareDescriptors() {
    // The folders whose files are done come first (pre-order); below them, those opened
    // ahead, which keep theirs.
    std::size_t done = m_walkLevels.size();
    while (done > 0 && !m_walkLevels[done - 1].folder->done) {
        --done;
    }
    // The start folder's handle (level 0) is the run's own.
    for (std::size_t level = done > kOpenLevels ? done - kOpenLevels : 0; level-- > 1;) {
        WalkFolder& folder = *m_walkLevels[level].folder;
        if (folder.closed) {
            break;  // and every one above it
        }
        if (!folder.folder || !folder.subfolders) {
            continue;
        }
        folder.device = folder.folder->Device();
        folder.inode = folder.folder->Inode();
        folder.folder = Folder();
        folder.closed = true;
        // Each as long as the folder is deep: kept for every level, they would cost the
        // square of the depth (swapped out: a string assigned an empty one keeps its room).
        std::string().swap(folder.path);
        std::string().swap(folder.relative);
        std::string().swap(folder.shown);
        folder.pathsDropped = true;
    }
}

void Run::RestorePaths(WalkFolder& folder) {
    std::vector<WalkFolder*> dropped;  // from `folder` up
    for (WalkFolder* above = &folder; above->pathsDropped; above = above->parent.get()) {
        dropped.push_back(above);
    }
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        WalkFolder& again = **it;
        const WalkFolder& parent = *again.parent;
        again.path = JoinPath(parent.path, again.name);
        again.relative = JoinRelative(parent.relative, again.name);
        again.shown = JoinPath(parent.shown, again.name);
        again.pathsDropped = false;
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
    ++runsStarted;
    m_observer.RunStarted();
    m_writesAhead = m_effects.WritesAhead();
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
