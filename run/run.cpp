#include "run/run.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "files/errors.h"
#include "files/listing.h"
#include "platform/errors.h"
#include "platform/fs.h"
#include "platform/mask.h"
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
};

// The steps of a file after its content step, waiting for the file's group.
// Its folder and entry live as long as the folder's loop, which commits every tail.
// An attribute word as it was and as it was written.
struct WordChange {
    std::uint16_t before = 0;
    std::uint16_t after = 0;
};

struct Tail {
    const Folder* folder;
    const std::string* folderPath;
    const platform::DirEntry* entry;
    std::string path;
    bool pendingContent;
    bool rewritten = false;             // its contents were replaced: a new inode holds the name
    std::optional<WordChange> cleared;  // what its Clear step wrote, to put back if dropped
};

class Run {
  public:
    Run(RunSettings& settings, RunObserver& observer, Effects& effects)
        : m_settings(settings), m_observer(observer), m_effects(effects) {}

    RunEnd Go();

  private:
    void Body();
    void ProcessFiles(const Folder& folder, const std::string& folderPath, const FileList& files,
                      const PipelineTexts& texts);
    // The Clear and content steps; true when the content step left its rewrite pending.
    // The Clear step and the content step; tells `tail` whether the contents were
    // replaced, whether they wait for their group, and what the Clear step wrote.
    void ProcessHead(const FileRef& file, const PipelineTexts& texts, Tail& tail);
    // Drops the waiting files after a failure: their contents stay as they were, and so
    // does their attribute word.
    void DropTails();
    void ProcessTail(const Tail& tail);
    void CommitTails();
    void Walk(const Folder& start, const std::string& startPath, const std::string& shownStart);
    // Returns the word written, if one was.
    std::optional<WordChange> EditAttributes(const FileRef& file, bool set);
    // Pumps; true once any pump has answered stop.
    bool Pump();
    // Asks the observer whether to go on after `error` cut the pipeline of `file` short;
    // when it does, the file finishes as the failed step left it.
    bool GoOnAfter(const RunError& error, const FileRef& file);
    [[nodiscard]] bool IsExcluded(std::string_view name) const;

    RunSettings& m_settings;
    RunObserver& m_observer;
    Effects& m_effects;
    std::string m_nameSearch;
    std::string m_nameReplacement;
    std::string m_mask;
    std::vector<std::string> m_excludes;
    bool m_stop = false;
    bool m_refused = false;
    std::deque<Tail> m_tails;
};

bool Run::Pump() {
    if (m_observer.Pump()) {
        m_stop = true;
    }
    return m_stop;
}

bool Run::GoOnAfter(const RunError& error, const FileRef& file) {
    if (!m_observer.FileFailed(error)) {
        return false;
    }
    m_effects.FileFinished(file);
    Pump();
    return true;
}

bool Run::IsExcluded(std::string_view name) const {
    return std::any_of(m_excludes.begin(), m_excludes.end(), [name](const std::string& mask) {
        return platform::MatchesMask(name, mask);
    });
}

// Reads the word, changes the bits the edit names now, and writes it back. An edit
// without such bits would only write the word back unchanged, which writes nothing, so
// neither happens. A word that could not be read is never written.
std::optional<WordChange> Run::EditAttributes(const FileRef& file, bool set) {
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
    // A failed attribute write does not end the run; the observer hears of it through the
    // reporting effects.
    if (m_effects.WriteAttributes(file, *word, wanted) || wanted == *word) {
        return std::nullopt;
    }
    return WordChange{*word, wanted};
}

void Run::ProcessHead(const FileRef& file, const PipelineTexts& texts, Tail& tail) {
    tail.cleared = EditAttributes(file, false);
    if (texts.contentSearch.empty()) {
        return;
    }
    const std::size_t pendingBefore = m_effects.PendingContents();
    const BlockGate gate = [this](std::size_t index) {
        // The first block follows a pump already; a long file pumps between its blocks.
        if (index > 0 && m_observer.PumpWithinFile()) {
            m_stop = true;
        }
        const bool stop = m_stop;
        return BlockDecision{m_settings.ContentCaseSensitive(), stop};
    };
    const ContentOutcome outcome =
        m_effects.ReplaceContents(file, texts.contentSearch, texts.contentReplacement, gate);
    if (outcome.stopped) {
        m_stop = true;
    }
    tail.pendingContent = m_effects.PendingContents() > pendingBefore;
    tail.rewritten = outcome.replacements > 0;
}

void Run::DropTails() {
    m_effects.DiscardPendingContents();
    for (const Tail& tail : m_tails) {
        if (tail.cleared) {
            const FileRef file{*tail.folder, tail.entry->name, tail.entry->link, tail.path};
            // Best effort: a word that cannot be put back is told like any failed write.
            platform::IgnoreFailure(
                m_effects.WriteAttributes(file, tail.cleared->after, tail.cleared->before));
        }
    }
    m_tails.clear();
}

void Run::ProcessTail(const Tail& tail) {
    const std::string& name = tail.entry->name;
    const std::uint64_t inode = tail.rewritten ? 0 : tail.entry->inode;
    const FileRef file{*tail.folder, name, tail.entry->link, tail.path, inode};
    const std::string newName = ApplyCaseChoice(
        ReplaceAllInName(m_nameSearch, m_nameReplacement, name, m_settings.NameCaseSensitive()),
        m_settings.Case());
    if (newName == name) {
        EditAttributes(file, true);
        m_effects.FileFinished(file);
        m_observer.FileDone(tail.path);
        Pump();
        return;
    }
    if (!IsValidNewName(newName)) {
        throw IoError(platform::Errc::kPathNotFound, tail.path);
    }
    const std::string newPath = JoinPath(*tail.folderPath, newName);
    m_effects.Rename(file, newName, newPath);
    const FileRef renamed{*tail.folder, newName, tail.entry->link, newPath, inode};
    EditAttributes(renamed, true);
    m_effects.FileFinished(renamed);
    m_observer.FileDone(newPath);
    Pump();
}

// Puts the waiting rewrites in place, in order, each followed by the rest of its file's
// pipeline (and the files queued behind it). A failure drops every rewrite not yet in
// place: those files stay as they were.
void Run::CommitTails() {
    if (m_tails.empty()) {
        return;
    }
    try {
        if (m_effects.PendingContents() > 0) {
            m_effects.FlushPendingContents();
        }
        while (!m_tails.empty()) {
            const Tail tail = std::move(m_tails.front());
            m_tails.pop_front();
            if (tail.pendingContent) {
                m_effects.CommitPendingContent();
            }
            try {
                ProcessTail(tail);
            } catch (const RunError& error) {
                const FileRef file{*tail.folder, tail.entry->name, tail.entry->link, tail.path};
                if (!GoOnAfter(error, file)) {
                    throw;
                }
            }
        }
    } catch (const RunError&) {
        DropTails();
        throw;
    }
}

void Run::ProcessFiles(const Folder& folder, const std::string& folderPath, const FileList& files,
                       const PipelineTexts& texts) {
    try {
        for (const platform::DirEntry& entry : files) {
            if (m_stop) {
                break;
            }
            if (IsExcluded(entry.name)) {
                continue;
            }
            Tail tail{&folder, &folderPath, &entry,      JoinPath(folderPath, entry.name),
                      false,   false,       std::nullopt};
            const FileRef file{folder, entry.name, entry.link, tail.path, entry.inode};
            m_effects.FileStarted(file);
            try {
                ProcessHead(file, texts, tail);
            } catch (const RunError& error) {
                CommitTails();  // the files before it come first
                if (!GoOnAfter(error, file)) {
                    throw;
                }
                continue;
            }
            const bool pending = tail.pendingContent;
            if (m_stop && !pending) {
                break;  // stopped inside a long file, which stays as it was
            }
            if (m_tails.empty() && !pending) {
                try {
                    ProcessTail(tail);
                } catch (const RunError& error) {
                    if (!GoOnAfter(error, file)) {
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
        return PipelineTexts{m_settings.ContentSearch(), m_settings.ContentReplacement(),
                             m_nameSearch, m_nameReplacement};
    };

    std::vector<Level> stack;
    Result<Folder> first = start.Duplicate();
    if (!first) {
        m_observer.FolderUnreadable(startPath, first.error());
        return;
    }
    stack.push_back(Level{std::move(*first), startPath, shownStart, textsNow(),
                          subfoldersOf(start, startPath), 0});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.subfolders.size()) {
            stack.pop_back();
            continue;
        }
        const std::string& name = level.subfolders[level.next++].name;
        std::string path = JoinPath(level.path, name);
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
            ProcessFiles(*folder, path, *files, texts);
        }
        FileList subfolders = subfoldersOf(*folder, path);
        stack.push_back(Level{std::move(*folder), std::move(path), std::move(shown), textsNow(),
                              std::move(subfolders), 0});
    }
}

void Run::Body() {
    const PipelineTexts texts{m_settings.ContentSearch(), m_settings.ContentReplacement(),
                              m_settings.NameSearch(), m_settings.NameReplacement()};
    m_nameSearch = texts.nameSearch;
    m_nameReplacement = texts.nameReplacement;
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
    const Result<FileList> files = ListFiles(*start, m_mask, false);
    if (!files) {
        m_observer.FolderUnreadable(startPath, files.error());
    }
    Pump();
    if (files) {
        ProcessFiles(*start, startPath, *files, texts);
    }
    if (m_settings.IncludeSubfolders()) {
        Walk(*start, startPath, shownStart);
        m_observer.WalkFinished(shownStart);
    }
}

RunEnd Run::Go() {
    m_observer.RunStarted();
    try {
        Body();
    } catch (const RunError& error) {
        m_effects.RunFinished();
        m_observer.RunEnded(RunEnd::kFailed, &error);
        return RunEnd::kFailed;
    }
    m_effects.RunFinished();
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
    RealEffects effects;
    return RunReplace(settings, observer, effects);
}

}  // namespace quendal
