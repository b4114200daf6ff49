// The text of a run's journal: one record a line, every text field escaped losslessly
// (EscapeField), fields separated by one space.
//
//   quendal-journal 2 <id> <sequence> <unix time> <start folder> <device> <inode>
//   R <n> <folder> <from> <to> <device> <inode>          a rename, written before it is made
//   A <n> <folder> <name> <link> <device> <inode> <mode> <word> <mode> <word>
//                                                        an attribute write, before → after
//                                                        (mode "-": not read, left alone)
//   C <n> <folder> <name> <how> <keep place> <keep name> <link name> <device>
//     <inode> <size> <mtime> <inode> <size> <mtime>      a rewrite: original → new contents
//   K <n> <ctime>                                        rewrite n's file as the run left it
//   X <n>                                                record n's change was not made
//   F <folder> <mtime> <mtime>                           a folder whose entries the run
//                                                        changed: its time before, after
//   T <folder> <name> <device> <inode>                   new contents written under a name
//                                                        of their own (a file system with no
//                                                        unnamed files), told before their
//                                                        first byte and before their record
//   U <n>                                                record n was undone
//   S <renamed> <rewritten> <attributes> <not undoable>  what the run changed, in sum
//   E                                                    the run ended
//   D                                                    the run was undone
//
// A journal is evidence, not orders: whoever could write it could have forged it. So every
// folder in a record is relative to the run's start folder, with no "..", "." or empty
// part ("%", the empty text, is the start folder itself); every name is one entry's name;
// a keep place is "~" (the runs folder's "<id>.keep") or the absolute top of a file system
// (its keep folder is "<top>/.quendal-<uid>/<id>"); a keep name is a number ("%" where
// nothing was kept); a link name is "-" (none) or one entry's name; numbers are
// range-checked. A line that breaks a rule is not used, and is told as a problem. Each text
// has one field only (no needless or lower-case escapes), so a journal read and written back
// reads the same.
//
// Journals of version 1 (absolute folders, no identities) are read too: a folder inside
// the start folder becomes relative, and one outside it is a problem like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace quendal {

// Every byte outside '!'..'~', and '%', as "%XX"; the empty text as "%". Unescaping gives
// nullopt for text that EscapeField cannot have made.
//   EscapeField("a b%") == "a%20b%25";  EscapeField("") == "%"
[[nodiscard]] std::string EscapeField(std::string_view text);
// Appends EscapeField(text) to `out`.
void AppendEscaped(std::string& out, std::string_view text);
[[nodiscard]] std::optional<std::string> UnescapeField(std::string_view field);

// `line` without the zero bytes at its start: space a killed writer reserved and never
// filled (see platform::AppendMap).
[[nodiscard]] std::string_view WithoutReservedSpace(std::string_view line);

// True for a folder path a record may hold: "" (the start folder), or names joined by '/'
// with no empty, "." or ".." part and no NUL byte.
[[nodiscard]] bool IsTreeRelativeFolder(std::string_view folder);

// True for one entry's name: not empty, not "." or "..", no '/' and no NUL byte.
[[nodiscard]] bool IsEntryName(std::string_view name);

// One recorded change.
struct JournalRecord {
    enum class Kind { kRename, kAttributes, kContents };
    enum class Kept { kLink, kCopy, kNone };

    Kind kind = Kind::kRename;
    std::size_t number = 0;
    std::string folder;   // below the start folder ("" is the start folder itself)
    std::string name;     // the entry (a rename: its old name)
    std::string newName;  // a rename: its new name
    bool link = false;    // attributes: written through a link
    platform::RawAttributes attributesBefore;
    platform::RawAttributes attributesAfter;
    Kept kept = Kept::kNone;
    std::string keepTop;           // contents: "" for the runs folder, else the file system's top
    std::string keepName;          // contents: the original's name in its keep folder
    std::string linkName;          // contents: the name the new contents had before their rename
    std::int64_t changedNs = 0;    // contents: the file's ctime as the run left it (0: unknown)
    platform::EntryStatus before;  // the entry changed; contents: the original
    platform::EntryStatus after;   // contents: the new contents that took its place
};

// What a run changed, in sum (its "S" line), so that a listing need not read every record.
struct JournalSummary {
    std::size_t renamed = 0;
    std::size_t rewritten = 0;
    std::size_t attributeWords = 0;
    std::size_t notUndoable = 0;  // rewrites whose original could not be kept

    friend bool operator==(const JournalSummary&, const JournalSummary&) = default;
};

// A folder whose entries the run changed (its "F" line): its modification time before the
// run's first change in it and as the run left it, in nanoseconds since the epoch.
struct FolderTimes {
    std::string folder;  // below the start folder, as in a record
    std::int64_t beforeNs = 0;
    std::int64_t afterNs = 0;

    friend bool operator==(const FolderTimes&, const FolderTimes&) = default;
};

// New contents written under a name of their own (its "T" line), before the record of
// their rewrite: what a run stopped meanwhile leaves behind.
struct NamedCopy {
    std::string folder;  // below the start folder, as in a record
    std::string name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const NamedCopy&, const NamedCopy&) = default;
};

// A journal as read back.
struct RunJournal {
    std::string id;
    std::uint64_t sequence = 0;  // one more than that of the newest run before it
    std::int64_t time = 0;       // seconds since the epoch
    std::string startFolder;
    std::uint64_t startDevice = 0;  // 0 and 0: not recorded (version 1)
    std::uint64_t startInode = 0;
    std::vector<JournalRecord> records;  // the changes made (or maybe made), in order
    std::vector<JournalRecord> dropped;  // the records marked as not made, in order
    std::vector<std::size_t> notMade;    // the numbers so marked ("X")
    std::vector<std::size_t> undoneRecords;
    std::vector<FolderTimes> folderTimes;  // written as the run ends, in the run's order
    // Named copies no record after them names (by its folder and link name), in order: a
    // rewrite's record names its copy itself.
    std::vector<NamedCopy> namedCopies;
    bool ended = false;                     // the run ended (a run killed midway has no end record)
    std::optional<JournalSummary> summary;  // the last "S" line's, when there is one
    bool undone = false;
    // The journal is not to be trusted (another user's, or writable by others): only its
    // id is known, and why in `problems`.
    bool untrusted = false;
    // Lines that break the rules above, each as "line N: why"; their changes are not
    // taken back.
    std::vector<std::string> problems;
    // The number of a last line cut short (its writer was stopped while it wrote it, so
    // the change it would record was never made), or 0.
    std::size_t tornLine = 0;

    [[nodiscard]] bool RecordUndone(std::size_t number) const;
};

// The header line of a new journal, with its end of line.
[[nodiscard]] std::string FormatHeader(const RunJournal& run);

// The record's line, with its end of line. The record must keep the rules above (and its
// link name is not "-", which is written as none).
[[nodiscard]] std::string FormatRecord(const JournalRecord& record);
// Appends FormatRecord(record) to `out`, which a caller may reuse for every record.
void AppendRecord(std::string& out, const JournalRecord& record);

// What a record of a rename or of an attribute write names: its number, the entry (its
// folder below the start folder, and its name there) and the file it holds.
struct RecordNaming {
    std::size_t number = 0;
    std::string_view folder;
    std::string_view name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
// Appends the line AppendRecord writes for a rename, or an attribute write, so named: for
// a writer that holds no JournalRecord (a run records one a file).
void AppendRenameRecord(std::string& out, const RecordNaming& naming, std::string_view newName);
void AppendAttributesRecord(std::string& out, const RecordNaming& naming, bool link,
                            const platform::RawAttributes& before,
                            const platform::RawAttributes& after);

// Parses a journal's text. Zero bytes at the start of a line (space reserved by a killed
// run) are skipped; a line that breaks the rules is left out and told in `problems`, a
// torn last line in `tornLine`.
// nullopt when the header is not there or does not parse. Without `whole`, only the
// header is parsed.
[[nodiscard]] std::optional<RunJournal> ParseJournal(std::string_view text, bool whole = true);

// Reads a journal's text as ParseJournal does, in pieces and without keeping its records,
// so that a journal of any size is read in memory that grows only with its marks (a number
// each). Each record that keeps the rules goes to `onRecord` as it is read (its "K" and "X"
// marks, which come later, not applied), each line that breaks them to `onProblem` with
// its number and why.
class JournalParser {
  public:
    using OnRecord = std::function<void(JournalRecord&& record)>;
    using OnProblem = std::function<void(std::size_t line, const std::string& why)>;

    JournalParser(OnRecord onRecord, OnProblem onProblem);

    // Reads the next piece of the text (of any size, lines may span pieces). False once
    // the header is missing or does not parse: what follows is not read.
    bool Feed(std::string_view text);

    // Ends the text: a last line with no line end is torn (or reserved space, when only
    // zero bytes). The journal without its records: header, marks ("X" sorted, "U" in
    // order), summary, end marks, torn line (problems went to `onProblem`); nullopt when
    // the header is missing or does not parse.
    [[nodiscard]] std::optional<RunJournal> Finish();

    // The change times of the "K" marks that name a rewrite before them, by rising record
    // number (the last mark of each record).
    [[nodiscard]] const std::vector<std::pair<std::size_t, std::int64_t>>& ChangeTimes() const {
        return m_changeTimes;
    }

    // How many whole lines (ended by a line end) the text held so far, the header's
    // included; a torn last line is not counted.
    [[nodiscard]] std::size_t Lines() const { return m_lines; }

    // One record line of the journal whose header was read, parsed and checked like the
    // records of Feed (its place in the order aside); nullopt for any other line.
    [[nodiscard]] std::optional<JournalRecord> Record(std::string_view line) const;

  private:
    void Line(std::size_t number, std::string_view line);
    void Mark(std::size_t number, const std::vector<std::string_view>& fields);
    void Times(std::size_t number, const std::vector<std::string_view>& fields);
    void Copy(std::size_t number, const std::vector<std::string_view>& fields);
    void CopyRecorded(const JournalRecord& record);
    void Problem(std::size_t number, const std::string& why);

    OnRecord m_onRecord;
    OnProblem m_onProblem;
    RunJournal m_journal;
    int m_version = 0;            // 0 until the header is read
    bool m_failed = false;        // the header is missing or does not parse
    std::string m_partial;        // the start of a line whose end is yet to come
    std::size_t m_lines = 0;      // whole lines read
    std::size_t m_emptyLine = 0;  // an empty line that is a problem unless it is the last
    std::size_t m_lastNumber = 0;
    std::vector<std::size_t> m_rewrites;  // the numbers of the rewrites read, rising
    std::vector<std::pair<std::size_t, std::int64_t>> m_changeTimes;
};

// Adds one change of `kind` to `summary`; a rewrite whose original was not `kept` counts as
// not undoable too.
void AddToSummary(JournalSummary& summary, JournalRecord::Kind kind, bool kept);

// The sum of `records` (the records of changes made).
[[nodiscard]] JournalSummary SummaryOf(const std::vector<JournalRecord>& records);

// The folder's "F" line, with its end of line. The folder must keep the rules above.
[[nodiscard]] std::string FormatFolderTimes(const FolderTimes& times);

// A named copy's line, with its end of line.
[[nodiscard]] std::string FormatNamedCopy(const NamedCopy& copy);

// The summary's line, with its end of line.
[[nodiscard]] std::string FormatSummary(const JournalSummary& summary);

// The summary and the marks of a journal's end, read from `tail` (its last bytes; a first
// line cut off is passed over): nullopt when the tail holds no "S" line. `undone` tells
// whether a "D" line follows it.
struct JournalEnd {
    JournalSummary summary;
    bool undone = false;
};
[[nodiscard]] std::optional<JournalEnd> ParseJournalEnd(std::string_view tail);

// The journal's text as ParseJournal would read it back to the same journal (problems
// aside): the header, the records, then the named copies, the not-made marks, the folders'
// times, the undone, end and undone-run marks.
[[nodiscard]] std::string FormatJournal(const RunJournal& run);

}  // namespace quendal
