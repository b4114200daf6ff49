#include "run/recovery.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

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
    Result<File> file = File::OpenEntry(runs, id + ".journal", false, File::Access::kRead);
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
    // Undone marks all the way back: the whole journal tells.
    const std::optional<RunJournal> whole = [&]() -> std::optional<RunJournal> {
        std::string text(static_cast<std::size_t>(*size), '\0');
        const Result<std::int64_t> all = file->ReadAt(text.data(), text.size(), 0);
        if (!all) {
            return std::nullopt;
        }
        text.resize(static_cast<std::size_t>(*all));
        return ParseJournal(text);
    }();
    return !whole || whole->ended;
}

// Cleans up after one unfinished run, which the caller has locked.
class Recoverer {
  public:
    Recoverer(const RunJournal& run, const Folder& runs, RecoveryOutcome& outcome)
        : m_run(run), m_runs(runs), m_outcome(outcome) {}

    // Returns the numbers of the records found not made.
    std::vector<std::size_t> Go() {
        Result<Folder> start = OpenRunStart(m_run);
        std::optional<TreeFolders> tree;
        if (start) {
            tree.emplace(std::move(*start));
        }
        std::vector<std::size_t> notMade;
        std::vector<bool> notMadeIndices(m_run.records.size(), false);
        for (std::size_t index = 0; index < m_run.records.size(); ++index) {
            const JournalRecord& record = m_run.records[index];
            const std::optional<std::size_t> producer = ProducerOf(index);
            IndexName(index);
            const Folder* folder = tree ? tree->Open(record.folder) : nullptr;
            if (folder == nullptr) {
                Needed(record);  // cannot be told: kept as it is
                continue;
            }
            RemoveLeftover(*folder, record);
            // Changes are made in the order of their records, and those of one name follow
            // each other: what follows a change not made was not made either (the journal
            // records a group of changes before making any).
            if ((producer && notMadeIndices[*producer]) || NotMade(*folder, record)) {
                notMade.push_back(record.number);
                notMadeIndices[index] = true;
            } else {
                Needed(record);
            }
        }
        for (const JournalRecord& record : m_run.dropped) {
            if (const Folder* folder = tree ? tree->Open(record.folder) : nullptr) {
                RemoveLeftover(*folder, record);
            }
        }
        for (const NamedCopy& copy : m_run.namedCopies) {
            if (const Folder* folder = tree ? tree->Open(copy.folder) : nullptr) {
                RemoveNamedCopy(*folder, copy);
            }
        }
        RemoveOrphans();
        return notMade;
    }

  private:
    // A name in a folder, viewing the strings of a record (which stay where they are while
    // recovery runs): no copy per record of a journal that may hold a million.
    struct NameRef {
        std::string_view folder;
        std::string_view name;
        friend bool operator==(const NameRef&, const NameRef&) = default;
    };
    struct NameRefHash {
        std::size_t operator()(const NameRef& ref) const {
            return std::hash<std::string_view>()(ref.folder) * 31 +
                   std::hash<std::string_view>()(ref.name);
        }
    };

    // Notes a record whose change is (or may be) there; only a rewrite's kept original
    // matters later (RemoveOrphans).
    void Needed(const JournalRecord& record) {
        if (record.kind == JournalRecord::Kind::kContents) {
            m_needed.insert(record.number);
        }
    }

    // Notes that the `index`th record gives its name (and a rename's new name) a file or
    // an attribute state, or takes the name away.
    void IndexName(std::size_t index) {
        const JournalRecord& record = m_run.records[index];
        m_byName[NameRef{record.folder, record.name}].push_back(index);
        if (record.kind == JournalRecord::Kind::kRename) {
            m_byName[NameRef{record.folder, record.newName}].push_back(index);
        }
    }

    // The record before the `index`th that put the file it names in place (the rename that
    // gave it its name, the rewrite that gave it its contents) or, for an attribute write,
    // the state it went from (the write before it of that name); nullopt when the journal
    // has none or the name was given up before. Called before the record is indexed.
    std::optional<std::size_t> ProducerOf(std::size_t index) const {
        const JournalRecord& record = m_run.records[index];
        const auto found = m_byName.find(NameRef{record.folder, record.name});
        if (found == m_byName.end()) {
            return std::nullopt;
        }
        // An attribute write is an event only for the attribute write after it: a rename
        // or a rewrite is made whether or not the write before it was.
        const std::vector<std::size_t>& events = found->second;
        auto end = events.end();
        while (end != events.begin() &&
               m_run.records[*(end - 1)].kind == JournalRecord::Kind::kAttributes &&
               record.kind != JournalRecord::Kind::kAttributes) {
            --end;
        }
        if (end == events.begin()) {
            return std::nullopt;
        }
        const JournalRecord& event = m_run.records[*(end - 1)];
        const bool gaveUp = event.kind == JournalRecord::Kind::kRename &&
                            event.name == record.name && event.newName != record.name;
        if (gaveUp) {
            return std::nullopt;
        }
        return *(end - 1);
    }

    // The new contents still under the name they had before their rename.
    void RemoveLeftover(const Folder& folder, const JournalRecord& record) {
        if (record.kind == JournalRecord::Kind::kContents && !record.linkName.empty()) {
            RemoveNewContents(folder, record.linkName, record.after.device, record.after.inode);
        }
    }

    // A copy made under a name of its own whose rewrite was never recorded.
    void RemoveNamedCopy(const Folder& folder, const NamedCopy& copy) {
        RemoveNewContents(folder, copy.name, copy.device, copy.inode);
    }

    // Removes `name` when it still holds the very file the run wrote (device and inode).
    void RemoveNewContents(const Folder& folder, const std::string& name, std::uint64_t device,
                           std::uint64_t inode) {
        const Result<EntryStatus> left = folder.Status(name, false);
        if (left && left->device == device && left->inode == inode &&
            !platform::DeleteEntry(folder, name)) {
            ++m_outcome.leftovers;
        }
    }

    // True when the change of `record` is certainly not there: the entry is as it was, or
    // as an attribute write stopped halfway left it, which is then put back as it was.
    static bool NotMade(const Folder& folder, const JournalRecord& record) {
        switch (record.kind) {
            case JournalRecord::Kind::kRename: {
                const Result<EntryStatus> renamed = folder.Status(record.newName, false);
                const Result<EntryStatus> old = folder.Status(record.name, false);
                return !(renamed && SameFile(*renamed, record.before)) && old &&
                       SameFile(*old, record.before);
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
                                                      record.attributesBefore);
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
        std::map<std::pair<std::string, std::uint64_t>, std::set<std::string>> needed;
        needed[{std::string(), 0}];  // the runs folder's, even where no record names it
        for (const auto* list : {&m_run.records, &m_run.dropped}) {
            for (const JournalRecord& record : *list) {
                if (record.kind != JournalRecord::Kind::kContents ||
                    record.kept == JournalRecord::Kept::kNone) {
                    continue;
                }
                std::set<std::string>& names =
                    needed[{record.keepTop, record.keepTop.empty() ? 0 : record.before.device}];
                if (m_needed.count(record.number) != 0) {
                    names.insert(record.keepName);
                }
            }
        }
        for (const auto& [place, names] : needed) {
            Result<KeepHandles> keep = OpenKeepFolder(m_runs, m_run.id, place.first, place.second);
            if (!keep) {
                continue;
            }
            const Result<std::vector<platform::DirEntry>> entries =
                keep->folder.List("*", platform::kAttrHidden | platform::kAttrSystem);
            for (const platform::DirEntry& entry :
                 entries ? *entries : std::vector<platform::DirEntry>()) {
                if (names.count(entry.name) == 0 &&
                    !platform::DeleteEntry(keep->folder, entry.name)) {
                    ++m_outcome.orphans;
                }
            }
            // Fails while it still holds an original that is needed.
            platform::IgnoreFailure(keep->parent.RemoveSubfolder(keep->name));
        }
    }

    const RunJournal& m_run;
    const Folder& m_runs;
    RecoveryOutcome& m_outcome;
    std::set<std::size_t> m_needed;  // rewrites whose change is (or may be) there
    // Indices of the records that name each folder and name, in order (ProducerOf).
    std::unordered_map<NameRef, std::vector<std::size_t>, NameRefHash> m_byName;
};

void RecoverOne(const std::string& runsFolder, const RunJournal& header, RecoveryOutcome& outcome) {
    // Locked for the whole recovery: the run, or an undo of it, may start meanwhile.
    JournalFile journal(runsFolder, header.id, true);
    const std::optional<RunJournal> run = ReadRun(runsFolder, header.id);
    if (!run || run->ended || run->undone) {
        return;
    }
    const std::vector<std::size_t> notMade = Recoverer(*run, journal.RunsFolder(), outcome).Go();
    ++outcome.runs;
    outcome.notMade += notMade.size();
    if (notMade.size() == run->records.size()) {
        RemoveRun(runsFolder, *run);  // it changed nothing: nothing to undo
        return;
    }
    // Counted, not copied: a killed run may hold a million records.
    const std::set<std::size_t> notMadeSet(notMade.begin(), notMade.end());
    JournalSummary made;
    for (const JournalRecord& record : run->records) {
        if (notMadeSet.count(record.number) == 0) {
            AddToSummary(made, record.kind, record.kept != JournalRecord::Kept::kNone);
        }
    }
    // Last first: a change not made may be told so only by the one before it.
    for (auto number = notMade.rbegin(); number != notMade.rend(); ++number) {
        journal.Append("X " + std::to_string(*number) + "\n");
    }
    journal.Append(FormatSummary(made));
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
