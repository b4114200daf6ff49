/*
 * Writes the journal of a run as lines of space-separated fields and reads it back, in version 2
 * of the format or the older version 1. JournalParser takes text in pieces through Feed, checks
 * each finished line, passes records to a callback and gathers the rest until Finish hands over a
 * RunJournal. The header must come first, since its version, id and start folder decide how later
 * lines are read. A bad header ends the parse; a bad later line is reported as a problem and
 * skipped. ParseJournal joins these steps for text in memory, and ParseJournalEnd reads the
 * summary from the tail alone.
 */
#include "run/journal_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <initializer_list>

namespace quendal {

using platform::EntryStatus;
using platform::RawAttributes;

namespace {

// FormatHeader writes this and ParseHeader demands it, so a change here makes existing journals
// unreadable.
constexpr std::string_view kHeaderTag = "quendal-journal";
// The permission, set-id and sticky bits. Modes are written in octal: "644" reads as 0644, while
// "10000" goes above this limit and makes ParseRaw refuse the line.
constexpr std::uint32_t kModeBits = 07777;

// The fields of a line; a space at either end or two in a row make an empty field, which no
// field parses as.
std::vector<std::string_view> SplitFields(std::string_view line) {
    // The views point into the text behind `line`, which must outlive them. "R 1 a" gives three
    // fields and an empty line gives none, so a caller has to rule out an empty line before it
    // reads fields[0].
    std::vector<std::string_view> fields;
    if (line.empty()) {
        return fields;
    }
    while (true) {
        const std::size_t space = line.find(' ');
        fields.push_back(line.substr(0, space));
        if (space == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(space + 1);
    }
}

// The whole field must be one number. from_chars stops at the first byte it cannot use, so "12x"
// is caught by comparing `end` with the field's end, and a value too large for Number comes back
// as an error instead of wrapping. A minus sign parses when Number is signed and fails when it is
// not.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view field, int base = 10) {
    Number value{};
    if (field.empty() || field[0] == '+' || field[0] == ' ') {
        return std::nullopt;
    }
    const auto [end, error] =
        std::from_chars(field.data(), field.data() + field.size(), value, base);
    if (error != std::errc() || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return value;
}

// Reads the two fields AppendRaw writes. "-" means an unknown mode in the first and nothing stored
// in the second. A stored value has '=' in front, so an empty one ("=%") and one whose text is "-"
// ("=-") stay distinct from a missing one. On false, `raw` may be half filled, and the callers
// drop the record.
bool ParseRaw(std::string_view mode, std::string_view stored, RawAttributes& raw) {
    raw.modeKnown = mode != "-";
    if (raw.modeKnown) {
        const auto parsedMode = ParseNumber<std::uint32_t>(mode, 8);
        if (!parsedMode || *parsedMode > kModeBits) {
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

// Reads inode, size and modification time from fields[at] on; the caller must have checked the
// field count. The device is passed in because a rewrite's line holds it once for both states. The
// time may be negative, the size may not. On failure `status` is left as it was.
bool ParseVersion(const std::vector<std::string_view>& fields, std::size_t at, std::uint64_t device,
                  EntryStatus& status) {
    const auto inode = ParseNumber<std::uint64_t>(fields[at]);
    const auto size = ParseNumber<std::int64_t>(fields[at + 1]);
    const auto modified = ParseNumber<std::int64_t>(fields[at + 2]);
    if (!inode || !size || *size < 0 || !modified) {
        return false;
    }
    status.device = device;
    status.inode = *inode;
    status.size = *size;
    status.modifiedNs = *modified;
    return true;
}

// Both numbers are parsed before either is stored, so a failure leaves `status` unchanged.
bool ParseIdentity(std::string_view device, std::string_view inode, EntryStatus& status) {
    const auto parsedDevice = ParseNumber<std::uint64_t>(device);
    const auto parsedInode = ParseNumber<std::uint64_t>(inode);
    if (!parsedDevice || !parsedInode) {
        return false;
    }
    status.device = *parsedDevice;
    status.inode = *parsedInode;
    return true;
}

// These words must stay the ones ParseKept knows, or rewrite records would be refused when read
// back.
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
    // The index is not checked here: the caller must know that `fields` reaches far enough for all
    // of `out`. Strings ahead of a failing one have already been overwritten by then.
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

// The root itself counts. Otherwise what follows the first slash must pass as a relative folder:
// "/a/b" does, while "/a/", "//a" and "/a/../b" do not.
bool IsAbsoluteFolder(std::string_view path) {
    return path == "/" || (!path.empty() && path[0] == '/' && IsTreeRelativeFolder(path.substr(1)));
}

// What a line of version 1 says, in the terms of version 2.
struct Version1 {
    // Both values come from the header, so a Version1 can be made once that line has been read.
    std::string startFolder;
    std::string id;

    // An absolute folder inside the start folder, made relative.
    [[nodiscard]] std::optional<std::string> Relative(const std::string& folder) const {
        // The start folder itself becomes "", the form in which a record names the run's own
        // folder.
        if (folder == startFolder) {
            return std::string();
        }
        // The added slash makes the match end at a folder border: with the start "/a/b", "/a/b/c"
        // gives "c", but "/a/bc" lies outside. A start of "/" already ends in a slash. Parts such
        // as ".." are not looked for here; RuleBroken refuses them afterwards.
        const std::string top = startFolder == "/" ? startFolder : startFolder + '/';
        if (folder.size() <= top.size() || folder.compare(0, top.size(), top) != 0) {
            return std::nullopt;  // "<start>/" has an empty part
        }
        return folder.substr(top.size());
    }

    // "<runs>/<id>.keep" is the runs folder's, "<top>/.quendal-<uid>/<id>" a file system's.
    [[nodiscard]] std::optional<std::string> KeepTop(const std::string& keepFolder) const {
        // For the id "7", "/r/7.keep" gives "", the value that stands for the runs folder in
        // keepTop. Something must precede the matched ending, hence the strict size comparison.
        const std::string home = "/" + id + ".keep";
        if (keepFolder.size() > home.size() &&
            keepFolder.compare(keepFolder.size() - home.size(), home.size(), home) == 0) {
            return std::string();
        }
        // The user number is that of the present process, so a keep folder named for another
        // number fits neither form and gives nullopt. With user 1000 and id "7",
        // "/mnt/.quendal-1000/7" gives "/mnt".
        const std::string own = "/.quendal-" + std::to_string(platform::UserId()) + "/" + id;
        if (keepFolder.size() < own.size() ||
            keepFolder.compare(keepFolder.size() - own.size(), own.size(), own) != 0) {
            return std::nullopt;
        }
        const std::string top = keepFolder.substr(0, keepFolder.size() - own.size());
        // A keep folder right under the root leaves nothing in front of the ending. It has to
        // become "/", because "" already means the runs folder.
        return top.empty() ? std::string("/") : top;
    }
};

// A kept original's name: a number.
bool IsKeepName(std::string_view name) {
    // Nineteen decimal digits fit an unsigned 64-bit number whatever they are. Allowing digits
    // alone also keeps slashes and dots out of the name.
    return !name.empty() && name.size() <= 19 &&
           name.find_first_not_of("0123456789") == std::string_view::npos;
}

// Why a record breaks the rules, or "" when it keeps them.
std::string RuleBroken(const JournalRecord& record) {
    // Numbers start at 1. MarkNumber refuses 0 too, so no mark could name such a record.
    if (record.number == 0) {
        return "record number 0";
    }
    // Expects a folder that is already relative; CheckRecord converts those of version 1 first.
    if (!IsTreeRelativeFolder(record.folder)) {
        return "a folder outside the run's folder";
    }
    if (!IsEntryName(record.name) ||
        (record.kind == JournalRecord::Kind::kRename && !IsEntryName(record.newName))) {
        return "a name that is not one entry's";
    }
    if (record.kind != JournalRecord::Kind::kContents) {
        return {};
    }
    // Recovery removes the link name whether or not the original was kept.
    if (!record.linkName.empty() && !IsEntryName(record.linkName)) {
        return "a name that is not one entry's";
    }
    if (!record.keepTop.empty() && !IsAbsoluteFolder(record.keepTop)) {
        return "a keep place that is not the top of a file system";
    }
    const bool kept = record.kept != JournalRecord::Kept::kNone;
    // The two fields must agree: "copy" with the name "12" passes, "none" with "12" is refused,
    // and so is "copy" with an empty name.
    if (kept ? !IsKeepName(record.keepName) : !record.keepName.empty()) {
        return "a kept original's name that this program does not give";
    }
    return {};
}

// The line is "R", number, folder, name, new name, device, inode: seven fields in both versions,
// so `old` changes nothing here. The folder is stored as written, which in version 1 means
// absolute.
std::optional<JournalRecord> ParseRename(const std::vector<std::string_view>& fields,
                                         const Version1* old) {
    if (fields.size() != 7) {
        return std::nullopt;
    }
    JournalRecord record;
    record.kind = JournalRecord::Kind::kRename;
    if (!Texts(fields, 2, {&record.folder, &record.name, &record.newName}) ||
        !ParseIdentity(fields[5], fields[6], record.before)) {
        return std::nullopt;
    }
    (void)old;
    return record;
}

std::optional<JournalRecord> ParseAttributes(const std::vector<std::string_view>& fields,
                                             const Version1* old) {
    // Version 1 has no device and inode on this line, so its four state fields begin at 5 and it
    // has 9 fields; in version 2 they begin at 7 and it has 11.
    const std::size_t states = old != nullptr ? 5 : 7;
    if (fields.size() != states + 4 || (fields[4] != "0" && fields[4] != "1")) {
        return std::nullopt;
    }
    JournalRecord record;
    record.kind = JournalRecord::Kind::kAttributes;
    record.link = fields[4] == "1";
    if (!Texts(fields, 2, {&record.folder, &record.name}) ||
        (old == nullptr && !ParseIdentity(fields[5], fields[6], record.before)) ||
        !ParseRaw(fields[states], fields[states + 1], record.attributesBefore) ||
        !ParseRaw(fields[states + 2], fields[states + 3], record.attributesAfter)) {
        return std::nullopt;
    }
    return record;
}

std::optional<JournalRecord> ParseContents(const std::vector<std::string_view>& fields,
                                           const Version1* old) {
    // Version 2 has 15 fields: "C", number, folder, name, kept word, keep top, keep name, link
    // name, device, then inode, size and time before and again after. Version 1 has 14, without
    // the link name, and its field 5 is the full path of the keep folder.
    const std::size_t at = old != nullptr ? 7 : 8;  // the device
    if (fields.size() != at + 7) {
        return std::nullopt;
    }
    JournalRecord record;
    record.kind = JournalRecord::Kind::kContents;
    const auto kept = ParseKept(fields[4]);
    const auto device = ParseNumber<std::uint64_t>(fields[at]);
    // The count was checked above, so these reads stay inside `fields`. The keep name is field 6
    // in both versions, and the one device goes into both states.
    if (!kept || !device || !Texts(fields, 2, {&record.folder, &record.name}) ||
        !Texts(fields, 6, {&record.keepName}) ||
        !ParseVersion(fields, at + 1, *device, record.before) ||
        !ParseVersion(fields, at + 4, *device, record.after)) {
        return std::nullopt;
    }
    record.kept = *kept;
    if (old != nullptr) {
        // The field must unescape even when nothing was kept, although its value then goes unused.
        const auto keepFolder = UnescapeField(fields[5]);
        if (!keepFolder) {
            return std::nullopt;
        }
        if (record.kept != JournalRecord::Kept::kNone) {
            const std::optional<std::string> top = old->KeepTop(*keepFolder);
            if (!top) {
                record.keepTop = "?";  // breaks the rules: told as such
            } else {
                record.keepTop = *top;
            }
        }
        return record;
    }
    // The raw field is compared first, because "~" is also valid escaped text and would otherwise
    // be taken for a folder.
    if (fields[5] != "~" && (!Texts(fields, 5, {&record.keepTop}) || record.keepTop.empty())) {
        return std::nullopt;  // the runs folder is "~" only
    }
    if (fields[7] != "-" && !Texts(fields, 7, {&record.linkName})) {
        return std::nullopt;
    }
    return record;
}

std::optional<JournalRecord> ParseRecord(const std::vector<std::string_view>& fields,
                                         const Version1* old) {
    // A line of one letter, such as "R", has no fields[1]; the empty view put in its place does
    // not parse. The full field count is left to the parser of each kind.
    const auto number = ParseNumber<std::size_t>(fields.size() > 1 ? fields[1] : "");
    if (!number) {
        return std::nullopt;
    }
    // Stays empty for an unknown letter, so such a line is refused in the same way as a malformed
    // record.
    std::optional<JournalRecord> record;
    if (fields[0] == "R") {
        record = ParseRename(fields, old);
    } else if (fields[0] == "A") {
        record = ParseAttributes(fields, old);
    } else if (fields[0] == "C") {
        record = ParseContents(fields, old);
    }
    if (record) {
        record->number = *number;
    }
    return record;
}

// The fields are tag, version, id, sequence, time and start folder, and in version 2 also the
// start folder's device and inode: 6 or 8 in all. `journal` is written after the checks have
// passed, so a refused header leaves it unchanged.
bool ParseHeader(const std::vector<std::string_view>& fields, RunJournal& journal, int& version) {
    if (fields.empty() || fields[0] != kHeaderTag || fields.size() < 2) {
        return false;
    }
    version = fields[1] == "1" ? 1 : fields[1] == "2" ? 2 : 0;
    if ((version == 1 && fields.size() != 6) || (version == 2 && fields.size() != 8) ||
        version == 0) {
        return false;
    }
    const auto id = UnescapeField(fields[2]);
    const auto sequence = ParseNumber<std::uint64_t>(fields[3]);
    const auto time = ParseNumber<std::int64_t>(fields[4]);
    const auto start = UnescapeField(fields[5]);
    // The id must be a single entry's name, since KeepTop builds folder names from it.
    if (!id || !IsEntryName(*id) || !sequence || !time || !start || !IsAbsoluteFolder(*start)) {
        return false;
    }
    if (version == 2) {
        EntryStatus identity;
        if (!ParseIdentity(fields[6], fields[7], identity)) {
            return false;
        }
        journal.startDevice = identity.device;
        journal.startInode = identity.inode;
    }
    journal.id = *id;
    journal.sequence = *sequence;
    journal.time = *time;
    journal.startFolder = *start;
    return true;
}

std::optional<JournalSummary> ParseSummary(const std::vector<std::string_view>& fields) {
    if (fields.size() != 5 || fields[0] != "S") {
        return std::nullopt;
    }
    JournalSummary summary;
    // This order is the order of the fields on the line and must match FormatSummary; swapping two
    // would exchange their counts without any error.
    std::size_t* const counts[] = {&summary.renamed, &summary.rewritten, &summary.attributeWords,
                                   &summary.notUndoable};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto count = ParseNumber<std::size_t>(fields[i + 1]);
        if (!count) {
            return std::nullopt;
        }
        *counts[i] = *count;
    }
    return summary;
}

// A mark that names a record: "X n", "U n", "K n ctime".
std::optional<std::size_t> MarkNumber(const std::vector<std::string_view>& fields,
                                      std::size_t size) {
    // The count must be exact, so "U 3 4" is refused. Whether a record with that number exists is
    // not asked here.
    if (fields.size() != size) {
        return std::nullopt;
    }
    const auto number = ParseNumber<std::size_t>(fields[1]);
    if (!number || *number == 0) {
        return std::nullopt;
    }
    return number;
}

// A record of version 1 with its folder made relative; false when it lies outside.
bool FromVersion1(const Version1& old, JournalRecord& record) {
    std::optional<std::string> relative = old.Relative(record.folder);
    if (!relative) {
        return false;
    }
    record.folder = std::move(*relative);
    return true;
}

// A record line parsed and checked, or why it is not used.
struct CheckedRecord {
    // CheckRecord fills one or the other: `problem` is empty when there is a record and gives the
    // reason when there is none.
    std::optional<JournalRecord> record;
    std::string problem;
};

CheckedRecord CheckRecord(const std::vector<std::string_view>& fields, const Version1* old) {
    std::optional<JournalRecord> record = ParseRecord(fields, old);
    if (!record) {
        return {std::nullopt, "not a record this program writes"};
    }
    // This has to come before RuleBroken, which refuses an absolute folder: "/a" has an empty
    // first part.
    if (old != nullptr && !FromVersion1(*old, *record)) {
        return {std::nullopt, "a folder outside the run's folder"};
    }
    if (std::string broken = RuleBroken(*record); !broken.empty()) {
        return {std::nullopt, std::move(broken)};
    }
    return {std::move(record), {}};
}

// True for the bytes EscapeField writes as "%XX": blanks, controls, '%' and 0x7F up.
constexpr bool IsEscaped(unsigned char byte) {
    // Space, newline and NUL are among these bytes, so escaped text cannot hold a field separator,
    // a line end or reserved space. Bytes from 0x80 up are escaped as well: a UTF-8 "é" becomes
    // "%C3%A9".
    return byte <= ' ' || byte >= 0x7F || byte == '%';
}

// IsEscaped of every byte, looked up: a run escapes two or three names a file.
constexpr std::array<bool, 256> kEscapedBytes = [] {
    // Filled at compile time from IsEscaped itself, which UnescapeField also asks, so writing and
    // reading agree on which bytes need an escape.
    std::array<bool, 256> escaped{};
    for (std::size_t byte = 0; byte < escaped.size(); ++byte) {
        escaped[byte] = IsEscaped(static_cast<unsigned char>(byte));
    }
    return escaped;
}();

// The value of an upper-case hexadecimal digit, or -1.
int HexDigit(char c) {
    // Lower-case digits give -1, because AppendEscaped writes upper-case ones and each byte is to
    // have a single spelling.
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

}  // namespace

// ---- Escaping ----

std::string EscapeField(std::string_view text) {
    std::string field;
    field.reserve(text.size());
    AppendEscaped(field, text);
    return field;
}

// Empty text becomes a lone "%", as an empty field would not parse. This cannot be confused with a
// real percent sign, which is written "%25".
void AppendEscaped(std::string& out, std::string_view text) {
    if (text.empty()) {
        out += '%';
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    while (!text.empty()) {
        // Most names need no escape: their bytes go in runs.
        std::size_t plain = 0;
        // The cast matters where char is signed: a byte such as 0xC3 would otherwise become a
        // negative number and index outside the table.
        while (plain < text.size() && !kEscapedBytes[static_cast<unsigned char>(text[plain])]) {
            ++plain;
        }
        out.append(text.data(), plain);
        if (plain == text.size()) {
            return;
        }
        const auto byte = static_cast<unsigned char>(text[plain]);
        // The high four bits give the first digit and the low four the second: a space, 0x20,
        // becomes "%20". The array has no terminator, so its size is exactly the three bytes to
        // append.
        const char escaped[] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
        out.append(escaped, sizeof escaped);
        text.remove_prefix(plain + 1);
    }
}

// Drops the NUL bytes at the front of a line. If there is nothing else, the search returns npos
// and min() turns that into the size, giving an empty view where substr(npos) would throw.
std::string_view WithoutReservedSpace(std::string_view line) {
    return line.substr(std::min(line.find_first_not_of('\0'), line.size()));
}

// Accepts just the spelling AppendEscaped produces, so two different fields cannot mean the same
// text. "a%20b" gives "a b"; "%41" is refused because 'A' needs no escape, and "%7f" because its
// digit is lower-case.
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
            if (IsEscaped(static_cast<unsigned char>(field[i]))) {
                return std::nullopt;  // EscapeField never leaves such a byte bare
            }
            text += field[i];
            continue;
        }
        // Both digits must lie inside the field, so a cut escape such as "a%2" gives -1 and is
        // refused.
        const int high = i + 2 < field.size() ? HexDigit(field[i + 1]) : -1;
        const int low = i + 2 < field.size() ? HexDigit(field[i + 2]) : -1;
        if (high < 0 || low < 0 || !IsEscaped(static_cast<unsigned char>(high * 16 + low))) {
            return std::nullopt;  // EscapeField writes a byte one way only
        }
        text += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return text;
}

// Goes by the text alone and does not look at the disk. "" is the tree's own top; "a/b" passes,
// while "/a", "a//b", "a/" and "../a" each have a part that is not an entry's name.
bool IsTreeRelativeFolder(std::string_view folder) {
    if (folder.empty()) {
        return true;
    }
    while (true) {
        const std::size_t slash = folder.find('/');
        if (!IsEntryName(folder.substr(0, slash))) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        folder.remove_prefix(slash + 1);
    }
}

// Control characters and newlines are allowed, since escaping keeps them out of the line's
// structure.
bool IsEntryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Searches from the front because undoneRecords keeps the order of its marks; unlike notMade, it
// is not sorted by Finish.
bool RunJournal::RecordUndone(std::size_t number) const {
    return std::find(undoneRecords.begin(), undoneRecords.end(), number) != undoneRecords.end();
}

// Writes version 2 whichever version the run was read from, so the records after it must be in
// that form too, as AppendRecord writes them.
std::string FormatHeader(const RunJournal& run) {
    return std::string(kHeaderTag) + " 2 " + EscapeField(run.id) + ' ' +
           std::to_string(run.sequence) + ' ' + std::to_string(run.time) + ' ' +
           EscapeField(run.startFolder) + ' ' + std::to_string(run.startDevice) + ' ' +
           std::to_string(run.startInode) + '\n';
}

std::string FormatRecord(const JournalRecord& record) {
    std::string line;
    AppendRecord(line, record);
    return line;
}

namespace {

// The space goes in front of the text. A line therefore ends without one, which SplitFields would
// read as an extra empty field.
void AppendField(std::string& out, std::string_view text) {
    out += ' ';
    AppendEscaped(out, text);
}

template <typename Number>
void AppendNumber(std::string& out, Number value, int base = 10) {
    // Large enough for 64-bit numbers in the bases used: 20 characters in decimal, sign included,
    // and 22 in octal. That is why the error code of to_chars is not looked at.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
    out += ' ';
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// ParseRaw reads this back, so the base, the '=' and the "-" must match there.
void AppendRaw(std::string& out, const RawAttributes& state) {
    if (state.modeKnown) {
        AppendNumber(out, state.mode, 8);
    } else {
        out += " -";
    }
    if (state.hasStored) {
        out += " =";
        AppendEscaped(out, state.stored);
    } else {
        out += " -";
    }
}

// Leaves out the device, which AppendRecord writes once ahead of both states.
void AppendVersion(std::string& out, const EntryStatus& status) {
    AppendNumber(out, status.inode);
    AppendNumber(out, status.size);
    AppendNumber(out, status.modifiedNs);
}

// The device and inode are those of the state before the change, which is also where ParseRename
// and ParseAttributes put them.
RecordNaming NamingOf(const JournalRecord& record) {
    return {record.number, record.folder, record.name, record.before.device, record.before.inode};
}

}  // namespace

// ParseRename goes by position, so the order and the count of seven fields must stay as they are.
void AppendRenameRecord(std::string& out, const RecordNaming& naming, std::string_view newName) {
    out += 'R';
    AppendNumber(out, naming.number);
    AppendField(out, naming.folder);
    AppendField(out, naming.name);
    AppendField(out, newName);
    AppendNumber(out, naming.device);
    AppendNumber(out, naming.inode);
    out += '\n';
}

// This is the version 2 layout: the device and inode at fields 5 and 6 put the two states at 7 and
// 9, where ParseAttributes looks for them.
void AppendAttributesRecord(std::string& out, const RecordNaming& naming, bool link,
                            const RawAttributes& before, const RawAttributes& after) {
    out += 'A';
    AppendNumber(out, naming.number);
    AppendField(out, naming.folder);
    AppendField(out, naming.name);
    out += link ? " 1" : " 0";
    AppendNumber(out, naming.device);
    AppendNumber(out, naming.inode);
    AppendRaw(out, before);
    AppendRaw(out, after);
    out += '\n';
}

void AppendRecord(std::string& out, const JournalRecord& record) {
    switch (record.kind) {
        case JournalRecord::Kind::kRename:
            AppendRenameRecord(out, NamingOf(record), record.newName);
            return;
        case JournalRecord::Kind::kAttributes:
            AppendAttributesRecord(out, NamingOf(record), record.link, record.attributesBefore,
                                   record.attributesAfter);
            return;
        case JournalRecord::Kind::kContents:
            break;
    }
    out += 'C';
    AppendNumber(out, record.number);
    AppendField(out, record.folder);
    AppendField(out, record.name);
    out += ' ';
    out += KeptName(record.kept);
    // An empty keep top is written as a bare "~", not through AppendField, which would give "%":
    // ParseContents refuses that here.
    if (record.keepTop.empty()) {
        out += " ~";
    } else {
        AppendField(out, record.keepTop);
    }
    AppendField(out, record.keepName);
    if (record.linkName.empty()) {
        out += " -";
    } else {
        AppendField(out, record.linkName);
    }
    // The device of `after` is not written. On reading, both states get this one, so a rewrite is
    // taken to stay on one device.
    AppendNumber(out, record.before.device);
    AppendVersion(out, record.before);
    AppendVersion(out, record.after);
    out += '\n';
}

// ---- JournalParser ----

JournalParser::JournalParser(OnRecord onRecord, OnProblem onProblem)
    : m_onRecord(std::move(onRecord)), m_onProblem(std::move(onProblem)) {}

// Pieces may end anywhere, even inside an escape. Bytes after the last newline wait in m_partial
// for the next call. Returns false once the header has been refused, and from then on text is
// ignored.
bool JournalParser::Feed(std::string_view text) {
    while (!m_failed && !text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            m_partial.append(text);
            return true;
        }
        std::string_view line = text.substr(0, end);
        // A line that lies whole in `text` is read in place; one split over several calls is
        // joined in m_partial first.
        if (!m_partial.empty()) {
            m_partial.append(line);
            line = m_partial;
        }
        // `line` may be a view of m_partial, so m_partial can be cleared only after this call
        // returns.
        Line(++m_lines, line);
        m_partial.clear();
        text.remove_prefix(end + 1);
    }
    return !m_failed;
}

void JournalParser::Line(std::size_t number, std::string_view line) {
    line = WithoutReservedSpace(line);
    if (m_emptyLine != 0) {  // a line follows it
        Problem(m_emptyLine, "an empty line");
        m_emptyLine = 0;
    }
    // m_version stays 0 until a header is read, so the first line has to be one; an empty first
    // line fails here as well.
    if (m_version == 0) {
        m_failed = !ParseHeader(SplitFields(line), m_journal, m_version);
        return;
    }
    if (line.empty()) {
        m_emptyLine = number;  // the last line may be empty: then it is not told
        return;
    }
    const std::vector<std::string_view> fields = SplitFields(line);
    // With further fields, as in "D 5", the line is no end mark; it falls through to the record
    // check and is reported.
    if (fields.size() == 1 && (fields[0] == "D" || fields[0] == "E")) {
        (fields[0] == "D" ? m_journal.undone : m_journal.ended) = true;
        return;
    }
    if (fields[0] == "U" || fields[0] == "X" || fields[0] == "K") {
        return Mark(number, fields);
    }
    if (fields[0] == "S") {
        std::optional<JournalSummary> summary = ParseSummary(fields);
        if (!summary) {
            return Problem(number, "not a summary this program writes");
        }
        // A later summary replaces an earlier one.
        m_journal.summary = summary;
        return;
    }
    if (fields[0] == "F") {
        return Times(number, fields);
    }
    if (fields[0] == "T") {
        return Copy(number, fields);
    }
    const std::optional<Version1> old =
        m_version == 1 ? std::optional<Version1>(Version1{m_journal.startFolder, m_journal.id})
                       : std::nullopt;
    CheckedRecord checked = CheckRecord(fields, old ? &*old : nullptr);
    if (!checked.record) {
        return Problem(number, checked.problem);
    }
    // Numbers must rise but may leave gaps: after 3, 5 is accepted and a second 3 is not. The
    // binary searches in Mark and ParseJournal depend on this order. A refused record does not
    // move m_lastNumber, so it does not block those after it.
    if (checked.record->number <= m_lastNumber) {
        return Problem(number, "a record number out of order");
    }
    m_lastNumber = checked.record->number;
    if (checked.record->kind == JournalRecord::Kind::kContents) {
        m_rewrites.push_back(m_lastNumber);
        // Has to come before the callback below, which moves the record away.
        CopyRecorded(*checked.record);
    }
    // The callback may be empty, and calling an empty std::function throws.
    if (m_onRecord) {
        m_onRecord(std::move(*checked.record));
    }
}

void JournalParser::Times(std::size_t number, const std::vector<std::string_view>& fields) {
    // Each value is read only if the one before it succeeded, so fields[2] and fields[3] are not
    // touched when the count is wrong. Version 1 has no such line, and one found there is
    // reported.
    std::optional<std::string> folder =
        fields.size() == 4 && m_version != 1 ? UnescapeField(fields[1]) : std::nullopt;
    const auto before = folder ? ParseNumber<std::int64_t>(fields[2]) : std::nullopt;
    const auto after = folder ? ParseNumber<std::int64_t>(fields[3]) : std::nullopt;
    if (!before || !after) {
        return Problem(number, "not a folder's times this program writes");
    }
    if (!IsTreeRelativeFolder(*folder)) {
        return Problem(number, "a folder outside the run's folder");
    }
    m_journal.folderTimes.push_back({std::move(*folder), *before, *after});
}

void JournalParser::Copy(std::size_t number, const std::vector<std::string_view>& fields) {
    // The same chain as in Times: a wrong count or version 1 leaves `name` empty, and the || below
    // then stops before fields[3] is read.
    std::optional<std::string> folder =
        fields.size() == 5 && m_version != 1 ? UnescapeField(fields[1]) : std::nullopt;
    std::optional<std::string> name = folder ? UnescapeField(fields[2]) : std::nullopt;
    EntryStatus identity;
    if (!name || !ParseIdentity(fields[3], fields[4], identity)) {
        return Problem(number, "not a named copy this program writes");
    }
    if (!IsTreeRelativeFolder(*folder) || !IsEntryName(*name)) {
        return Problem(number, "a named copy outside the run's folder");
    }
    m_journal.namedCopies.push_back(
        {std::move(*folder), std::move(*name), identity.device, identity.inode});
}

// A rewrite's record names its copy: the copy's own line is no longer needed. The copies
// of a group are told shortly before its records, so only the last few are looked at, and
// a journal of any size keeps only the copies of its last group.
void JournalParser::CopyRecorded(const JournalRecord& record) {
    constexpr std::size_t kLookedAt = 1024;
    std::vector<NamedCopy>& copies = m_journal.namedCopies;
    // With 3000 copies the search runs from index 2999 down to 1976. Starting at the end finds a
    // copy told shortly before its record in few steps.
    const std::size_t from = copies.size() > kLookedAt ? copies.size() - kLookedAt : 0;
    for (std::size_t at = copies.size(); at-- > from;) {
        const NamedCopy& copy = copies[at];
        // The identity compared is that of the state after the rewrite. One matching copy at most
        // is removed for each record.
        if (copy.name == record.linkName && copy.folder == record.folder &&
            copy.inode == record.after.inode && copy.device == record.after.device) {
            copies.erase(copies.begin() + static_cast<std::ptrdiff_t>(at));
            return;
        }
    }
}

void JournalParser::Mark(std::size_t number, const std::vector<std::string_view>& fields) {
    // "K" has a change time as its third field; "U" and "X" end with the number.
    const std::optional<std::size_t> record = MarkNumber(fields, fields[0] == "K" ? 3 : 2);
    if (!record) {
        return Problem(number, "not a mark this program writes");
    }
    if (fields[0] == "U") {
        // The number is not compared with the records read so far, so a mark may name one that was
        // refused or never came.
        m_journal.undoneRecords.push_back(*record);
        return;
    }
    if (fields[0] == "X") {
        m_journal.notMade.push_back(*record);
        return;
    }
    const auto changed = ParseNumber<std::int64_t>(fields[2]);
    // Only a rewrite read before it has a change time.
    if (!changed || !std::binary_search(m_rewrites.begin(), m_rewrites.end(), *record)) {
        return Problem(number, "not a mark this program writes");
    }
    m_changeTimes.emplace_back(*record, *changed);
}

void JournalParser::Problem(std::size_t number, const std::string& why) {
    if (m_onProblem) {
        m_onProblem(number, why);
    }
}

// To be called once the last piece has been fed. It gives nullopt without an accepted header. Text
// after the last newline is not parsed, even if it would make a full line.
std::optional<RunJournal> JournalParser::Finish() {
    std::string_view rest = m_partial;
    rest = WithoutReservedSpace(rest);
    if (m_failed || m_version == 0) {
        return std::nullopt;
    }
    if (!m_partial.empty() && m_emptyLine != 0) {  // bytes follow the empty line
        Problem(m_emptyLine, "an empty line");
    }
    m_emptyLine = 0;
    // Bytes left over after the last newline mean a line cut short. Reserved NUL bytes alone do
    // not count as one.
    if (!rest.empty()) {
        m_journal.tornLine = m_lines + 1;
    }
    m_partial.clear();
    std::vector<std::size_t>& notMade = m_journal.notMade;
    // ParseJournal looks numbers up here by binary search, which needs them sorted.
    std::sort(notMade.begin(), notMade.end());
    notMade.erase(std::unique(notMade.begin(), notMade.end()), notMade.end());
    // The last mark of each record counts.
    std::stable_sort(m_changeTimes.begin(), m_changeTimes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // unique keeps the first of equal neighbours, so it runs backwards to keep the last. Marks
    // (4,10), (2,5), (4,12) are sorted to (2,5), (4,10), (4,12); from the back, (4,12) and (2,5)
    // stay and end up at the rear of the vector. last.base() is the first of them, and what lies
    // before it is erased.
    const auto last = std::unique(m_changeTimes.rbegin(), m_changeTimes.rend(),
                                  [](const auto& a, const auto& b) { return a.first == b.first; });
    m_changeTimes.erase(m_changeTimes.begin(), last.base());
    m_rewrites = {};
    RunJournal journal = std::move(m_journal);
    // The id and start folder are put back because Record needs them to read version 1 lines after
    // this call.
    m_journal = {};
    m_journal.id = journal.id;
    m_journal.startFolder = journal.startFolder;
    return journal;
}

// Reads one record line by the header already parsed and changes nothing in the parser. It gives
// nullopt for marks, for refused records and before a header; the order of numbers is not checked.
std::optional<JournalRecord> JournalParser::Record(std::string_view line) const {
    line = WithoutReservedSpace(line);
    const std::vector<std::string_view> fields = SplitFields(line);
    if (m_version == 0 || fields.empty() ||
        (fields[0] != "R" && fields[0] != "A" && fields[0] != "C")) {
        return std::nullopt;
    }
    const std::optional<Version1> old =
        m_version == 1 ? std::optional<Version1>(Version1{m_journal.startFolder, m_journal.id})
                       : std::nullopt;
    return CheckRecord(fields, old ? &*old : nullptr).record;
}

std::optional<RunJournal> ParseJournal(std::string_view text, bool whole) {
    std::vector<JournalRecord> records;
    if (whole) {
        // A record a line at most: no growth by doubling, which may hold twice a large
        // journal's records for a moment.
        records.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    }
    std::vector<std::string> problems;
    JournalParser parser(
        [&records](JournalRecord&& record) { records.push_back(std::move(record)); },
        [&problems](std::size_t line, const std::string& why) {
            problems.push_back("line " + std::to_string(line) + ": " + why);
        });
    if (!whole) {
        // The header alone: its line, up to its end.
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        // The newline has to stay, since Feed holds back a line without one and the header would
        // go unread.
        text = text.substr(0, end + 1);
    }
    // The result can be dropped: Finish gives nullopt after a refused header.
    parser.Feed(text);
    std::optional<RunJournal> journal = parser.Finish();
    if (!journal) {
        return std::nullopt;
    }
    // Taken after Finish, which may itself report an empty line.
    journal->problems = std::move(problems);
    // Records come in rising numbers: each change time is found by halving.
    for (const auto& [number, changed] : parser.ChangeTimes()) {
        const auto found = std::lower_bound(
            records.begin(), records.end(), number,
            [](const JournalRecord& r, std::size_t wanted) { return r.number < wanted; });
        // `found` needs no check against end(): Mark accepts a change time only for a rewrite
        // already read, and each of those was added to `records`.
        found->changedNs = changed;
    }
    const std::vector<std::size_t>& notMade = journal->notMade;
    // Both parts keep their rising order. Records 1, 2, 3 with a mark "X 2" leave 1, 3 in front
    // and put 2 at the back, from where it goes to `dropped`.
    const auto made = std::stable_partition(
        records.begin(), records.end(), [&notMade](const JournalRecord& record) {
            return !std::binary_search(notMade.begin(), notMade.end(), record.number);
        });
    journal->dropped.assign(std::make_move_iterator(made), std::make_move_iterator(records.end()));
    records.erase(made, records.end());
    journal->records = std::move(records);
    return journal;
}

// `kept` matters for rewrites alone. One without a kept original is counted twice, in `rewritten`
// and in `notUndoable`.
void AddToSummary(JournalSummary& summary, JournalRecord::Kind kind, bool kept) {
    switch (kind) {
        case JournalRecord::Kind::kRename:
            ++summary.renamed;
            break;
        case JournalRecord::Kind::kAttributes:
            ++summary.attributeWords;
            break;
        case JournalRecord::Kind::kContents:
            ++summary.rewritten;
            summary.notUndoable += kept ? 0 : 1;
            break;
    }
}

JournalSummary SummaryOf(const std::vector<JournalRecord>& records) {
    JournalSummary summary;
    for (const JournalRecord& record : records) {
        AddToSummary(summary, record.kind, record.kept != JournalRecord::Kept::kNone);
    }
    return summary;
}

// The order must match the one ParseSummary reads.
std::string FormatSummary(const JournalSummary& summary) {
    return "S " + std::to_string(summary.renamed) + ' ' + std::to_string(summary.rewritten) + ' ' +
           std::to_string(summary.attributeWords) + ' ' + std::to_string(summary.notUndoable) +
           '\n';
}

// Reads backwards from the end of the journal, so a caller can pass a last part of it. A tail
// ending in "S 2 1 0 0", "E", "D" first sets `undone`, then skips "E" and returns the counts 2, 1,
// 0, 0. Anything but "D", "E" and "U" marks after the summary gives nullopt.
std::optional<JournalEnd> ParseJournalEnd(std::string_view tail) {
    bool undone = false;
    while (!tail.empty()) {
        // The length is given because the set contains a NUL, at which a plain literal would end.
        // This strips line ends and reserved space behind the last line.
        const std::size_t last = tail.find_last_not_of(std::string_view("\n\0", 2));
        if (last == std::string_view::npos) {
            break;
        }
        tail = tail.substr(0, last + 1);
        const std::size_t start = tail.find_last_of('\n');
        if (start == std::string_view::npos) {
            break;  // the first line may be cut off
        }
        std::string_view line = tail.substr(start + 1);
        tail = tail.substr(0, start);
        line = WithoutReservedSpace(line);
        const std::vector<std::string_view> fields = SplitFields(line);
        if (line == "D") {
            undone = true;
        } else if (!fields.empty() && fields[0] == "S") {
            const std::optional<JournalSummary> summary = ParseSummary(fields);
            if (!summary) {
                return std::nullopt;
            }
            return JournalEnd{*summary, undone};
        } else if (line != "E" && line.substr(0, 2) != "U ") {
            return std::nullopt;  // a record: the run has not ended here
        }
    }
    return std::nullopt;
}

// Field order as JournalParser::Times reads it: folder, time before, time after.
std::string FormatFolderTimes(const FolderTimes& times) {
    return "F " + EscapeField(times.folder) + ' ' + std::to_string(times.beforeNs) + ' ' +
           std::to_string(times.afterNs) + '\n';
}

// Field order as JournalParser::Copy reads it: folder, name, device, inode.
std::string FormatNamedCopy(const NamedCopy& copy) {
    std::string line = "T ";
    AppendEscaped(line, copy.folder);
    line += ' ';
    AppendEscaped(line, copy.name);
    line += ' ' + std::to_string(copy.device) + ' ' + std::to_string(copy.inode) + '\n';
    return line;
}

// Writes the whole run in an order the parser accepts. `problems` and `tornLine` describe the text
// that was read and are not written.
std::string FormatJournal(const RunJournal& run) {
    std::string text = FormatHeader(run);
    std::vector<const JournalRecord*> all;
    for (const auto* list : {&run.records, &run.dropped}) {
        for (const JournalRecord& record : *list) {
            all.push_back(&record);
        }
    }
    // Made and dropped records are merged by number, because the parser refuses a number that does
    // not rise.
    std::stable_sort(all.begin(), all.end(), [](const JournalRecord* a, const JournalRecord* b) {
        return a->number < b->number;
    });
    for (const JournalRecord* each : all) {
        const JournalRecord& record = *each;
        text += FormatRecord(record);
        // 0 means that no change time is known. The "K" line must follow its record, as Mark
        // accepts it only for a rewrite already read.
        if (record.changedNs != 0) {
            text += "K " + std::to_string(record.number) + ' ' + std::to_string(record.changedNs) +
                    '\n';
        }
    }
    // These come after the records because reading a rewrite takes a matching copy off the list;
    // placed here, no later record can remove one.
    for (const NamedCopy& copy : run.namedCopies) {
        text += FormatNamedCopy(copy);
    }
    // These marks send the dropped records back to `dropped` when the text is read again.
    for (const std::size_t number : run.notMade) {
        text += "X " + std::to_string(number) + '\n';
    }
    for (const FolderTimes& times : run.folderTimes) {
        text += FormatFolderTimes(times);
    }
    for (const std::size_t number : run.undoneRecords) {
        text += "U " + std::to_string(number) + '\n';
    }
    // The summary comes after the other marks, with just "E" and "D" behind it, so that
    // ParseJournalEnd reaches it from the end.
    text += run.summary ? FormatSummary(*run.summary) : "";
    text += run.ended ? "E\n" : "";
    text += run.undone ? "D\n" : "";
    return text;
}

}  // namespace quendal
