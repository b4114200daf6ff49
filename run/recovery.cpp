#include "run/recovery.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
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
        while (!line.empty() && line.front() == '\0') {
            line.remove_prefix(1);
        }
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
        for (const JournalRecord& record : m_run.records) {
            const Folder* folder = tree ? tree->Open(record.folder) : nullptr;
            if (folder == nullptr) {
                m_needed.insert(record.number);  // cannot be told: kept as it is
                continue;
            }
            RemoveLeftover(*folder, record);
            if (NotMade(*folder, record)) {
                notMade.push_back(record.number);
            } else {
                m_needed.insert(record.number);
            }
        }
        for (const JournalRecord& record : m_run.dropped) {
            if (const Folder* folder = tree ? tree->Open(record.folder) : nullptr) {
                RemoveLeftover(*folder, record);
            }
        }
        RemoveOrphans();
        return notMade;
    }

  private:
    // The new contents still under the name they had before their rename.
    void RemoveLeftover(const Folder& folder, const JournalRecord& record) {
        if (record.kind != JournalRecord::Kind::kContents || record.linkName.empty()) {
            return;
        }
        const Result<EntryStatus> left = folder.Status(record.linkName, false);
        if (left && SameFile(*left, record.after) &&
            !platform::DeleteEntry(folder, record.linkName)) {
            ++m_outcome.leftovers;
        }
    }

    // True when the change of `record` is certainly not there: the entry is as it was.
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
    std::set<std::size_t> m_needed;  // records whose change is (or may be) there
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
    std::vector<JournalRecord> made;
    for (const JournalRecord& record : run->records) {
        if (std::find(notMade.begin(), notMade.end(), record.number) == notMade.end()) {
            made.push_back(record);
        }
    }
    for (const std::size_t number : notMade) {
        journal.Append("X " + std::to_string(number) + "\n");
    }
    journal.Append(FormatSummary(SummaryOf(made)));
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
