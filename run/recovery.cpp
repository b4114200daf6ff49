#include "run/recovery.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/listing.h"
#include "run/journal_lines.h"
#include "run/keep_places.h"
#include "run/runs_store.h"
#include "run/tree_handles.h"

namespace quendal {

using platform::EntryStatus;
using platform::Errc;
using platform::File;
using platform::Folder;
using platform::RawAttributes;
using platform::Result;

namespace {

constexpr std::size_t kTailBytes = 64 << 10;

bool SameFile(const EntryStatus& status, const EntryStatus& recorded) {
    return status.device == recorded.device && status.inode == recorded.inode;
}

// True when the journal of `id` says its run ended: an "E" after its last record (only an
// undo's "U" and "D" lines may follow it). Reads the end of the journal alone where that
// tells.
bool RunEnded(const Folder& runs, const std::string& id) {
    Result<File> file = OpenJournalFile(runs, id);
    const Result<std::int64_t> size = file ? file->Size() : Result<std::int64_t>(file.error());
    if (!size) {
        return true;  // nothing to tell: leave it alone
    }
    const std::int64_t from = std::max<std::int64_t>(0, *size - std::int64_t{kTailBytes});
    std::string tail(static_cast<std::size_t>(*size - from), '\0');
    const Result<std::int64_t> got = file->ReadAt(tail.data(), tail.size(), from);
    if (!got) {
        return true;
    }
    tail.resize(static_cast<std::size_t>(*got));
    std::string_view rest = tail;
    while (!rest.empty()) {
        std::size_t end = rest.find_last_not_of(std::string_view("\n\0", 2));
        if (end == std::string_view::npos) {
            break;
        }
        rest = rest.substr(0, end + 1);
        const std::size_t start = rest.find_last_of('\n');
        std::string_view line = start == std::string_view::npos ? rest : rest.substr(start + 1);
        line = WithoutReservedSpace(line);
        if (line == "E") {
            return true;
        }
        if (line != "D" && line.substr(0, 2) != "U ") {
            return false;
        }
        if (start == std::string_view::npos) {
            break;
        }
        rest = rest.substr(0, start);
    }
    if (from == 0) {
        return false;
    }
    // Undone marks all the way back: the whole journal tells, read a block at a time.
    JournalParser marks(nullptr, nullptr);
    if (!ReadJournal(*file, marks)) {
        return true;
    }
    const std::optional<RunJournal> whole = marks.Finish();
    return !whole || whole->ended;
}

// Cleans up after one unfinished run, which the caller has locked. Its records are
// visited once, in order, as they are read: what it holds grows with the records found not
// made, not with the journal (changes are made in the order of their records, so those not
// made are the last groups' and the few that failed), and by a word a kept original.
class Recoverer {
  public:
    // `marks` is the run's journal without its records (JournalParser::Finish).
    Recoverer(const RunJournal& marks, const Folder& runs, RecoveryOutcome& outcome)
        : m_run(marks), m_runs(runs), m_outcome(outcome) {
        if (Result<Folder> start = OpenRunStart(m_run)) {
            m_tree.emplace(std::move(*start));
        }
        m_keepPlaces[{std::string(), 0}];  // the runs folder's, even where no record names it
    }

    // The next record of the journal, its marks not applied.
    void Visit(const JournalRecord& record) {
        const Folder* folder = m_tree ? m_tree->Open(record.folder) : nullptr;
        if (std::binary_search(m_run.notMade.begin(), m_run.notMade.end(), record.number)) {
            // Marked as not made by the run itself.
            if (folder != nullptr) {
                RemoveLeftover(*folder, record);
            }
            NoteKeptOriginal(record, false);
            return;
        }
        bool notMade = false;
        if (folder != nullptr) {  // else it cannot be told: kept as it is
            RemoveLeftover(*folder, record);
            // Changes are made in the order of their records, and those of one name
            // follow each other: what follows a change not made was not made either (the
            // journal records a group of changes before making any).
            notMade = ProducerNotMade(record) || NotMade(*folder, record);
        }
        NoteName(record, notMade);
        NoteKeptOriginal(record, !notMade);
        if (notMade) {
            m_notMade.push_back(record.number);
            return;
        }
        AddToSummary(m_made, record.kind, record.kept != JournalRecord::Kept::kNone);
        ++m_madeCount;
    }

    // After the last record: removes the named copies no record took, and the kept
    // originals no made change needs.
    void Finish() {
        for (const NamedCopy& copy : m_run.namedCopies) {
            if (const Folder* folder = m_tree ? m_tree->Open(copy.folder) : nullptr) {
                RemoveNewContents(*folder, copy.folder, copy.name, copy.device, copy.inode);
            }
        }
        RemoveOrphans();
    }

    // The numbers of the records found not made, rising.
    [[nodiscard]] const std::vector<std::size_t>& NotMadeRecords() const { return m_notMade; }
    // The sum of the changes made (or maybe made), and how many.
    [[nodiscard]] const JournalSummary& Made() const { return m_made; }
    [[nodiscard]] std::size_t MadeCount() const { return m_madeCount; }
    // True when something the run left could not be removed.
    [[nodiscard]] bool LeftBehind() const { return m_leftBehind; }

  private:
    // Whether the record before one of a name, that put the file it names in place (the
    // rename that gave it its name, the rewrite that gave it its contents) or, for an
    // attribute write, the state it went from (the write before it of that name), was not
    // made; a name given up by a rename has no such record.
    struct Unmade {
        bool any = false;           // the last record of the name: for an attribute write
        bool notAttribute = false;  // the last rename or rewrite: for the others
    };

    static std::string NameKey(const std::string& folder, const std::string& name) {
        return folder + '/' + name;  // a name holds no slash: one key a folder and name
    }

    [[nodiscard]] bool ProducerNotMade(const JournalRecord& record) const {
        if (m_unmade.empty()) {
            return false;  // the common case: every change so far was made
        }
        const auto found = m_unmade.find(NameKey(record.folder, record.name));
        if (found == m_unmade.end()) {
            return false;
        }
        return record.kind == JournalRecord::Kind::kAttributes ? found->second.any
                                                               : found->second.notAttribute;
    }

    // Notes what the record did to its name (and a rename's new name).
    void NoteName(const JournalRecord& record, bool notMade) {
        const bool gaveUp =
            record.kind == JournalRecord::Kind::kRename && record.newName != record.name;
        NoteName(record.folder, record.name, record.kind, notMade && !gaveUp);
        if (record.kind == JournalRecord::Kind::kRename) {
            NoteName(record.folder, record.newName, record.kind, notMade);
        }
    }

    void NoteName(const std::string& folder, const std::string& name, JournalRecord::Kind kind,
                  bool unmade) {
        if (!unmade && m_unmade.empty()) {
            return;
        }
        const bool attribute = kind == JournalRecord::Kind::kAttributes;
        if (unmade) {
            Unmade& state = m_unmade[NameKey(folder, name)];
            state.any = true;
            state.notAttribute = state.notAttribute || !attribute;
            return;
        }
        const auto found = m_unmade.find(NameKey(folder, name));
        if (found == m_unmade.end()) {
            return;
        }
        found->second.any = false;
        found->second.notAttribute = found->second.notAttribute && attribute;
        if (!found->second.notAttribute) {
            m_unmade.erase(found);
        }
    }

    // Notes the keep place of a rewrite's original and, when a made change `needs` it,
    // its name there.
    void NoteKeptOriginal(const JournalRecord& record, bool needs) {
        if (record.kind != JournalRecord::Kind::kContents ||
            record.kept == JournalRecord::Kept::kNone) {
            return;
        }
        std::vector<std::size_t>& names =
            m_keepPlaces[{record.keepTop, record.keepTop.empty() ? 0 : record.before.device}];
        if (needs) {
            names.push_back(KeepNameHash(record.keepName));
        }
    }

    // A word for a kept original's name: two names that share one only keep an orphan.
    static std::size_t KeepNameHash(std::string_view name) {
        return std::hash<std::string_view>()(name);
    }

    // The new contents still under the name they had before their rename.
    void RemoveLeftover(const Folder& folder, const JournalRecord& record) {
        if (record.kind == JournalRecord::Kind::kContents && !record.linkName.empty()) {
            RemoveNewContents(folder, record.folder, record.linkName, record.after.device,
                              record.after.inode);
        }
    }

    // Removes `name` of `folder` (`relative` below the start folder) when it still holds the
    // very file the run wrote (device and inode).
    void RemoveNewContents(const Folder& folder, const std::string& relative,
                           const std::string& name, std::uint64_t device, std::uint64_t inode) {
        const Result<EntryStatus> left = folder.Status(name, false);
        if (!left || left->device != device || left->inode != inode) {
            return;
        }
        if (const std::error_code error = platform::DeleteEntry(folder, name)) {
            const std::string where =
                relative.empty() ? m_run.startFolder : JoinPath(m_run.startFolder, relative);
            NotRemoved(JoinPath(where, name), error);
            return;
        }
        ++m_outcome.leftovers;
    }

    void NotRemoved(std::string path, std::error_code error) {
        m_outcome.notRemoved.push_back({std::move(path), error});
        m_leftBehind = true;
    }

    // True when the change of `record` is certainly not there: the entry is as it was, or
    // as an attribute write stopped halfway left it, which is then put back as it was.
    static bool NotMade(const Folder& folder, const JournalRecord& record) {
        switch (record.kind) {
            case JournalRecord::Kind::kRename: {
                const Result<EntryStatus> renamed = folder.Status(record.newName, false);
                if (renamed && SameFile(*renamed, record.before)) {
                    return false;  // made: the old name is not looked at
                }
                const Result<EntryStatus> old = folder.Status(record.name, false);
                return old && SameFile(*old, record.before);
            }
            case JournalRecord::Kind::kAttributes: {
                const Result<EntryStatus> which = folder.Status(record.name, false);
                if (!which || (record.before.inode != 0 && !SameFile(*which, record.before))) {
                    return false;
                }
                Result<RawAttributes> now = folder.ReadRawAttributes(record.name, record.link);
                if (!now) {
                    return false;
                }
                if (!record.attributesBefore.modeKnown) {
                    now->modeKnown = false;
                    now->mode = 0;
                }
                // The run's write stopped between its two steps: neither the state before
                // nor the one after, so undo would leave it.
                if (platform::StoppedBetweenModeAndWord(*now, record.attributesBefore,
                                                        record.attributesAfter)) {
                    return !folder.WriteRawAttributes(record.name, record.link, *now,
                                                      record.attributesBefore,
                                                      record.link ? 0 : which->inode);
                }
                return *now == record.attributesBefore && !(*now == record.attributesAfter);
            }
            case JournalRecord::Kind::kContents: {
                const Result<EntryStatus> now = folder.Status(record.name, false);
                return now && now->SameVersion(record.before);
            }
        }
        return false;
    }

    // Removes from the run's keep folders every name no made change needs.
    void RemoveOrphans() {
        for (auto& [place, names] : m_keepPlaces) {
            Result<KeepHandles> keep = OpenKeepFolder(m_runs, m_run.id, place.first, place.second);
            if (!keep) {
                continue;
            }
            std::sort(names.begin(), names.end());
            // Read a name at a time, and removed after: a keep folder may hold a million.
            std::vector<std::string> orphans;
            const std::vector<std::size_t>& needed = names;  // a binding no lambda may capture
            platform::IgnoreFailure(keep->folder.ForEachName([&](std::string_view name) {
                if (!std::binary_search(needed.begin(), needed.end(), KeepNameHash(name))) {
                    orphans.emplace_back(name);
                }
            }));
            for (const std::string& orphan : orphans) {
                if (const std::error_code error = platform::DeleteEntry(keep->folder, orphan)) {
                    NotRemoved(JoinPath(keep->folder.Path(), orphan), error);
                    continue;
                }
                ++m_outcome.orphans;
            }
            // Fails while it still holds an original that is needed.
            platform::IgnoreFailure(keep->parent.RemoveSubfolder(keep->name));
        }
    }

    const RunJournal& m_run;
    const Folder& m_runs;
    RecoveryOutcome& m_outcome;
    std::optional<TreeFolders> m_tree;
    std::unordered_map<std::string, Unmade> m_unmade;  // by NameKey; only names with a mark
    std::vector<std::size_t> m_notMade;
    JournalSummary m_made;
    std::size_t m_madeCount = 0;
    bool m_leftBehind = false;
    // The keep places of the run's originals, each with the words of the names needed there.
    std::map<std::pair<std::string, std::uint64_t>, std::vector<std::size_t>> m_keepPlaces;
};

void RecoverOne(const std::string& runsFolder, const RunJournal& header, RecoveryOutcome& outcome) {
    // Locked for the whole recovery: the run, or an undo of it, may start meanwhile.
    JournalFile journal(runsFolder, header.id, true);
    const Result<File> file = OpenJournalFile(journal.RunsFolder(), header.id);
    if (!file) {
        return;
    }
    // Read twice, a block at a time: first for its marks (which records the run itself
    // found not made), then for its records.
    JournalParser marksParser(nullptr, nullptr);
    if (!ReadJournal(*file, marksParser)) {
        return;
    }
    const std::optional<RunJournal> run = marksParser.Finish();
    if (!run || run->id != header.id || run->ended || run->undone) {
        return;
    }
    Recoverer recoverer(*run, journal.RunsFolder(), outcome);
    JournalParser records([&recoverer](JournalRecord&& record) { recoverer.Visit(record); },
                          nullptr);
    if (!ReadJournal(*file, records)) {
        return;  // not every record was seen: nothing more is removed or marked
    }
    recoverer.Finish();
    const std::vector<std::size_t>& notMade = recoverer.NotMadeRecords();
    ++outcome.runs;
    outcome.notMade += notMade.size();
    if (recoverer.LeftBehind()) {
        return;  // the journal names what is still there: the next start tries again
    }
    if (recoverer.MadeCount() == 0) {
        RemoveRun(runsFolder, run->id);  // it changed nothing: nothing to undo
        return;
    }
    // Last first: a change not made may be told so only by the one before it.
    for (auto number = notMade.rbegin(); number != notMade.rend(); ++number) {
        journal.Append("X " + std::to_string(*number) + "\n");
    }
    journal.Append(FormatSummary(recoverer.Made()));
    journal.Append("E\n");
    journal.Sync();
}

}  // namespace

RecoveryOutcome RecoverUnfinishedRuns(const std::string& runsFolder) noexcept {
    RecoveryOutcome outcome;
    if (runsFolder.empty()) {
        return outcome;
    }
    try {
        const std::optional<Folder> runs = OpenRunsFolder(runsFolder);
        if (!runs) {
            return outcome;
        }
        for (const RunJournal& header : ListRuns(runsFolder, false)) {
            if (RunLocked(runsFolder, header.id) || RunEnded(*runs, header.id)) {
                continue;
            }
            try {
                RecoverOne(runsFolder, header, outcome);
            } catch (const RunError&) {
                // Locked meanwhile, or the journal cannot be written: left for later.
            }
        }
    } catch (const std::exception&) {
        // An unsafe runs folder is told by whoever reads it; recovery leaves it alone.
    }
    return outcome;
}

}  // namespace quendal
