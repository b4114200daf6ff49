#include "run/journal.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "files/errors.h"
#include "files/listing.h"
#include "run/recovery.h"

namespace quendal {

using platform::EntryStatus;
using platform::Errc;
using platform::Folder;
using platform::RawAttributes;
using platform::Result;

namespace {

constexpr const char* kJournalSuffix = ".journal";

// The folder part of a run's file path (`path` ends with `name`), without its last '/'
// unless it is the root.
std::string_view FolderPart(std::string_view path, std::string_view name) {
    std::string_view folder = path.substr(0, path.size() - name.size());
    if (folder.size() > 1 && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    return folder.empty() ? "." : folder;
}

std::string NewRunId(const Folder& runs) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const std::string base = std::to_string(seconds) + "-" + std::to_string(platform::ProcessId());
    std::string id = base;
    for (int attempt = 2; runs.HasEntry(id + kJournalSuffix); ++attempt) {
        id = base + "-" + std::to_string(attempt);
    }
    return id;
}

// `path` below `top`: "" for `top` itself, nullopt when it is not below it.
std::optional<std::string> Below(const std::string& path, const std::string& top) {
    if (top.empty()) {
        return std::nullopt;
    }
    if (path == top) {
        return std::string();
    }
    const std::string prefix = top == "/" ? top : top + '/';
    if (path.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    return path.substr(prefix.size());
}

}  // namespace

// ---- JournalEffects ----

JournalEffects::JournalEffects(Effects& inner, const std::string& runsFolder,
                               const std::string& startFolder, bool durable, RunObserver* tell)
    : ForwardingEffects(inner), m_runsFolder(runsFolder), m_tell(tell) {
    if (runsFolder.empty()) {
        throw JournalWriteError(
            "Cannot write the journal: no state folder (set HOME or XDG_STATE_HOME)", "");
    }
    if (const std::error_code error = platform::MakeFolders(runsFolder)) {
        throw JournalWriteError("Cannot write the journal in " + runsFolder, runsFolder, error);
    }
    const RecoveryOutcome recovered = RecoverUnfinishedRuns(runsFolder);
    if (m_tell != nullptr) {
        for (const RecoveryOutcome::Left& left : recovered.notRemoved) {
            m_tell->LeftoverNotRemoved(left.path, left.error);
        }
    }
    const std::vector<RunJournal> runs = ListRuns(runsFolder, false);
    RemoveOldRuns(runsFolder);
    std::optional<Folder> folder = OpenRunsFolder(runsFolder);
    if (!folder) {
        throw JournalWriteError("Cannot write the journal in " + runsFolder, runsFolder,
                                make_error_code(Errc::kPathNotFound));
    }
    m_id = NewRunId(*folder);
    m_keepPlaces.emplace(runsFolder, m_id, folder->Device());
    m_file = std::make_unique<JournalFile>(runsFolder, m_id, durable);

    RunJournal header;
    header.id = m_id;
    header.sequence = runs.empty() ? 1 : runs.back().sequence + 1;
    header.time = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    m_start = platform::AbsolutePath(startFolder.empty() ? "/" : startFolder);
    header.startFolder = m_start;
    // Undo goes back only to this very folder (a folder put in its place is not it).
    if (const Result<Folder> start = Folder::Open(m_start)) {
        header.startDevice = start->Device();
        header.startInode = start->Inode();
        m_startReal = start->Path();
    }
    m_file->Append(FormatHeader(header));
    m_file->Sync();
}

JournalEffects::~JournalEffects() {
    // A journal that names a copy still on disk is its only record: recovery needs it.
    bool nothingLeft = m_nothingLeftBehind;
    if (!m_finished) {
        try {
            nothingLeft = NothingLeftBehind();
        } catch (...) {
            nothingLeft = false;  // kept: recovery looks again
        }
    }
    if (m_changes == 0 && nothingLeft) {
        // A run that changed nothing has nothing to undo: it takes no place among the runs.
        m_file.reset();
        m_keepPlaces.reset();
        RemoveRun(m_runsFolder, m_id);
    }
}

std::string JournalEffects::RelativeFolder(const std::string& path) const {
    std::optional<std::string> relative = Below(path, m_start);
    if (!relative) {
        relative = Below(path, m_startReal);
    }
    if (!relative || !IsTreeRelativeFolder(*relative)) {
        throw IoError(Errc::kOutsideTree, path);
    }
    return *relative;
}

const std::string& JournalEffects::RecordFolder(const FileRef& file) const {
    const std::string_view path = file.folderPath != nullptr ? std::string_view(*file.folderPath)
                                                             : FolderPart(file.path, file.name);
    if (path != m_recordedFolder.path || path.empty()) {
        std::string relative = RelativeFolder(std::string(path));  // throws before the cache
        m_recordedFolder.path.assign(path);
        m_recordedFolder.relative = std::move(relative);
    }
    return m_recordedFolder.relative;
}

JournalRecord JournalEffects::AttributeRecord(const FileRef& file, const RawAttributes& before,
                                              const RawAttributes& after,
                                              const Result<EntryStatus>& identity) {
    JournalRecord record;
    record.kind = JournalRecord::Kind::kAttributes;
    record.folder = RecordFolder(file);
    record.name = std::string(file.name);
    record.link = file.link;
    record.attributesBefore = before;
    record.attributesAfter = after;
    if (identity) {
        record.before.device = identity->device;
        record.before.inode = identity->inode;
    }
    return record;
}

std::size_t& JournalEffects::Made(JournalRecord::Kind kind) {
    switch (kind) {
        case JournalRecord::Kind::kRename:
            return m_made.renamed;
        case JournalRecord::Kind::kAttributes:
            return m_made.attributeWords;
        case JournalRecord::Kind::kContents:
            break;
    }
    return m_made.rewritten;
}

void JournalEffects::Append(JournalRecord& record) {
    record.number = m_next++;
    m_line.clear();
    AppendRecord(m_line, record);
    m_file->Append(m_line);
    ++m_changes;
    ++Made(record.kind);
}

void JournalEffects::CountMade(JournalRecord::Kind kind) {
    ++m_changes;
    ++Made(kind);
}

void JournalEffects::NotMade(std::size_t number, JournalRecord::Kind kind) {
    m_file->Append("X " + std::to_string(number) + '\n');
    --m_changes;
    --Made(kind);
}

RecordNaming JournalEffects::NextNaming(const FileRef& file, const EntryStatus& identity) {
    const std::string& folder = RecordFolder(file);  // throws before a number is taken
    m_line.clear();
    return {m_next++, folder, file.name, identity.device, identity.inode};
}

void JournalEffects::AppendLineAhead() {
    m_file->Append(m_line);
}

void JournalEffects::MarkNotMade(std::size_t number) {
    m_file->Append("X " + std::to_string(number) + '\n');
}

void JournalEffects::AppendDurably(JournalRecord& record, std::uint64_t onlyOf) {
    // The record comes after every one foreseen, so what was foreseen of the same file would
    // be made after the change and recorded before it; and a rename frees a name that a
    // rename foreseen of any file may take. Undo takes the changes back in the order of their
    // records: those are dropped, to be recorded anew as they come.
    if (onlyOf == 0) {
        Unforeseen();
    } else {
        DropForeseenOf(onlyOf, false);
    }
    Append(record);
    m_file->Sync();
}

void JournalEffects::DropForeseenOf(std::uint64_t inode, bool writesOnly) {
    for (std::size_t at = m_foreseen.Size(); at-- > 0;) {
        const Foreseen& change = m_foreseen.At(at);
        if (change.inode == inode &&
            (!writesOnly || change.kind == JournalRecord::Kind::kAttributes)) {
            MarkNotMade(change.number);
            m_foreseen.Erase(at);
        }
    }
}

void JournalEffects::Unforeseen() {
    m_foresightHolds = false;
    DropForeseen();
}

void JournalEffects::DropForeseen() {
    m_known.Clear();
    // Last first: a change foreseen after another may depend on it (a Set step on the name
    // a rename gives), and undo tells such a change not made only while the one it depends
    // on is still recorded. A mark that cannot be written leaves the rest for later.
    while (!m_foreseen.Empty()) {
        MarkNotMade(m_foreseen.Back().number);
        m_foreseen.PopBack();
    }
}

void JournalEffects::NotMadeAhead(const Foreseen& change) {
    // A rename is made whatever the attribute state.
    DropForeseenOf(change.inode, change.kind == JournalRecord::Kind::kAttributes);
    MarkNotMade(change.number);
}

// ---- ForeseenQueue ----

JournalEffects::Foreseen& JournalEffects::ForeseenQueue::PushBack() {
    if (m_count == 0) {
        m_first = 0;
    }
    if (m_first + m_count == m_places.size()) {
        if (m_first > 0) {
            // The places taken from the front go to the back, their room with them.
            std::rotate(m_places.begin(), m_places.begin() + static_cast<std::ptrdiff_t>(m_first),
                        m_places.end());
            m_first = 0;
        } else {
            m_places.emplace_back();
        }
    }
    return m_places[m_first + m_count++];
}

void JournalEffects::ForeseenQueue::TakeFront(Foreseen& out) {
    std::swap(out, m_places[m_first]);
    ++m_first;
    --m_count;
}

void JournalEffects::ForeseenQueue::Erase(std::size_t at) {
    for (std::size_t place = m_first + at; place + 1 < m_first + m_count; ++place) {
        std::swap(m_places[place], m_places[place + 1]);
    }
    --m_count;
}

// ---- KnownStates ----

JournalEffects::KnownStates::States::iterator JournalEffects::KnownStates::Locate(
    const EntryName& name) {
    if (m_lastValid && NameOf(m_last->first) == name) {
        return m_last;
    }
    return m_states.find(name);
}

JournalEffects::Known* JournalEffects::KnownStates::Find(const EntryName& name) {
    const auto found = Locate(name);
    if (found == m_states.end()) {
        return nullptr;
    }
    m_last = found;
    m_lastValid = true;
    return &found->second;
}

void JournalEffects::KnownStates::Put(const EntryName& name, const Known& known, bool newFile) {
    m_lastValid = false;
    // A spare node is filled and offered: the table takes it, or gives it back where the
    // entry is there already (one lookup either way).
    if (m_spareStates.empty()) {
        m_states.insert_or_assign(EntryKey{name.device, name.folder, std::string(name.name)},
                                  known);
    } else {
        States::node_type node = std::move(m_spareStates.back());
        m_spareStates.pop_back();
        node.key().device = name.device;
        node.key().folder = name.folder;
        node.key().name.assign(name.name);
        node.mapped() = known;
        States::insert_return_type put = m_states.insert(std::move(node));
        if (!put.inserted) {
            put.position->second = known;
            Spare(std::move(put.node));
        }
    }
    if (!newFile) {
        return;
    }
    const std::pair<std::uint64_t, std::uint64_t> id{known.device, known.inode};
    if (m_spareFiles.empty()) {
        m_files.insert(id);
        return;
    }
    Files::node_type node = std::move(m_spareFiles.back());
    m_spareFiles.pop_back();
    node.value() = id;
    Files::insert_return_type put = m_files.insert(std::move(node));
    if (!put.inserted) {
        Spare(std::move(put.node));
    }
}

void JournalEffects::KnownStates::Spare(States::node_type node) {
    if (m_spareStates.size() < kMostSpare) {
        m_spareStates.push_back(std::move(node));
    }
}

void JournalEffects::KnownStates::Spare(Files::node_type node) {
    if (m_spareFiles.size() < kMostSpare) {
        m_spareFiles.push_back(std::move(node));
    }
}

void JournalEffects::KnownStates::Erase(const EntryName& name, bool file) {
    const auto found = Locate(name);
    m_lastValid = false;
    if (found == m_states.end()) {
        return;
    }
    if (file) {
        if (const auto known = m_files.find({found->second.device, found->second.inode});
            known != m_files.end()) {
            Spare(m_files.extract(known));
        }
    }
    Spare(m_states.extract(found));
}

void JournalEffects::KnownStates::Rename(const EntryName& name, const std::string& newName) {
    const auto found = Locate(name);
    m_lastValid = false;
    if (found == m_states.end()) {
        return;
    }
    auto moved = m_states.extract(found);
    moved.key().name = newName;
    m_states.insert(std::move(moved));
}

bool JournalEffects::KnownStates::HasFile(std::uint64_t device, std::uint64_t inode) const {
    return m_files.count({device, inode}) != 0;
}

void JournalEffects::KnownStates::Clear() {
    m_lastValid = false;
    while (!m_states.empty()) {
        Spare(m_states.extract(m_states.begin()));
    }
    while (!m_files.empty()) {
        Spare(m_files.extract(m_files.begin()));
    }
}

JournalEffects::Known* JournalEffects::KnownOf(const FileRef& file) {
    if (m_known.Empty() || file.link) {
        return nullptr;
    }
    return m_known.Find(NameOf(file.folder, file.name));
}

Result<std::uint16_t> JournalEffects::ReadAttributes(const FileRef& file, bool readOnlyMatters) {
    if (const Known* known = KnownOf(file); known && (known->raw.modeKnown || !readOnlyMatters)) {
        // Foreseen: read ahead, as the disk would answer it now.
        RawAttributes seen = known->raw;
        if (!readOnlyMatters) {
            seen.modeKnown = false;
            seen.mode = 0;
        }
        const std::uint16_t word = platform::WordOfRawAttributes(seen, file.name);
        NoteLastRead(file, std::move(seen));
        return word;
    }
    // The real effects read the disk this same way.
    NoteLastRead(file, std::nullopt);
    return file.folder.ReadAttributesAndRaw(file.name, file.link, readOnlyMatters, m_lastRead.raw);
}

void JournalEffects::NoteLastRead(const FileRef& file, std::optional<RawAttributes> raw) {
    m_lastRead.folder = file.folder.Serial();
    m_lastRead.name.assign(file.name);  // in place: a read per file allocates nothing
    m_lastRead.link = file.link;
    m_lastRead.raw = std::move(raw);
}

void JournalEffects::ForgetLastRead() {
    m_lastRead.folder = 0;
    m_lastRead.raw.reset();
}

std::optional<RawAttributes> JournalEffects::TakeLastRead(const FileRef& file) {
    const bool same = m_lastRead.folder == file.folder.Serial() && m_lastRead.name == file.name &&
                      m_lastRead.link == file.link;
    std::optional<RawAttributes> raw = same ? std::move(m_lastRead.raw) : std::nullopt;
    ForgetLastRead();
    return raw;
}

ContentOutcome JournalEffects::ReplaceContents(const FileRef& file, const ReplacePlan& plan,
                                               const BlockGate& gate) {
    ForgetLastRead();
    NoteFolderChange(file);
    m_rewriting = &file;
    struct Done {
        const FileRef*& rewriting;
        ~Done() { rewriting = nullptr; }
    } done{m_rewriting};
    const ContentOutcome outcome = m_inner.ReplaceContents(file, plan, gate);
    if (outcome.ticket != 0) {
        // The run's own path of the file's folder: the system's may be too long to tell.
        m_folderByTicket[outcome.ticket] = RecordFolder(file);
    }
    if (outcome.replacements > 0 && !outcome.stopped && !m_known.Empty()) {
        m_known.Erase(NameOf(file.folder, file.name), false);  // its name will hold another file
    }
    return outcome;
}

void JournalEffects::FlushPendingContents() {
    ForgetLastRead();
    m_inner.FlushPendingContents();
}

bool JournalEffects::CommitPendingContent(Ticket ticket) {
    ForgetLastRead();
    const bool committed = m_inner.CommitPendingContent(ticket);
    m_folderByTicket.erase(ticket);
    const auto copy = m_copies.find(ticket);
    if (copy != m_copies.end()) {
        // The copy holds the name now, in the state it was foreseen in.
        if (committed && copy->second.raw && copy->second.entry) {
            const EntryStatus& identity = copy->second.identity;
            m_known.Put(NameOf(*copy->second.entry),
                        Known{identity.device, identity.inode, *copy->second.raw}, false);
        }
        m_copies.erase(copy);
    }
    const auto kept = m_keptByTicket.find(ticket);
    if (kept == m_keptByTicket.end()) {
        return committed;
    }
    if (committed && kept->second.own.IsOpen()) {
        // The file as the run leaves it, to tell later whether anybody touched it since
        // (a write that puts the modification time back still moves the change time).
        if (const Result<EntryStatus> now = kept->second.own.Status(kept->second.target, false)) {
            m_lastRewritten = {now->device, now->inode, kept->second.number};
            try {
                m_file->Append("K " + std::to_string(kept->second.number) + ' ' +
                               std::to_string(now->changedNs) + '\n');
            } catch (const RunError&) {
                // The file has its new contents: that stands, and the journal's failure is
                // told as the run ends. Undo knows the file by its identity without it.
                if (!m_journalFailure) {
                    m_journalFailure = std::current_exception();
                }
            }
        }
    }
    m_keptByTicket.erase(kept);
    return committed;
}

void JournalEffects::DiscardPendingContents() noexcept {
    ForgetLastRead();
    m_inner.DiscardPendingContents();
    m_copies.clear();
    m_waiting.clear();  // the files waiting are dropped
}

Result<RawAttributes> JournalEffects::ReadRawAttributes(const FileRef& file) {
    if (const Known* known = KnownOf(file); known && known->raw.modeKnown) {
        NoteLastRead(file, known->raw);
        return known->raw;
    }
    Result<RawAttributes> raw = m_inner.ReadRawAttributes(file);
    // The write that follows records its before-state from this read, not from another.
    NoteLastRead(file, raw ? std::optional<RawAttributes>(*raw) : std::nullopt);
    return raw;
}

std::error_code JournalEffects::WriteRawAttributes(const FileRef& file, const RawAttributes& from,
                                                   const RawAttributes& to) {
    ForgetLastRead();
    if (const WrittenWord* written = FindWritten(file.folder, file.name);
        written != nullptr && written->before == to && written->after == from) {
        return PutBack(file, *written);
    }
    // Recorded from what is there, which may not be `from` (a write the run believes made
    // may never have been).
    const Result<RawAttributes> now = m_inner.ReadRawAttributes(file);
    if (!now) {
        return now.error();
    }
    if (*now == to) {
        return {};
    }
    const Result<EntryStatus> identity = IdentityOf(file);
    JournalRecord record = AttributeRecord(file, *now, to, identity);
    AppendDurably(record, identity ? identity->inode : 0);
    if (const std::error_code error = m_inner.WriteRawAttributes(file, *now, to)) {
        NotMade(record.number, JournalRecord::Kind::kAttributes);
        KeepChangeTime(file);
        return error;
    }
    return {};
}

std::error_code JournalEffects::PutBack(const FileRef& file, WrittenWord word) {
    // The word the run wrote is put back as it was: that write is not one to undo.
    ForgetWritten(file.folder, file.name);
    m_known.Erase(NameOf(file.folder, file.name), false);
    if (const std::error_code error = m_inner.WriteRawAttributes(file, word.after, word.before)) {
        return error;
    }
    NotMade(word.number, JournalRecord::Kind::kAttributes);
    return {};
}

Result<RawAttributes> JournalEffects::StateBefore(const FileRef& file, std::uint16_t current,
                                                  std::uint16_t wanted) {
    std::optional<RawAttributes> last = TakeLastRead(file);
    if (!last.has_value()) {
        return file.folder.ReadRawAttributes(file.name, file.link);
    }
    if (!last->modeKnown && platform::PlanAttributeWrite(current, wanted).permissions) {
        // The write changes the mode, which that read did not see.
        return file.folder.ReadRawAttributes(file.name, file.link);
    }
    return *std::move(last);
}

std::error_code JournalEffects::WriteAttributes(const FileRef& file, std::uint16_t current,
                                                std::uint16_t wanted) {
    // An unchanged word may still be stored where there was none: the raw states tell.
    if (const WrittenWord* written =
            current != wanted ? FindWritten(file.folder, file.name) : nullptr;
        written != nullptr && written->wordBefore == wanted && written->wordAfter == current) {
        ForgetLastRead();
        return PutBack(file, *written);  // exactly, raw bytes and all
    }
    if (!m_foreseen.Empty() && !file.link) {
        if (std::optional<std::error_code> made = WriteForeseen(file, current, wanted)) {
            return *made;
        }
    }
    const Result<RawAttributes> before = StateBefore(file, current, wanted);
    if (!before) {
        // What is there cannot be told, so it could not be put back either: the write
        // stands as the run makes it.
        return m_inner.WriteAttributes(file, current, wanted);
    }
    const RawAttributes after =
        platform::RawAttributesAfterWrite(*before, current, wanted, file.name);
    if (after == *before) {
        return m_inner.WriteAttributes(file, current, wanted);
    }
    const Result<EntryStatus> identity = IdentityOf(file);
    JournalRecord record = AttributeRecord(file, *before, after, identity);
    // Before the write: a write the journal cannot hold is not made.
    AppendDurably(record, identity ? identity->inode : 0);
    if (const std::error_code error = m_inner.WriteAttributes(file, current, wanted)) {
        NotMade(record.number, JournalRecord::Kind::kAttributes);
        KeepChangeTime(file);
        return error;
    }
    Written(file, WrittenWord{record.number, *before, after, current, wanted});
    return {};
}

void JournalEffects::Written(const FileRef& file, const WrittenWord& word) {
    if (m_inner.PendingContents() == 0) {
        // Only files behind a waiting rewrite are ever put back; this one's rewrite may
        // come to wait next.
        m_mayBePutBack.clear();
        m_lastWritten.device = file.folder.Device();
        m_lastWritten.folder = file.folder.Inode();
        m_lastWritten.name.assign(file.name);
        m_lastWritten.word = word;
        return;
    }
    if (m_lastWritten.word) {
        m_mayBePutBack[WrittenKey(m_lastWritten.device, m_lastWritten.folder, m_lastWritten.name)] =
            *m_lastWritten.word;
        m_lastWritten.word.reset();
    }
    m_mayBePutBack[WrittenKey(file.folder.Device(), file.folder.Inode(), file.name)] = word;
}

bool JournalEffects::LastWrittenIs(const Folder& folder, std::string_view name) const {
    return m_lastWritten.word && m_lastWritten.device == folder.Device() &&
           m_lastWritten.folder == folder.Inode() && m_lastWritten.name == name;
}

const JournalEffects::WrittenWord* JournalEffects::FindWritten(const Folder& folder,
                                                               std::string_view name) const {
    if (LastWrittenIs(folder, name)) {
        return &*m_lastWritten.word;
    }
    if (m_mayBePutBack.empty()) {
        return nullptr;
    }
    const auto found = m_mayBePutBack.find(WrittenKey(folder.Device(), folder.Inode(), name));
    return found == m_mayBePutBack.end() ? nullptr : &found->second;
}

void JournalEffects::ForgetWritten(const Folder& folder, std::string_view name) {
    if (LastWrittenIs(folder, name)) {
        m_lastWritten.word.reset();
    }
    if (!m_mayBePutBack.empty()) {
        m_mayBePutBack.erase(WrittenKey(folder.Device(), folder.Inode(), name));
    }
}

std::optional<std::error_code> JournalEffects::WriteForeseen(const FileRef& file,
                                                             std::uint16_t current,
                                                             std::uint16_t wanted) {
    // Which file the name holds: a foreseen change of another file may have been meant
    // for the name (a rename to it that did not happen).
    Known* known = KnownOf(file);
    std::uint64_t inode = 0;
    if (known != nullptr) {
        inode = known->inode;
    } else if (const Result<EntryStatus> identity = IdentityOf(file)) {
        inode = identity->inode;
    }
    const EntryName entry = NameOf(file.folder, file.name);
    const Foreseen* foreseen = TakeForeseen([&](const Foreseen& change) {
        return change.kind == JournalRecord::Kind::kAttributes && change.inode == inode &&
               change.current == current && change.wanted == wanted &&
               NameOf(change.entry) == entry;
    });
    if (foreseen == nullptr) {
        return std::nullopt;
    }
    // The state it goes from must be the one foreseen: as known, or as just read.
    const std::optional<RawAttributes> before =
        known != nullptr ? std::optional<RawAttributes>(known->raw) : TakeLastRead(file);
    if (!before || !SameState(*before, foreseen->before)) {
        NotMadeAhead(*foreseen);
        return std::nullopt;
    }
    ForgetLastRead();
    // Exactly the state recorded, which needs no second read of the stored word; a stored
    // word of an unknown form refuses every write, as the write itself tells.
    const bool refused =
        platform::StoredWordOf(foreseen->before).kind == platform::StoredWord::kUnknown;
    if (const std::error_code error =
            refused ? m_inner.WriteAttributes(file, current, wanted)
                    : m_inner.WriteRawAttributes(file, foreseen->before, foreseen->after)) {
        NotMadeAhead(*foreseen);      // what was foreseen after it assumed it made
        m_known.Erase(entry, false);  // written in part, maybe
        KeepChangeTime(file);
        return error;
    }
    CountMade(JournalRecord::Kind::kAttributes);
    if (known != nullptr) {
        known->raw = foreseen->after;
    }
    Written(file,
            WrittenWord{foreseen->number, foreseen->before, foreseen->after, current, wanted});
    return std::error_code();
}

bool JournalEffects::SameState(const RawAttributes& now, const RawAttributes& foreseen) {
    // A read that did not examine the mode agrees with any mode: a write that changes the
    // mode is foreseen only from a state whose mode was read.
    return now.hasStored == foreseen.hasStored && now.stored == foreseen.stored &&
           (!now.modeKnown || !foreseen.modeKnown || now.mode == foreseen.mode);
}

std::string JournalEffects::WrittenKey(std::uint64_t device, std::uint64_t folder,
                                       std::string_view name) {
    std::string key = std::to_string(device) + ':' + std::to_string(folder) + '/';
    key.append(name);
    return key;
}

Result<EntryStatus> JournalEffects::IdentityOf(const FileRef& file) {
    const std::uint64_t device = file.folder.Device();
    const auto trusted = m_listedInodesTrusted.find(device);
    if (file.listedInode != 0 && trusted != m_listedInodesTrusted.end() && trusted->second) {
        EntryStatus listed;
        listed.device = device;
        listed.inode = file.listedInode;
        return listed;
    }
    Result<EntryStatus> status = file.folder.Status(file.name, false);
    if (status && file.listedInode != 0 && trusted == m_listedInodesTrusted.end()) {
        m_listedInodesTrusted[device] =
            status->device == device && status->inode == file.listedInode;
    }
    return status;
}

JournalRecord JournalEffects::RenameRecord(const FileRef& file, const std::string& newName,
                                           const EntryStatus& identity) const {
    JournalRecord record;
    record.kind = JournalRecord::Kind::kRename;
    record.folder = RecordFolder(file);
    record.name = std::string(file.name);
    record.newName = newName;
    record.before = identity;
    return record;
}

void JournalEffects::Rename(const FileRef& file, const std::string& newName,
                            const std::string& newPath) {
    ForgetLastRead();
    const Result<EntryStatus> status = IdentityOf(file);
    if (!status) {
        throw IoError(status.error(), file.path);
    }
    const EntryName entry = NameOf(file.folder, file.name);
    const Foreseen* foreseen = nullptr;
    if (!m_foreseen.Empty()) {
        foreseen = TakeForeseen([&](const Foreseen& change) {
            return change.kind == JournalRecord::Kind::kRename && change.inode == status->inode &&
                   change.newName == newName && NameOf(change.entry) == entry;
        });
    }
    std::size_t number = 0;
    if (foreseen) {
        number = foreseen->number;
    } else {
        JournalRecord record = RenameRecord(file, newName, *status);
        AppendDurably(record, 0);  // before the rename: undo checks whether it was made
        number = record.number;
    }
    NoteFolderChange(file);
    try {
        m_inner.Rename(file, newName, newPath);
    } catch (const RunError&) {
        // A rename that failed is not one to undo.
        if (foreseen) {
            NotMadeAhead(*foreseen);  // what was foreseen after it assumed it made
        } else {
            NotMade(number, JournalRecord::Kind::kRename);
        }
        throw;
    }
    if (foreseen) {
        CountMade(JournalRecord::Kind::kRename);
    }
    m_known.Rename(entry, newName);
}

Failure JournalEffects::FileFinished(const FileRef& file) noexcept {
    Failure failure = m_inner.FileFinished(file);
    if (!m_known.Empty()) {
        // What is known of it no longer holds once another file may take its name.
        m_known.Erase(NameOf(file.folder, file.name), true);
    }
    return failure;
}

void JournalEffects::Foresee(const ForeseenFile& file) {
    if (file.waits) {
        m_waiting.push_back(file);  // recorded after the rewrites kept next
        return;
    }
    const FileRef& listed = file.listed;
    const bool words = file.wordsForeseen && (file.clear | file.set) != 0;
    if (!words && file.newName.empty()) {
        return;
    }
    Result<EntryStatus> identity = Errc::kFileNotFound;
    if (file.ticket == 0) {
        identity = IdentityOf(listed);
    } else if (const auto copy = m_copies.find(file.ticket); copy != m_copies.end()) {
        identity = copy->second.identity;  // the copy takes the name before the rename
    }
    if (!identity) {
        return;  // its changes are recorded as they come
    }
    m_foreseesSets = m_foreseesSets || (words && file.set != 0);
    const EntryName entry = NameOf(listed.folder, listed.name);
    std::optional<RawAttributes> state;
    if (words) {
        state = ForeseenState(file, entry, *identity);
    }
    std::string_view name = listed.name;
    std::uint16_t set = file.set;
    if (state && file.clear != 0) {
        const std::uint16_t word = WordAsRead(
            *state, name, (file.clear & platform::kAttrReadOnly) != 0 || file.wholeWords);
        const auto cleared = static_cast<std::uint16_t>(word & ~file.clear);
        if (file.writesMerged && set != 0) {
            // The Set step reads the word just written, and both writes go as one.
            const auto seen = static_cast<std::uint16_t>(
                cleared | (platform::IsHiddenName(name) ? platform::kAttrHidden : 0));
            ForeseeWrite(listed, *identity, word, static_cast<std::uint16_t>(seen | set), *state);
            set = 0;
        } else {
            ForeseeWrite(listed, *identity, word, cleared, *state);
        }
    }
    if (!file.newName.empty()) {
        const RecordNaming naming = NextNaming(listed, *identity);
        AppendRenameRecord(m_line, naming, file.newName);
        AppendLineAhead();
        Foreseen& change = m_foreseen.PushBack();
        change.number = naming.number;
        change.kind = JournalRecord::Kind::kRename;
        SetEntry(change.entry, entry);
        change.newName.assign(file.newName);
        change.inode = identity->inode;
        change.current = 0;
        change.wanted = 0;
        name = file.newName;
    }
    if (state && set != 0) {
        std::string path = listed.path.substr(0, listed.path.size() - listed.name.size());
        path += name;
        const FileRef named{listed.folder, name, false, path};
        const std::uint16_t word =
            WordAsRead(*state, name, (set & platform::kAttrReadOnly) != 0 || file.wholeWords);
        ForeseeWrite(named, *identity, word, static_cast<std::uint16_t>(word | set), *state);
    }
}

std::uint16_t JournalEffects::WordAsRead(const RawAttributes& state, std::string_view name,
                                         bool readOnlyMatters) {
    if (readOnlyMatters) {
        return platform::WordOfRawAttributes(state, name);
    }
    RawAttributes seen = state;
    seen.modeKnown = false;
    return platform::WordOfRawAttributes(seen, name);
}

std::optional<RawAttributes> JournalEffects::ForeseenState(const ForeseenFile& file,
                                                           const EntryName& entry,
                                                           const EntryStatus& identity) {
    if (file.ticket != 0) {
        CopyState& copy = m_copies[file.ticket];
        copy.entry = EntryKey{entry.device, entry.folder, std::string(entry.name)};
        return copy.raw;
    }
    const bool modeMatters = ((file.clear | file.set) & platform::kAttrReadOnly) != 0 ||
                             file.wholeWords || file.rawBeforeClear;
    const Known* known = m_known.Find(entry);
    if (known != nullptr && (known->raw.modeKnown || !modeMatters)) {
        return known->raw;
    }
    if (known == nullptr && m_known.HasFile(identity.device, identity.inode)) {
        // Another name of a file foreseen already, whose writes it would see.
        return std::nullopt;
    }
    const FileRef& listed = file.listed;
    std::optional<RawAttributes> raw;
    if (modeMatters) {
        Result<RawAttributes> read = listed.folder.ReadRawAttributes(listed.name, false);
        if (read) {
            raw = std::move(*read);
        }
    } else {
        platform::IgnoreFailure(
            listed.folder.ReadAttributesAndRaw(listed.name, false, false, raw).error());
    }
    if (!raw) {
        return std::nullopt;  // the run's own read tells why
    }
    m_known.Put(entry, Known{identity.device, identity.inode, *raw}, true);
    return raw;
}

void JournalEffects::ForeseeWrite(const FileRef& file, const EntryStatus& identity,
                                  std::uint16_t current, std::uint16_t wanted,
                                  RawAttributes& state) {
    RawAttributes after = platform::RawAttributesAfterWrite(state, current, wanted, file.name);
    if (after == state) {
        return;  // a write that changes nothing needs no record
    }
    // The file that will hold the name then: a waiting rewrite's copy takes it first.
    const RecordNaming naming = NextNaming(file, identity);
    AppendAttributesRecord(m_line, naming, file.link, state, after);
    AppendLineAhead();
    Foreseen& change = m_foreseen.PushBack();
    change.number = naming.number;
    change.kind = JournalRecord::Kind::kAttributes;
    SetEntry(change.entry, NameOf(file.folder, file.name));
    change.newName.clear();
    change.inode = identity.inode;
    change.current = current;
    change.wanted = wanted;
    change.before = state;
    change.after = after;
    state = std::move(after);
}

void JournalEffects::ForeseeWaiting() {
    std::vector<ForeseenFile> waiting = std::move(m_waiting);
    m_waiting.clear();
    for (ForeseenFile& file : waiting) {
        file.waits = false;
        Foresee(file);
    }
}

void JournalEffects::ForeseenGroupEnd() {
    ForeseeWaiting();
    m_file->Sync();
    m_foresightHolds = true;
}

void JournalEffects::DropForesight() {
    m_foresightHolds = false;
    DropForeseen();
}

template <typename Matches>
const JournalEffects::Foreseen* JournalEffects::TakeForeseen(Matches matches) {
    // A file whose rewrite waits makes its rename and Set step later than foreseen; the
    // changes of the files after it come first.
    constexpr std::size_t kReach = 16;
    const std::size_t reach = std::min(m_foreseen.Size(), kReach);
    for (std::size_t at = 0; at < reach; ++at) {
        if (!matches(m_foreseen.At(at))) {
            continue;
        }
        // The ones passed over did not come; last first, as DropForeseen marks them.
        for (std::size_t skipped = at; skipped-- > 0;) {
            MarkNotMade(m_foreseen.At(skipped).number);
            m_foreseen.Erase(skipped);
        }
        m_foreseen.TakeFront(m_taken);
        return &m_taken;
    }
    return nullptr;
}

Failure JournalEffects::RunFinished() noexcept {
    Failure failure = m_inner.RunFinished();
    if (!failure) {
        failure = std::move(m_journalFailure);
    }
    m_waiting.clear();
    try {
        DropForeseen();  // what never came was not made
        // A journal without it is of a run that was stopped, or left new contents behind
        // that it could not remove: the next start recovers them.
        m_file->Append(FolderTimesLines());
        m_file->Append(FormatSummary(m_made));
        m_nothingLeftBehind = NothingLeftBehind();
        m_finished = true;
        if (m_nothingLeftBehind) {
            m_file->Append("E\n");
        }
        m_file->Sync();
    } catch (const RunError&) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    return failure;
}

void JournalEffects::KeepChangeTime(const FileRef& file) {
    if (m_lastRewritten.number == 0) {
        return;
    }
    // A failed write whose first half was put back still moved the file's change time,
    // by which undo tells that the new contents are as the run left them.
    const Result<EntryStatus> now = file.folder.Status(file.name, file.link);
    if (!now || now->device != m_lastRewritten.device || now->inode != m_lastRewritten.inode) {
        return;
    }
    m_file->Append("K " + std::to_string(m_lastRewritten.number) + ' ' +
                   std::to_string(now->changedNs) + '\n');
}

void JournalEffects::NoteFolderChange(const FileRef& file) {
    if (file.folder.Serial() == m_lastChangedFolder) {
        return;  // files come folder by folder
    }
    m_lastChangedFolder = file.folder.Serial();
    const std::pair<std::uint64_t, std::uint64_t> id{file.folder.Device(), file.folder.Inode()};
    if (!m_changedFolderIds.insert(id).second) {
        return;
    }
    const Result<EntryStatus> now = file.folder.OwnStatus();
    if (!now) {
        return;  // its time is not put back: undo does all else as it would
    }
    m_changedFolders.push_back({id.first, id.second, {RecordFolder(file), now->modifiedNs, 0}});
}

std::string JournalEffects::FolderTimesLines() const {
    std::string lines;
    for (const ChangedFolder& changed : m_changedFolders) {
        const std::string path =
            changed.times.folder.empty() ? m_start : JoinPath(m_start, changed.times.folder);
        const Result<Folder> folder = Folder::Open(path);
        const Result<EntryStatus> now =
            folder ? folder->OwnStatus() : Result<EntryStatus>(folder.error());
        if (!now || now->device != changed.device || now->inode != changed.inode ||
            now->modifiedNs == changed.times.beforeNs) {
            continue;  // gone, another folder by now, or its time did not move
        }
        FolderTimes times = changed.times;
        times.afterNs = now->modifiedNs;
        lines += FormatFolderTimes(times);
    }
    return lines;
}

bool JournalEffects::StillThere(const NamedCopy& copy) const {
    const Result<Folder> folder =
        Folder::Open(copy.folder.empty() ? m_start : JoinPath(m_start, copy.folder));
    const Result<EntryStatus> left =
        folder ? folder->Status(copy.name, false) : Result<EntryStatus>(folder.error());
    // What cannot be told counts as there.
    return left.error() != Errc::kFileNotFound &&
           (!left || (left->device == copy.device && left->inode == copy.inode));
}

bool JournalEffects::NothingLeftBehind() const {
    for (const NamedCopy& copy : m_namedCopies) {
        if (StillThere(copy)) {
            return false;
        }
    }
    for (const KeptRewrite& dropped : m_droppedRewrites) {
        const Result<EntryStatus> left = dropped.own.Status(dropped.linkName, false);
        if (left.error() != Errc::kFileNotFound &&
            (!left ||
             (left->device == dropped.after.device && left->inode == dropped.after.inode))) {
            return false;
        }
    }
    return true;
}

void JournalEffects::KeepGroup(const std::vector<PendingRewrite>& rewrites) {
    for (const PendingRewrite& rewrite : rewrites) {
        KeepOne(rewrite);
    }
    ForeseeWaiting();  // the same flush makes their changes' records durable
    m_file->Sync();
}

void JournalEffects::GroupDropped(std::span<const Ticket> tickets) noexcept {
    for (const Ticket ticket : tickets) {
        m_folderByTicket.erase(ticket);
        m_copies.erase(ticket);
        const auto found = m_keptByTicket.find(ticket);
        if (found == m_keptByTicket.end()) {
            continue;
        }
        KeptRewrite kept = std::move(found->second);
        m_keptByTicket.erase(found);
        if (kept.folder != nullptr) {
            // The original stays in its place: its second name is not needed. Failing to
            // remove it leaves a stray name of an unchanged file, never a lost one.
            platform::IgnoreFailure(platform::DeleteEntry(*kept.folder, kept.name));
        }
        try {
            NotMade(kept.number, JournalRecord::Kind::kContents);
            if (kept.folder == nullptr) {
                --m_made.notUndoable;
            }
            if (!kept.linkName.empty() && kept.own.IsOpen()) {
                m_droppedRewrites.push_back(std::move(kept));
            }
        } catch (...) {
            // The journal cannot be written (or memory is short); the run has ended on an
            // error already, and undo finds this rewrite's file unchanged since the run.
        }
    }
}

void JournalEffects::CopyNamed(const Folder& folder, const std::string& name,
                               const EntryStatus& copy) {
    NamedCopy named;
    named.folder =
        m_rewriting != nullptr ? RecordFolder(*m_rewriting) : RelativeFolder(folder.Path());
    named.name = name;
    named.device = copy.device;
    named.inode = copy.inode;
    m_file->Append(FormatNamedCopy(named));
    if (m_namedCopies.size() >= kNamedCopiesChecked) {
        // Most have taken their files' places by now: only those still there are kept.
        std::erase_if(m_namedCopies, [this](const NamedCopy& copy) { return !StillThere(copy); });
    }
    m_namedCopies.push_back(std::move(named));
}

void JournalEffects::KeepOne(const PendingRewrite& rewrite) {
    const Result<EntryStatus> original = rewrite.OriginalStatus();
    const Result<EntryStatus> copy = rewrite.CopyStatus();
    if (!original || !copy) {
        throw IoError(!original ? original.error() : copy.error(), rewrite.Path());
    }
    // Its original keeps the word written so far; putting the word back later is a change
    // of the new file, to be undone as one.
    ForgetWritten(rewrite.OwnFolder(), rewrite.TargetName());
    JournalRecord record;
    record.kind = JournalRecord::Kind::kContents;
    const auto folder = m_folderByTicket.find(rewrite.GetTicket());
    record.folder = folder != m_folderByTicket.end() ? folder->second
                                                     : RelativeFolder(rewrite.OwnFolder().Path());
    record.name = rewrite.TargetName();
    record.linkName = rewrite.LinkName();
    record.before = *original;
    record.after = *copy;
    const std::string keepName = std::to_string(++m_kept);
    std::string keepTop;
    const Folder* keptIn = nullptr;
    if (const Folder* keep = m_keepPlaces->For(rewrite.OwnFolder(), keepTop)) {
        if (!rewrite.KeepOriginal(*keep, keepName)) {
            record.kept = JournalRecord::Kept::kLink;
            keptIn = keep;
        }
    }
    if (record.kept == JournalRecord::Kept::kNone && original->size <= kCopyLimit) {
        if (const Folder* home = m_keepPlaces->Home()) {
            if (!rewrite.CopyOriginal(*home, keepName)) {
                record.kept = JournalRecord::Kept::kCopy;
                keepTop.clear();
                keptIn = home;
            }
        }
    }
    if (record.kept != JournalRecord::Kept::kNone) {
        record.keepTop = keepTop;
        record.keepName = keepName;
    } else {
        ++m_made.notUndoable;
        if (m_tell != nullptr) {
            m_tell->RewriteNotUndoable(rewrite.Path());
        }
    }
    Append(record);
    KeptRewrite kept{record.number,        keptIn,          keepName,    {},
                     rewrite.TargetName(), record.linkName, record.after};
    if (Result<Folder> own = rewrite.OwnFolder().Duplicate()) {
        kept.own = std::move(*own);
    }
    m_keptByTicket[rewrite.GetTicket()] = std::move(kept);
    // What the file will be once the copy takes its place, for foreseeing its rename and
    // Set step.
    CopyState taking{*copy, std::nullopt, std::nullopt};
    if (m_foreseesSets) {
        if (Result<RawAttributes> raw = rewrite.CopyRawAttributes()) {
            taking.raw = std::move(*raw);
        }
    }
    m_copies[rewrite.GetTicket()] = std::move(taking);
}

}  // namespace quendal
