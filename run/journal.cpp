#include "run/journal.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "files/errors.h"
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
std::string FolderPart(const std::string& path, std::string_view name) {
    std::string folder = path.substr(0, path.size() - name.size());
    if (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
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
    RecoverUnfinishedRuns(runsFolder);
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
    if (m_changes == 0) {
        // A run that changed nothing has nothing to undo: it takes no place among the runs.
        m_file.reset();
        m_keepPlaces.reset();
        RunJournal empty;
        empty.id = m_id;
        RemoveRun(m_runsFolder, empty);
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

std::string JournalEffects::RecordFolder(const FileRef& file) const {
    return RelativeFolder(file.folderPath != nullptr ? *file.folderPath
                                                     : FolderPart(file.path, file.name));
}

JournalRecord JournalEffects::AttributeRecord(const FileRef& file, const RawAttributes& before,
                                              const RawAttributes& after) {
    JournalRecord record;
    record.kind = JournalRecord::Kind::kAttributes;
    record.folder = RecordFolder(file);
    record.name = std::string(file.name);
    record.link = file.link;
    record.attributesBefore = before;
    record.attributesAfter = after;
    if (const Result<EntryStatus> identity = IdentityOf(file)) {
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
    m_file->Append(FormatRecord(record));
    ++m_changes;
    ++Made(record.kind);
}

void JournalEffects::NotMade(std::size_t number, JournalRecord::Kind kind) {
    m_file->Append("X " + std::to_string(number) + '\n');
    --m_changes;
    --Made(kind);
}

Result<std::uint16_t> JournalEffects::ReadAttributes(const FileRef& file, bool readOnlyMatters) {
    // The real effects read the disk this same way.
    m_lastRead = {file.folder.Serial(), std::string(file.name), file.link, std::nullopt};
    return file.folder.ReadAttributesAndRaw(file.name, file.link, readOnlyMatters, m_lastRead.raw);
}

std::optional<RawAttributes> JournalEffects::TakeLastRead(const FileRef& file) {
    LastRead last = std::exchange(m_lastRead, LastRead{});
    if (last.folder != file.folder.Serial() || last.name != file.name || last.link != file.link) {
        return std::nullopt;
    }
    return std::move(last.raw);
}

ContentOutcome JournalEffects::ReplaceContents(const FileRef& file, const ReplacePlan& plan,
                                               const BlockGate& gate) {
    m_lastRead = {};
    const ContentOutcome outcome = m_inner.ReplaceContents(file, plan, gate);
    if (outcome.ticket != 0) {
        // The run's own path of the file's folder: the system's may be too long to tell.
        m_folderByTicket[outcome.ticket] = RecordFolder(file);
    }
    return outcome;
}

void JournalEffects::FlushPendingContents() {
    m_lastRead = {};
    m_inner.FlushPendingContents();
}

bool JournalEffects::CommitPendingContent(Ticket ticket) {
    m_lastRead = {};
    const bool committed = m_inner.CommitPendingContent(ticket);
    m_folderByTicket.erase(ticket);
    const auto kept = m_keptByTicket.find(ticket);
    if (kept == m_keptByTicket.end()) {
        return committed;
    }
    if (committed && kept->second.own.IsOpen()) {
        // The file as the run leaves it, to tell later whether anybody touched it since
        // (a write that puts the modification time back still moves the change time).
        if (const Result<EntryStatus> now = kept->second.own.Status(kept->second.target, false)) {
            m_file->Append("K " + std::to_string(kept->second.number) + ' ' +
                           std::to_string(now->changedNs) + '\n');
        }
    }
    m_keptByTicket.erase(kept);
    return committed;
}

void JournalEffects::DiscardPendingContents() noexcept {
    m_lastRead = {};
    m_inner.DiscardPendingContents();
}

Result<RawAttributes> JournalEffects::ReadRawAttributes(const FileRef& file) {
    Result<RawAttributes> raw = m_inner.ReadRawAttributes(file);
    // The write that follows records its before-state from this read, not from another.
    m_lastRead = {file.folder.Serial(), std::string(file.name), file.link,
                  raw ? std::optional<RawAttributes>(*raw) : std::nullopt};
    return raw;
}

std::error_code JournalEffects::WriteRawAttributes(const FileRef& file, const RawAttributes& from,
                                                   const RawAttributes& to) {
    m_lastRead = {};
    const auto written = m_mayBePutBack.find(WrittenKey(file.folder, file.name));
    if (written != m_mayBePutBack.end() && written->second.before == to &&
        written->second.after == from) {
        return PutBack(file, written);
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
    JournalRecord record = AttributeRecord(file, *now, to);
    Append(record);
    if (const std::error_code error = m_inner.WriteRawAttributes(file, *now, to)) {
        NotMade(record.number, JournalRecord::Kind::kAttributes);
        return error;
    }
    return {};
}

std::error_code JournalEffects::PutBack(
    const FileRef& file, std::unordered_map<std::string, WrittenWord>::iterator written) {
    // The word the run wrote is put back as it was: that write is not one to undo.
    const WrittenWord word = written->second;
    m_mayBePutBack.erase(written);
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
    const auto written = m_mayBePutBack.find(WrittenKey(file.folder, file.name));
    if (current != wanted && written != m_mayBePutBack.end() &&
        written->second.wordBefore == wanted && written->second.wordAfter == current) {
        m_lastRead = {};
        return PutBack(file, written);  // exactly, raw bytes and all
    }
    const Result<RawAttributes> before = StateBefore(file, current, wanted);
    if (!before) {
        // What is there cannot be told, so it could not be put back either: the write
        // stands as the run makes it.
        return m_inner.WriteAttributes(file, current, wanted);
    }
    const RawAttributes after = platform::RawAttributesAfterWrite(*before, current, wanted);
    if (after == *before) {
        return m_inner.WriteAttributes(file, current, wanted);
    }
    JournalRecord record = AttributeRecord(file, *before, after);
    Append(record);  // before the write: a write the journal cannot hold is not made
    if (const std::error_code error = m_inner.WriteAttributes(file, current, wanted)) {
        NotMade(record.number, JournalRecord::Kind::kAttributes);
        return error;
    }
    if (m_inner.PendingContents() == 0) {
        m_mayBePutBack.clear();  // only files behind a waiting rewrite are ever put back
    }
    m_mayBePutBack[WrittenKey(file.folder, file.name)] =
        WrittenWord{record.number, *before, after, current, wanted};
    return {};
}

std::string JournalEffects::WrittenKey(const Folder& folder, std::string_view name) {
    std::string key = std::to_string(folder.Device()) + ':' + std::to_string(folder.Inode()) + '/';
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

void JournalEffects::Rename(const FileRef& file, const std::string& newName,
                            const std::string& newPath) {
    m_lastRead = {};
    const Result<EntryStatus> status = IdentityOf(file);
    if (!status) {
        throw IoError(status.error(), file.path);
    }
    JournalRecord record;
    record.kind = JournalRecord::Kind::kRename;
    record.folder = RecordFolder(file);
    record.name = std::string(file.name);
    record.newName = newName;
    record.before = *status;
    Append(record);  // before the rename: undo checks whether it was made
    try {
        m_inner.Rename(file, newName, newPath);
    } catch (const RunError&) {
        NotMade(record.number, JournalRecord::Kind::kRename);  // not one to undo
        throw;
    }
}

Failure JournalEffects::RunFinished() noexcept {
    Failure failure = m_inner.RunFinished();
    try {
        // A journal without it is of a run that was stopped, or left new contents behind
        // that it could not remove: the next start recovers them.
        m_file->Append(FormatSummary(m_made));
        if (NothingLeftBehind()) {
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

bool JournalEffects::NothingLeftBehind() const {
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
    m_file->Sync();
}

void JournalEffects::GroupDropped(const std::vector<Ticket>& tickets) noexcept {
    for (const Ticket ticket : tickets) {
        m_folderByTicket.erase(ticket);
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
        } catch (const RunError&) {
            // The journal cannot be written; the run has ended on an error already, and
            // undo finds this rewrite's file unchanged since the run.
        }
        if (!kept.linkName.empty() && kept.own.IsOpen()) {
            m_droppedRewrites.push_back(std::move(kept));
        }
    }
}

void JournalEffects::KeepOne(const PendingRewrite& rewrite) {
    const Result<EntryStatus> original = rewrite.OriginalStatus();
    const Result<EntryStatus> copy = rewrite.CopyStatus();
    if (!original || !copy) {
        throw IoError(!original ? original.error() : copy.error(), rewrite.Path());
    }
    // Its original keeps the word written so far; putting the word back later is a change
    // of the new file, to be undone as one.
    m_mayBePutBack.erase(WrittenKey(rewrite.OwnFolder(), rewrite.TargetName()));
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
}

}  // namespace quendal
