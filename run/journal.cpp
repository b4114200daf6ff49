#include "run/journal.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "files/errors.h"

namespace quendal {

using platform::EntryStatus;
using platform::Errc;
using platform::File;
using platform::Folder;
using platform::RawAttributes;
using platform::Result;

namespace {

constexpr const char* kHeaderTag = "quendal-journal";
constexpr const char* kJournalSuffix = ".journal";

// ---- Fields ----

std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const std::size_t space = line.find(' ');
        fields.push_back(line.substr(0, space));
        if (space == std::string_view::npos) {
            break;
        }
        line.remove_prefix(space + 1);
    }
    return fields;
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view field, int base = 10) {
    Number value{};
    const auto [end, error] =
        std::from_chars(field.data(), field.data() + field.size(), value, base);
    if (error != std::errc() || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return value;
}

std::string Octal(std::uint32_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode));
    return text;
}

// A stored word: "-" for none, else "=" and its escaped bytes.
std::string FormatStored(const RawAttributes& raw) {
    return raw.hasStored ? "=" + EscapeField(raw.stored) : "-";
}

// A mode: octal, or "-" when it was not read (the run left it alone).
std::string FormatMode(const RawAttributes& raw) {
    return raw.modeKnown ? Octal(raw.mode) : "-";
}

bool ParseRaw(std::string_view mode, std::string_view stored, RawAttributes& raw) {
    raw.modeKnown = mode != "-";
    if (raw.modeKnown) {
        const auto parsedMode = ParseNumber<std::uint32_t>(mode, 8);
        if (!parsedMode) {
            return false;
        }
        raw.mode = *parsedMode;
    }
    if (stored == "-") {
        raw.hasStored = false;
        return true;
    }
    if (stored.empty() || stored[0] != '=') {
        return false;
    }
    const auto bytes = UnescapeField(stored.substr(1));
    if (!bytes) {
        return false;
    }
    raw.hasStored = true;
    raw.stored = *bytes;
    return true;
}

std::string FormatVersion(const EntryStatus& status) {
    return std::to_string(status.inode) + ' ' + std::to_string(status.size) + ' ' +
           std::to_string(status.modifiedNs);
}

bool ParseVersion(const std::vector<std::string_view>& fields, std::size_t at, std::uint64_t device,
                  EntryStatus& status) {
    const auto inode = ParseNumber<std::uint64_t>(fields[at]);
    const auto size = ParseNumber<std::int64_t>(fields[at + 1]);
    const auto modified = ParseNumber<std::int64_t>(fields[at + 2]);
    if (!inode || !size || !modified) {
        return false;
    }
    status.device = device;
    status.inode = *inode;
    status.size = *size;
    status.modifiedNs = *modified;
    return true;
}

const char* KeptName(JournalRecord::Kept kept) {
    switch (kept) {
        case JournalRecord::Kept::kLink:
            return "link";
        case JournalRecord::Kept::kCopy:
            return "copy";
        case JournalRecord::Kept::kNone:
            break;
    }
    return "none";
}

std::optional<JournalRecord::Kept> ParseKept(std::string_view text) {
    if (text == "link") {
        return JournalRecord::Kept::kLink;
    }
    if (text == "copy") {
        return JournalRecord::Kept::kCopy;
    }
    if (text == "none") {
        return JournalRecord::Kept::kNone;
    }
    return std::nullopt;
}

// Unescapes fields[from..] into `out`, in order; false when one does not unescape.
bool Texts(const std::vector<std::string_view>& fields, std::size_t from,
           std::initializer_list<std::string*> out) {
    std::size_t at = from;
    for (std::string* text : out) {
        const auto value = UnescapeField(fields[at++]);
        if (!value) {
            return false;
        }
        *text = *value;
    }
    return true;
}

std::optional<JournalRecord> ParseRecord(const std::vector<std::string_view>& fields) {
    JournalRecord record;
    const auto number = ParseNumber<std::size_t>(fields.size() > 1 ? fields[1] : "");
    if (!number) {
        return std::nullopt;
    }
    record.number = *number;
    const std::string_view kind = fields[0];
    if (kind == "R" && fields.size() == 7) {
        record.kind = JournalRecord::Kind::kRename;
        const auto device = ParseNumber<std::uint64_t>(fields[5]);
        const auto inode = ParseNumber<std::uint64_t>(fields[6]);
        if (!device || !inode ||
            !Texts(fields, 2, {&record.folder, &record.name, &record.newName})) {
            return std::nullopt;
        }
        record.before.device = *device;
        record.before.inode = *inode;
        return record;
    }
    if (kind == "A" && fields.size() == 9) {
        record.kind = JournalRecord::Kind::kAttributes;
        record.link = fields[4] == "1";
        if (!Texts(fields, 2, {&record.folder, &record.name}) ||
            !ParseRaw(fields[5], fields[6], record.attributesBefore) ||
            !ParseRaw(fields[7], fields[8], record.attributesAfter)) {
            return std::nullopt;
        }
        return record;
    }
    if (kind == "C" && fields.size() == 14) {
        record.kind = JournalRecord::Kind::kContents;
        const auto kept = ParseKept(fields[4]);
        const auto device = ParseNumber<std::uint64_t>(fields[7]);
        if (!kept || !device || !Texts(fields, 2, {&record.folder, &record.name}) ||
            !Texts(fields, 5, {&record.keepFolder, &record.keepName}) ||
            !ParseVersion(fields, 8, *device, record.before) ||
            !ParseVersion(fields, 11, *device, record.after)) {
            return std::nullopt;
        }
        record.kept = *kept;
        return record;
    }
    return std::nullopt;
}

// Reads the file at `path`, up to its end or to the first line end past `limit` bytes;
// nullopt when it cannot be read.
std::optional<std::string> ReadText(const std::string& path, std::size_t limit) {
    Result<File> file = File::OpenForReading(path);
    if (!file) {
        return std::nullopt;
    }
    std::string text;
    char block[65536];
    for (;;) {
        const Result<std::int64_t> got =
            file->ReadAt(block, sizeof block, static_cast<std::int64_t>(text.size()));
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

std::string FolderOfPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOfPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder part of a run's file path (`path` ends with `name`), without its last '/'
// unless it is the root.
std::string FolderPart(const std::string& path, std::string_view name) {
    std::string folder = path.substr(0, path.size() - name.size());
    if (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder.empty() ? "." : folder;
}

// The folder a record names for `file`.
std::string RecordFolder(const FileRef& file) {
    return file.folderPath != nullptr ? *file.folderPath : FolderPart(file.path, file.name);
}

// The record of an attribute write to `file`, from `before` to `after`.
JournalRecord AttributeRecord(const FileRef& file, const RawAttributes& before,
                              const RawAttributes& after) {
    JournalRecord record;
    record.kind = JournalRecord::Kind::kAttributes;
    record.folder = RecordFolder(file);
    record.name = std::string(file.name);
    record.link = file.link;
    record.attributesBefore = before;
    record.attributesAfter = after;
    return record;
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

}  // namespace

// ---- Escaping ----

std::string EscapeField(std::string_view text) {
    if (text.empty()) {
        return "%";
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string field;
    field.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > ' ' && byte < 0x7F && byte != '%') {
            field += c;
        } else {
            field += '%';
            field += kHex[byte >> 4];
            field += kHex[byte & 0xF];
        }
    }
    return field;
}

std::optional<std::string> UnescapeField(std::string_view field) {
    if (field == "%") {
        return std::string();
    }
    if (field.empty()) {
        return std::nullopt;
    }
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            text += field[i];
            continue;
        }
        if (i + 2 >= field.size()) {
            return std::nullopt;
        }
        const auto byte = ParseNumber<unsigned>(field.substr(i + 1, 2), 16);
        if (!byte) {
            return std::nullopt;
        }
        text += static_cast<char>(*byte);
        i += 2;
    }
    return text;
}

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

// ---- Reading ----

bool RunJournal::RecordUndone(std::size_t number) const {
    return std::find(undoneRecords.begin(), undoneRecords.end(), number) != undoneRecords.end();
}

std::string FormatRecord(const JournalRecord& record) {
    std::string line;
    const std::string number = std::to_string(record.number);
    switch (record.kind) {
        case JournalRecord::Kind::kRename:
            line = "R " + number + ' ' + EscapeField(record.folder) + ' ' +
                   EscapeField(record.name) + ' ' + EscapeField(record.newName) + ' ' +
                   std::to_string(record.before.device) + ' ' + std::to_string(record.before.inode);
            break;
        case JournalRecord::Kind::kAttributes:
            line = "A " + number + ' ' + EscapeField(record.folder) + ' ' +
                   EscapeField(record.name) + ' ' + (record.link ? "1" : "0") + ' ' +
                   FormatMode(record.attributesBefore) + ' ' +
                   FormatStored(record.attributesBefore) + ' ' +
                   FormatMode(record.attributesAfter) + ' ' + FormatStored(record.attributesAfter);
            break;
        case JournalRecord::Kind::kContents:
            line = "C " + number + ' ' + EscapeField(record.folder) + ' ' +
                   EscapeField(record.name) + ' ' + KeptName(record.kept) + ' ' +
                   EscapeField(record.keepFolder) + ' ' + EscapeField(record.keepName) + ' ' +
                   std::to_string(record.before.device) + ' ' + FormatVersion(record.before) + ' ' +
                   FormatVersion(record.after);
            break;
    }
    return line + '\n';
}

std::optional<RunJournal> ParseJournal(std::string_view text, bool whole) {
    RunJournal journal;
    std::vector<std::size_t> notMade;
    bool header = false;
    while (!text.empty() && (whole || !header)) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            break;  // a torn last line
        }
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        while (!line.empty() && line.front() == '\0') {
            line.remove_prefix(1);
        }
        const std::vector<std::string_view> fields = SplitFields(line);
        if (!header) {
            if (fields.size() != 6 || fields[0] != kHeaderTag || fields[1] != "1") {
                return std::nullopt;
            }
            const auto id = UnescapeField(fields[2]);
            const auto sequence = ParseNumber<std::uint64_t>(fields[3]);
            const auto time = ParseNumber<std::int64_t>(fields[4]);
            const auto start = UnescapeField(fields[5]);
            if (!id || !sequence || !time || !start) {
                return std::nullopt;
            }
            journal.id = *id;
            journal.sequence = *sequence;
            journal.time = *time;
            journal.startFolder = *start;
            header = true;
            continue;
        }
        if (fields.size() == 1 && fields[0] == "D") {
            journal.undone = true;
        } else if (fields.size() == 2 && fields[0] == "U") {
            if (const auto number = ParseNumber<std::size_t>(fields[1])) {
                journal.undoneRecords.push_back(*number);
            }
        } else if (fields.size() == 2 && fields[0] == "X") {
            if (const auto number = ParseNumber<std::size_t>(fields[1])) {
                notMade.push_back(*number);
            }
        } else if (!fields.empty()) {
            if (std::optional<JournalRecord> record = ParseRecord(fields)) {
                journal.records.push_back(std::move(*record));
            }
        }
    }
    if (!header) {
        return std::nullopt;
    }
    std::erase_if(journal.records, [&notMade](const JournalRecord& record) {
        return std::find(notMade.begin(), notMade.end(), record.number) != notMade.end();
    });
    return journal;
}

std::optional<RunJournal> ReadRun(const std::string& runsFolder, const std::string& id,
                                  bool whole) {
    if (id.empty() || id.find('/') != std::string::npos) {
        return std::nullopt;
    }
    const std::optional<std::string> text =
        ReadText(runsFolder + "/" + id + kJournalSuffix, whole ? SIZE_MAX : 1);
    if (!text) {
        return std::nullopt;
    }
    std::optional<RunJournal> journal = ParseJournal(*text, whole);
    if (journal && journal->id != id) {
        return std::nullopt;
    }
    return journal;
}

namespace {

// The run `id` with its header and its rewrites only, which name the kept originals: what
// removing it needs, without the cost of its other records.
std::optional<RunJournal> ReadRewrites(const std::string& runsFolder, const std::string& id) {
    if (id.empty() || id.find('/') != std::string::npos) {
        return std::nullopt;
    }
    const std::optional<std::string> text =
        ReadText(runsFolder + "/" + id + kJournalSuffix, SIZE_MAX);
    if (!text) {
        return std::nullopt;
    }
    std::string kept;
    std::string_view rest = *text;
    for (bool first = true; !rest.empty(); first = false) {
        const std::size_t end = std::min(rest.find('\n'), rest.size() - 1) + 1;
        const std::string_view line = rest.substr(0, end);
        const std::size_t start = std::min(line.find_first_not_of('\0'), line.size());
        if (first || line.substr(start, 2) == "C ") {
            kept.append(line);
        }
        rest.remove_prefix(end);
    }
    std::optional<RunJournal> journal = ParseJournal(kept, true);
    if (journal && journal->id != id) {
        return std::nullopt;
    }
    return journal;
}

}  // namespace

std::vector<RunJournal> ListRuns(const std::string& runsFolder, bool whole) {
    std::vector<RunJournal> runs;
    Result<Folder> folder = Folder::Open(runsFolder);
    if (!folder) {
        return runs;
    }
    const Result<std::vector<platform::DirEntry>> entries = folder->List(
        std::string("*") + kJournalSuffix, platform::kAttrHidden | platform::kAttrSystem);
    if (!entries) {
        return runs;
    }
    const std::size_t suffix = std::string_view(kJournalSuffix).size();
    for (const platform::DirEntry& entry : *entries) {
        if (entry.name.size() <= suffix ||
            entry.name.compare(entry.name.size() - suffix, suffix, kJournalSuffix) != 0) {
            continue;
        }
        if (std::optional<RunJournal> run =
                ReadRun(runsFolder, entry.name.substr(0, entry.name.size() - suffix), whole)) {
            runs.push_back(std::move(*run));
        }
    }
    std::sort(runs.begin(), runs.end(), [](const RunJournal& a, const RunJournal& b) {
        return a.sequence != b.sequence ? a.sequence < b.sequence : a.time < b.time;
    });
    return runs;
}

void RemoveRun(const std::string& runsFolder, const RunJournal& run) {
    // Removal is best effort throughout: what stays behind is a stray file, never a lost one.
    std::vector<std::string> keepFolders;
    for (const JournalRecord& record : run.records) {
        if (record.kind != JournalRecord::Kind::kContents ||
            record.kept == JournalRecord::Kept::kNone) {
            continue;
        }
        if (Result<Folder> keep = Folder::Open(record.keepFolder)) {
            platform::IgnoreFailure(platform::DeleteEntry(*keep, record.keepName));
        }
        if (std::find(keepFolders.begin(), keepFolders.end(), record.keepFolder) ==
            keepFolders.end()) {
            keepFolders.push_back(record.keepFolder);
        }
    }
    for (const std::string& keepFolder : keepFolders) {
        if (Result<Folder> parent = Folder::Open(FolderOfPath(keepFolder))) {
            platform::IgnoreFailure(parent->RemoveSubfolder(NameOfPath(keepFolder)));
        }
    }
    if (Result<Folder> runs = Folder::Open(runsFolder)) {
        platform::IgnoreFailure(platform::DeleteEntry(*runs, run.id + kJournalSuffix));
    }
}

bool RunLocked(const std::string& runsFolder, const std::string& id) {
    const Result<Folder> folder = Folder::Open(runsFolder);
    return folder && platform::IsLocked(*folder, id + kJournalSuffix);
}

// ---- JournalFile ----

JournalFile::JournalFile(const std::string& runsFolder, const std::string& id, bool durable)
    : m_path(runsFolder + "/" + id + kJournalSuffix), m_durable(durable) {
    Result<Folder> folder = Folder::Open(runsFolder);
    if (!folder) {
        throw JournalWriteError("Cannot write the journal " + m_path, m_path, folder.error());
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

void JournalFile::Append(const std::string& line) {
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

// ---- JournalEffects ----

JournalEffects::JournalEffects(Effects& inner, const std::string& runsFolder,
                               const std::string& startFolder, bool durable)
    : ForwardingEffects(inner), m_runsFolder(runsFolder) {
    if (runsFolder.empty()) {
        throw JournalWriteError(
            "Cannot write the journal: no state folder (set HOME or XDG_STATE_HOME)", "");
    }
    if (const std::error_code error = platform::MakeFolders(runsFolder)) {
        throw JournalWriteError("Cannot write the journal in " + runsFolder, runsFolder, error);
    }
    std::vector<RunJournal> runs = ListRuns(runsFolder, false);
    const std::uint64_t sequence = runs.empty() ? 1 : runs.back().sequence + 1;
    // The oldest runs beyond those kept go, but never one that is still at work or being
    // undone (its lock is held): it stays, beside the runs kept.
    std::erase_if(runs,
                  [&runsFolder](const RunJournal& run) { return RunLocked(runsFolder, run.id); });
    while (runs.size() >= kKeptRuns) {
        if (const std::optional<RunJournal> oldest = ReadRewrites(runsFolder, runs.front().id)) {
            RemoveRun(runsFolder, *oldest);
        }
        runs.erase(runs.begin());
    }
    Result<Folder> folder = Folder::Open(runsFolder);
    if (!folder) {
        throw JournalWriteError("Cannot write the journal in " + runsFolder, runsFolder,
                                folder.error());
    }
    m_homeDevice = folder->Device();
    m_id = NewRunId(*folder);
    m_file = std::make_unique<JournalFile>(runsFolder, m_id, durable);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    m_file->Append(std::string(kHeaderTag) + " 1 " + EscapeField(m_id) + ' ' +
                   std::to_string(sequence) + ' ' + std::to_string(seconds) + ' ' +
                   EscapeField(startFolder) + '\n');
    m_file->Sync();
}

JournalEffects::~JournalEffects() {
    if (m_changes == 0) {
        // A run that changed nothing has nothing to undo: it takes no place among the runs.
        m_file.reset();
        m_keepPlaces.clear();
        RunJournal empty;
        empty.id = m_id;
        RemoveRun(m_runsFolder, empty);
    }
}

void JournalEffects::Append(JournalRecord& record) {
    record.number = m_next++;
    m_file->Append(FormatRecord(record));
    ++m_changes;
}

void JournalEffects::NotMade(std::size_t number) {
    m_file->Append("X " + std::to_string(number) + '\n');
    --m_changes;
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
    return m_inner.ReplaceContents(file, plan, gate);
}

void JournalEffects::FlushPendingContents() {
    m_lastRead = {};
    m_inner.FlushPendingContents();
}

bool JournalEffects::CommitPendingContent(Ticket ticket) {
    m_lastRead = {};
    const bool committed = m_inner.CommitPendingContent(ticket);
    m_keptByTicket.erase(ticket);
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
        NotMade(record.number);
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
    NotMade(word.number);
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
        NotMade(record.number);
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
        NotMade(record.number);  // a rename that failed is not one to undo
        throw;
    }
}

Failure JournalEffects::RunFinished() noexcept {
    Failure failure = m_inner.RunFinished();
    try {
        m_file->Sync();
    } catch (const RunError&) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    return failure;
}

void JournalEffects::KeepGroup(const std::vector<PendingRewrite>& rewrites) {
    for (const PendingRewrite& rewrite : rewrites) {
        KeepOne(rewrite);
    }
    m_file->Sync();
}

void JournalEffects::GroupDropped(const std::vector<Ticket>& tickets) noexcept {
    for (const Ticket ticket : tickets) {
        const auto found = m_keptByTicket.find(ticket);
        if (found == m_keptByTicket.end()) {
            continue;
        }
        const KeptRewrite kept = found->second;
        m_keptByTicket.erase(found);
        if (kept.folder != nullptr) {
            // The original stays in its place: its second name is not needed. Failing to
            // remove it leaves a stray name of an unchanged file, never a lost one.
            platform::IgnoreFailure(platform::DeleteEntry(*kept.folder, kept.name));
        }
        try {
            NotMade(kept.number);
        } catch (const RunError&) {
            // The journal cannot be written; the run has ended on an error already, and
            // undo finds this rewrite's file unchanged since the run.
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
    record.folder = rewrite.OwnFolder().Path();
    record.name = rewrite.TargetName();
    record.before = *original;
    record.after = *copy;
    const std::string keepName = std::to_string(++m_kept);
    std::string keepPath;
    const Folder* keptIn = nullptr;
    if (const Folder* keep = KeepFolderFor(rewrite.OwnFolder(), keepPath)) {
        if (!rewrite.KeepOriginal(*keep, keepName)) {
            record.kept = JournalRecord::Kept::kLink;
            keptIn = keep;
        }
    }
    if (record.kept == JournalRecord::Kept::kNone && original->size <= kCopyLimit) {
        if (const Folder* home = HomeKeepFolder(keepPath)) {
            if (!rewrite.CopyOriginal(*home, keepName)) {
                record.kept = JournalRecord::Kept::kCopy;
                keptIn = home;
            }
        }
    }
    if (record.kept != JournalRecord::Kept::kNone) {
        record.keepFolder = keepPath;
        record.keepName = keepName;
    }
    Append(record);
    m_keptByTicket[rewrite.GetTicket()] = KeptRewrite{record.number, keptIn, keepName};
}

const Folder* JournalEffects::HomeKeepFolder(std::string& path) {
    KeepPlace& place = m_keepPlaces[m_homeDevice];
    if (!place.folder) {
        Result<Folder> runs = Folder::Open(m_runsFolder);
        Result<Folder> keep = runs ? runs->MakeSubfolder(m_id + ".keep", 0700) : runs.error();
        if (!keep) {
            return nullptr;
        }
        place.folder = std::move(*keep);
        place.path = m_runsFolder + "/" + m_id + ".keep";
    }
    path = place.path;
    return &*place.folder;
}

const Folder* JournalEffects::KeepFolderFor(const Folder& folder, std::string& path) {
    const std::uint64_t device = folder.Device();
    if (device == m_homeDevice) {
        return HomeKeepFolder(path);
    }
    auto found = m_keepPlaces.find(device);
    if (found == m_keepPlaces.end()) {
        KeepPlace place;
        const std::string top = platform::FileSystemTop(folder.Path());
        const std::string trash = ".quendal-" + std::to_string(platform::UserId());
        Result<Folder> topFolder =
            top.empty() ? Result<Folder>(Errc::kPathNotFound) : Folder::Open(top);
        Result<Folder> own = topFolder ? topFolder->MakeSubfolder(trash, 0700) : topFolder.error();
        // Only a folder of our own, on this very file system, is trusted with originals.
        const Result<EntryStatus> ownStatus =
            own ? topFolder->Status(trash, false) : Result<EntryStatus>(own.error());
        if (own && ownStatus && ownStatus->owner == platform::UserId() && own->Device() == device) {
            Result<Folder> keep = own->MakeSubfolder(m_id, 0700);
            if (keep) {
                place.folder = std::move(*keep);
                place.path = (top == "/" ? "" : top) + "/" + trash + "/" + m_id;
            }
        }
        found = m_keepPlaces.emplace(device, std::move(place)).first;
    }
    if (!found->second.folder) {
        return nullptr;
    }
    path = found->second.path;
    return &*found->second.folder;
}

// ---- KeepForecast ----

KeepForecast::KeepForecast(std::string runsFolder) : m_runsFolder(std::move(runsFolder)) {}

bool KeepForecast::CanUndo(const Folder& folder, std::int64_t size) {
    return size <= kCopyLimit || KeepsOn(folder);
}

bool KeepForecast::KeepsOn(const Folder& folder) {
    if (!m_homeDevice) {
        // The runs folder, or the nearest folder above it that exists yet.
        for (std::string path = m_runsFolder; !path.empty();) {
            const Result<Folder> home = Folder::Open(path);
            if (home) {
                m_homeDevice = home->Device();
                break;
            }
            const std::string parent = platform::SplitPath(path).first;
            path = parent == path ? std::string() : parent;
        }
    }
    const std::uint64_t device = folder.Device();
    if (m_homeDevice == device) {
        return true;
    }
    const auto known = m_keeps.find(device);
    if (known != m_keeps.end()) {
        return known->second;
    }
    const std::string top = platform::FileSystemTop(folder.Path());
    bool keeps = false;
    if (!top.empty()) {
        const std::string trash = ".quendal-" + std::to_string(platform::UserId());
        const std::string ownPath = (top == "/" ? "" : top) + "/" + trash;
        const Result<Folder> topFolder = Folder::Open(top);
        const Result<EntryStatus> own =
            topFolder ? topFolder->Status(trash, false) : Result<EntryStatus>(topFolder.error());
        if (!own) {
            keeps = own.error() == Errc::kFileNotFound && platform::CanCreateIn(top);
        } else {
            // Only a folder of our own, on this very file system, as the run trusts.
            const Result<Folder> ownFolder = topFolder->OpenSubfolder(trash);
            keeps = ownFolder && own->owner == platform::UserId() && own->device == device &&
                    platform::CanCreateIn(ownPath);
        }
    }
    m_keeps.emplace(device, keeps);
    return keeps;
}

}  // namespace quendal
