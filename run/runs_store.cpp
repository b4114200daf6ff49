#include "run/runs_store.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include <unordered_set>

#include "files/error_words.h"
#include "run/journal_lines.h"
#include "run/keep_places.h"
#include "run/tree_handles.h"

namespace quendal {

using platform::EntryStatus;
using platform::Errc;
using platform::File;
using platform::Folder;
using platform::Result;

namespace {

constexpr const char* kJournalSuffix = ".journal";
constexpr std::uint32_t kWritableByOthers = 022;

}  // namespace

Result<File> OpenJournalFile(const Folder& runs, const std::string& id) {
    Result<File> file = File::OpenEntry(runs, id + kJournalSuffix, false, File::Access::kRead);
    if (!file) {
        return file;
    }
    const Result<EntryStatus> status = file->Status();
    if (!status) {
        return status.error();
    }
    if (status->owner != platform::UserId() || (status->mode & kWritableByOthers) != 0) {
        return Errc::kNotOurs;
    }
    return file;
}

namespace {

// Reads `file` up to its end or to the first line end past `limit` bytes; nullopt when it
// cannot be read.
std::optional<std::string> ReadText(const File& file, std::size_t limit) {
    std::string text;
    char block[65536];
    for (;;) {
        const Result<std::int64_t> got =
            file.ReadAt(block, sizeof block, static_cast<std::int64_t>(text.size()));
        if (!got) {
            return std::nullopt;
        }
        if (*got == 0) {
            return text;
        }
        text.append(block, static_cast<std::size_t>(*got));
        if (text.size() >= limit && text.find('\n') != std::string::npos) {
            return text;
        }
    }
}

bool IsRunId(const std::string& id) {
    return IsEntryName(id) && id.find('%') == std::string::npos;
}

// The journal of run `id`; nullopt when there is none that reads, with `refused` set when
// there is one that is not to be trusted (OpenJournalFile).
std::optional<RunJournal> ReadRunIn(const Folder& runs, const std::string& id, bool whole,
                                    std::error_code* refused = nullptr) {
    if (!IsRunId(id)) {
        return std::nullopt;
    }
    const Result<File> file = OpenJournalFile(runs, id);
    if (!file) {
        if (refused != nullptr && file.error() == Errc::kNotOurs) {
            *refused = file.error();
        }
        return std::nullopt;
    }
    const std::optional<std::string> text = ReadText(*file, whole ? SIZE_MAX : 1);
    if (!text) {
        return std::nullopt;
    }
    std::optional<RunJournal> journal = ParseJournal(*text, whole);
    if (journal && journal->id != id) {
        return std::nullopt;
    }
    return journal;
}

}  // namespace

std::string RunsFolder() {
    const std::optional<std::string> state = platform::Environment("XDG_STATE_HOME");
    if (state && !state->empty() && (*state)[0] == '/') {
        return *state + "/quendal/runs";
    }
    const std::optional<std::string> home = platform::Environment("HOME");
    if (home && !home->empty() && (*home)[0] == '/') {
        return *home + "/.local/state/quendal/runs";
    }
    return {};
}

std::optional<Folder> OpenRunsFolder(const std::string& runsFolder) {
    Result<Folder> folder = Folder::Open(runsFolder);
    if (folder.error() == Errc::kFileNotFound || folder.error() == Errc::kPathNotFound) {
        return std::nullopt;
    }
    if (!folder) {
        throw RunError("Cannot open the runs folder " + runsFolder, runsFolder, folder.error());
    }
    const Result<EntryStatus> status = folder->OwnStatus();
    if (!status) {
        throw RunError("Cannot open the runs folder " + runsFolder, runsFolder, status.error());
    }
    if (status->owner != platform::UserId()) {
        throw RunsFolderError("The runs folder " + runsFolder +
                                  " belongs to another user: its journals are neither read "
                                  "nor written",
                              runsFolder);
    }
    if ((status->mode & kWritableByOthers) != 0) {
        throw RunsFolderError("The runs folder " + runsFolder +
                                  " may be written by others (chmod go-w it): its journals are "
                                  "neither read nor written",
                              runsFolder);
    }
    return std::move(*folder);
}

std::optional<RunJournal> ReadRun(const std::string& runsFolder, const std::string& id,
                                  bool whole) {
    const std::optional<Folder> runs = OpenRunsFolder(runsFolder);
    if (!runs) {
        return std::nullopt;
    }
    std::error_code refused;
    std::optional<RunJournal> run = ReadRunIn(*runs, id, whole, &refused);
    if (refused) {
        throw RunsFolderError(NotOursText(runsFolder, id), runsFolder + "/" + id + kJournalSuffix,
                              refused);
    }
    return run;
}

std::string NotOursText(const std::string& runsFolder, const std::string& id) {
    return "The journal " + runsFolder + "/" + id + kJournalSuffix +
           " belongs to another user or may be written by others: it is neither read nor "
           "obeyed";
}

std::vector<RunJournal> ListRuns(const std::string& runsFolder, bool whole,
                                 std::vector<std::string>* refused) {
    std::vector<RunJournal> runs;
    const std::optional<Folder> folder = OpenRunsFolder(runsFolder);
    if (!folder) {
        return runs;
    }
    const Result<std::vector<platform::DirEntry>> entries = folder->List(
        std::string("*") + kJournalSuffix, platform::kAttrHidden | platform::kAttrSystem);
    if (!entries) {
        // A part of the runs would read as all of them: a run missed, a sequence given twice.
        throw RunError(
            "Cannot read the runs folder " + runsFolder + ": " + ReasonWords(entries.error()),
            runsFolder, entries.error());
    }
    const std::size_t suffix = std::string_view(kJournalSuffix).size();
    for (const platform::DirEntry& entry : *entries) {
        if (entry.link || entry.name.size() <= suffix ||
            entry.name.compare(entry.name.size() - suffix, suffix, kJournalSuffix) != 0) {
            continue;
        }
        const std::string id = entry.name.substr(0, entry.name.size() - suffix);
        std::error_code notOurs;
        if (std::optional<RunJournal> run = ReadRunIn(*folder, id, whole, &notOurs)) {
            runs.push_back(std::move(*run));
        } else if (notOurs && refused != nullptr) {
            refused->push_back(id);
        }
    }
    std::sort(runs.begin(), runs.end(), [](const RunJournal& a, const RunJournal& b) {
        return a.sequence != b.sequence ? a.sequence < b.sequence : a.time < b.time;
    });
    return runs;
}

namespace {

// The summary and end marks of a journal read from its end: the lines after its last "S"
// are end and undo marks only. False when a record or anything else comes first.
bool ReadEnd(const File& file, RunJournal& run) {
    const Result<std::int64_t> size = file.Size();
    if (!size) {
        return false;
    }
    // The journal ends in a line end unless a killed writer left a part line or reserved
    // space; the undo marks after the summary may be many, each is passed over.
    char last = '\0';
    const Result<std::int64_t> read =
        *size > 0 ? file.ReadAt(&last, 1, *size - 1) : Result<std::int64_t>(std::int64_t{0});
    if (!read) {
        return false;
    }
    BackwardLines lines(file, *size, SIZE_MAX, 4096);
    bool undone = false;
    bool first = true;
    while (const std::optional<BackwardLines::Line> line = lines.Previous()) {
        std::string_view text = line->text;
        text = WithoutReservedSpace(text);
        if (first && last != '\n' && !text.empty()) {
            return false;  // a last line cut short: the run did not end there
        }
        first = false;
        if (text.empty() || text == "E" || text.substr(0, 2) == "U ") {
            continue;
        }
        if (text == "D") {
            undone = true;
            continue;
        }
        if (text.substr(0, 2) != "S ") {
            return false;
        }
        // The summary line alone, as a tail whose first line is whole.
        std::string tail = "\n";
        tail.append(text);
        tail += '\n';
        const std::optional<JournalEnd> end = ParseJournalEnd(tail);
        if (!end) {
            return false;
        }
        run.summary = end->summary;
        run.undone = undone;
        run.ended = true;
        return true;
    }
    return false;
}

// Whether the change of `record` is certainly not on the disk: the entry is still as it was
// before it (read only: recovery decides the rest).
bool CertainlyNotMade(const Folder& folder, const JournalRecord& record) {
    const auto sameFile = [&record](const Result<EntryStatus>& status) {
        return status && status->device == record.before.device &&
               status->inode == record.before.inode;
    };
    switch (record.kind) {
        case JournalRecord::Kind::kRename:
            return !sameFile(folder.Status(record.newName, false)) &&
                   sameFile(folder.Status(record.name, false));
        case JournalRecord::Kind::kAttributes: {
            const Result<EntryStatus> which = folder.Status(record.name, false);
            if (!which || (record.before.inode != 0 && !sameFile(which))) {
                return false;
            }
            Result<platform::RawAttributes> now =
                folder.ReadRawAttributes(record.name, record.link);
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

// Which records of a journal that has not ended are certainly not made, told by the disk:
// every record is written before its change (a group of them before any), and a run stopped
// by a full disk or killed cannot mark those it never came to. A record on a name that a
// rename not made would have given is not made either.
class UnmadeRecords {
  public:
    explicit UnmadeRecords(const RunJournal& run) {
        if (Result<Folder> start = OpenRunStart(run)) {
            m_tree.emplace(std::move(*start));
        }
    }

    [[nodiscard]] bool NotMade(const JournalRecord& record) {
        const Folder* folder = m_tree ? m_tree->Open(record.folder) : nullptr;
        if (folder == nullptr) {
            return false;  // it cannot be told: counted as made
        }
        const bool notMade = m_unmadeNames.contains(Key(record.folder, record.name)) ||
                             CertainlyNotMade(*folder, record);
        if (record.kind == JournalRecord::Kind::kRename && record.newName != record.name) {
            if (notMade) {
                m_unmadeNames.insert(Key(record.folder, record.newName));
            } else {
                m_unmadeNames.erase(Key(record.folder, record.newName));
            }
        }
        return notMade;
    }

  private:
    static std::string Key(const std::string& folder, const std::string& name) {
        return folder + '/' + name;  // a name holds no slash: one key a folder and name
    }

    std::optional<TreeFolders> m_tree;
    std::unordered_set<std::string> m_unmadeNames;
};

// The summary of a journal read from its start, line by line, without keeping its
// records: each record's number and kind, then the sum of those the journal says were made.
// A record marked "X" was not made; of a journal that has not ended (its run stopped by a
// full disk, killed, or still at work), a record whose change the disk shows not made is
// left out too, so that the listing never counts a change that did not happen.
void ReadSummary(const File& file, RunJournal& run) {
    struct Change {
        std::size_t number;
        JournalRecord::Kind kind;
        bool kept;
        bool notMadeOnDisk;
    };
    std::vector<Change> changes;
    UnmadeRecords unmade(run);
    JournalParser parser(
        [&changes, &unmade](JournalRecord&& record) {
            changes.push_back({record.number, record.kind,
                               record.kept != JournalRecord::Kept::kNone, unmade.NotMade(record)});
        },
        {});
    if (!ReadJournal(file, parser)) {
        return;
    }
    const std::optional<RunJournal> marks = parser.Finish();
    if (!marks) {
        return;
    }
    // Once ended or undone, the disk no longer tells what the run made.
    const bool diskTells = !marks->ended && !marks->undone;
    JournalSummary summary;
    for (const Change& change : changes) {
        if (std::binary_search(marks->notMade.begin(), marks->notMade.end(), change.number)) {
            continue;
        }
        if (diskTells && change.notMadeOnDisk && !marks->RecordUndone(change.number)) {
            continue;
        }
        AddToSummary(summary, change.kind, change.kept);
    }
    run.summary = summary;
    run.undone = marks->undone;
    run.ended = marks->ended;
}

}  // namespace

std::vector<RunJournal> ListRunSummaries(const std::string& runsFolder) {
    std::vector<std::string> refused;
    std::vector<RunJournal> runs = ListRuns(runsFolder, false, &refused);
    const std::optional<Folder> folder = OpenRunsFolder(runsFolder);
    for (RunJournal& run : runs) {
        const Result<File> file =
            folder ? OpenJournalFile(*folder, run.id) : Result<File>(Errc::kFileNotFound);
        if (file && !ReadEnd(*file, run)) {
            ReadSummary(*file, run);
        }
    }
    // Listed first, as what they are: nothing of them is read.
    std::vector<RunJournal> listed;
    for (const std::string& id : refused) {
        RunJournal run;
        run.id = id;
        run.untrusted = true;
        run.problems.push_back(NotOursText(runsFolder, id));
        listed.push_back(std::move(run));
    }
    listed.insert(listed.end(), std::make_move_iterator(runs.begin()),
                  std::make_move_iterator(runs.end()));
    return listed;
}

void RemoveRun(const std::string& runsFolder, const std::string& id) {
    // Removal is best effort throughout: what stays behind is a stray file, never a lost one.
    std::optional<Folder> runs;
    try {
        runs = OpenRunsFolder(runsFolder);
    } catch (const RunError&) {
        return;  // nothing there is ours to remove
    }
    if (!runs || !IsRunId(id)) {
        return;
    }
    const std::optional<RunJournal> header = ReadRunIn(*runs, id, false);
    const Result<File> file = OpenJournalFile(*runs, id);
    if (header && file) {
        // The kept originals its rewrites name, removed as they are read: a run of any size
        // goes in little memory.
        std::map<std::pair<std::string, std::uint64_t>, std::optional<KeepHandles>> keeps;
        JournalParser parser(
            [&](JournalRecord&& record) {
                if (record.kind != JournalRecord::Kind::kContents ||
                    record.kept == JournalRecord::Kept::kNone) {
                    return;
                }
                const std::uint64_t device = record.keepTop.empty() ? 0 : record.before.device;
                auto found = keeps.find({record.keepTop, device});
                if (found == keeps.end()) {
                    Result<KeepHandles> opened = OpenKeepFolder(*runs, id, record.keepTop, device);
                    found = keeps
                                .emplace(std::make_pair(record.keepTop, device),
                                         opened ? std::optional<KeepHandles>(std::move(*opened))
                                                : std::nullopt)
                                .first;
                }
                if (found->second) {
                    platform::IgnoreFailure(
                        platform::DeleteEntry(found->second->folder, record.keepName));
                }
            },
            {});
        if (!ReadJournal(*file, parser)) {
            return;  // kept for a later removal to finish
        }
        for (auto& [place, keep] : keeps) {
            if (keep) {
                // Fails while the folder still holds a file: then it has to stay.
                platform::IgnoreFailure(keep->parent.RemoveSubfolder(keep->name));
            }
        }
    }
    // The run's keep folder in the runs folder, even where no record names it.
    platform::IgnoreFailure(runs->RemoveSubfolder(id + ".keep"));
    platform::IgnoreFailure(platform::DeleteEntry(*runs, id + kJournalSuffix));
}

void RemoveOldRuns(const std::string& runsFolder) {
    std::vector<RunJournal> runs;
    try {
        runs = ListRuns(runsFolder, false);
    } catch (const RunsFolderError&) {
        throw;
    } catch (const RunError&) {
        return;  // not listed to its end: the next run removes them
    }
    // A run still at work or being undone stays, beside the runs kept; so does every run
    // newer than the oldest one that stays.
    std::size_t removable = 0;
    while (removable < runs.size() && !RunLocked(runsFolder, runs[removable].id)) {
        ++removable;
    }
    const std::size_t surplus = runs.size() >= kKeptRuns ? runs.size() - (kKeptRuns - 1) : 0;
    const std::optional<Folder> folder = OpenRunsFolder(runsFolder);
    for (std::size_t i = 0; folder && i < std::min(surplus, removable); ++i) {
        // Locked while it goes: an undo of it that starts meanwhile is refused, and one that
        // started since it was looked at keeps it (and every run newer than it).
        Result<File> journal = OpenJournalFile(*folder, runs[i].id);
        if (journal && journal->TryLock()) {
            break;
        }
        RemoveRun(runsFolder, runs[i].id);
    }
}

bool RunLocked(const std::string& runsFolder, const std::string& id) {
    const Result<Folder> folder = Folder::Open(runsFolder);
    return folder && platform::IsLocked(*folder, id + kJournalSuffix);
}

// ---- JournalFile ----

JournalFile::JournalFile(const std::string& runsFolder, const std::string& id, bool durable)
    : m_path(runsFolder + "/" + id + kJournalSuffix), m_durable(durable) {
    std::optional<Folder> folder = OpenRunsFolder(runsFolder);
    if (!folder) {
        throw JournalWriteError("Cannot write the journal " + m_path, m_path,
                                make_error_code(Errc::kPathNotFound));
    }
    m_folder = std::move(*folder);
    Result<platform::AppendMap> file = platform::AppendMap::Open(m_folder, id + kJournalSuffix);
    if (file.error() == Errc::kLocked) {
        throw RunLockedError("The run " + id + " is still at work, or being undone: " + m_path,
                             m_path, file.error());
    }
    if (!file) {
        throw JournalWriteError("Cannot write the journal " + m_path, m_path, file.error());
    }
    m_file = std::move(*file);
}

JournalFile::~JournalFile() {
    // Cuts off the reserved space; where that fails, readers skip the zero bytes.
    platform::IgnoreFailure(m_file.Close());
}

void JournalFile::Append(std::string_view line) {
    if (const std::error_code error = m_file.Append(line)) {
        throw JournalWriteError("Cannot write the journal " + m_path, m_path, error);
    }
    m_dirty = true;
}

void JournalFile::Sync() {
    if (!m_durable || !m_dirty) {
        return;
    }
    if (const std::error_code error = m_file.Sync()) {
        throw JournalWriteError("Cannot write the journal " + m_path, m_path, error);
    }
    m_dirty = false;
}

}  // namespace quendal
