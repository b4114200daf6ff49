// The journal of a run: every change it made, in order, so that the run can be taken back
// (run/undo.h). One file per run in the runs folder, "<id>.journal", one record a line:
//
//   quendal-journal 1 <id> <sequence> <unix time> <start folder>
//   R <n> <folder> <from> <to> <device> <inode>          a rename, written before it is made
//   A <n> <folder> <name> <link> <mode> <word> <mode> <word>
//                                                        an attribute write, before → after
//                                                        (mode "-": not read, left alone)
//   C <n> <folder> <name> <how> <keep folder> <keep name> <device>
//     <inode> <size> <mtime> <inode> <size> <mtime>      a rewrite: original → new contents
//   X <n>                                                record n's change was not made
//   U <n>                                                record n was undone
//   D                                                    the run was undone
//
// Every text field is escaped losslessly (EscapeField). A rewrite's original is kept
// without copying: before the new contents take its place, the very file is given a
// second name in a keep folder on its own file system: "<id>.keep" beside the journal on
// the state folder's file system, elsewhere "<top of that file system>/.quendal-<uid>/<id>"
// (the way a trash keeps ".Trash-<uid>" per file system). Where no keep folder can be had,
// a file of at most kCopyLimit bytes is copied into "<id>.keep", and a larger one is
// recorded as not undoable. The journal is appended line by line as the run goes (a
// killed run leaves every line written) and flushed before each group of rewrites is put
// in place and at the end; a torn last line is ignored when read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/errors.h"
#include "platform/fs.h"
#include "run/effects.h"

namespace quendal {

// How many runs the runs folder keeps; starting a run removes the oldest beyond it, with
// their kept originals, but never a run that is locked (still working, or being undone).
inline constexpr std::size_t kKeptRuns = 10;

// The largest original that is copied where it cannot be kept by a second name.
inline constexpr std::int64_t kCopyLimit = std::int64_t{1} << 20;

// Every byte outside '!'..'~', and '%', as "%XX"; the empty text as "%". Unescaping gives
// nullopt for text that EscapeField cannot have made.
//   EscapeField("a b%") == "a%20b%25";  EscapeField("") == "%"
[[nodiscard]] std::string EscapeField(std::string_view text);
[[nodiscard]] std::optional<std::string> UnescapeField(std::string_view field);

// The runs folder: $XDG_STATE_HOME/quendal/runs when that is an absolute path, else
// $HOME/.local/state/quendal/runs; "" when neither can be told.
[[nodiscard]] std::string RunsFolder();

// One recorded change.
struct JournalRecord {
    enum class Kind { kRename, kAttributes, kContents };
    enum class Kept { kLink, kCopy, kNone };

    Kind kind = Kind::kRename;
    std::size_t number = 0;
    std::string folder;   // the path of the folder the entry lies in
    std::string name;     // the entry (a rename: its old name)
    std::string newName;  // a rename: its new name
    bool link = false;    // attributes: written through a link
    platform::RawAttributes attributesBefore;
    platform::RawAttributes attributesAfter;
    Kept kept = Kept::kNone;
    std::string keepFolder;  // contents: where the original is kept
    std::string keepName;
    platform::EntryStatus before;  // rename: the file renamed; contents: the original
    platform::EntryStatus after;   // contents: the new contents that took its place
};

// A journal as read back.
struct RunJournal {
    std::string id;
    std::uint64_t sequence = 0;  // one more than that of the newest run before it
    std::int64_t time = 0;       // seconds since the epoch
    std::string startFolder;
    std::vector<JournalRecord> records;
    std::vector<std::size_t> undoneRecords;
    bool undone = false;

    [[nodiscard]] bool RecordUndone(std::size_t number) const;
};

// Parses a journal's text; a line that does not parse (a torn last line) is left out, and
// so are zero bytes (space reserved by a killed run). nullopt when the header is not
// there. Without `whole`, only the header is parsed.
[[nodiscard]] std::optional<RunJournal> ParseJournal(std::string_view text, bool whole = true);

// The record's line, with its end of line.
[[nodiscard]] std::string FormatRecord(const JournalRecord& record);

// Every journal of `runsFolder`, oldest first (by sequence). Unreadable ones are
// left out. Without `whole`, only their headers are read (no records, undone unknown).
[[nodiscard]] std::vector<RunJournal> ListRuns(const std::string& runsFolder, bool whole = true);

// Reads the journal of run `id` (without `whole`: its header); nullopt when there is none.
[[nodiscard]] std::optional<RunJournal> ReadRun(const std::string& runsFolder,
                                                const std::string& id, bool whole = true);

// Removes the run `id`: its kept originals, its keep folders and its journal. Best effort.
void RemoveRun(const std::string& runsFolder, const RunJournal& run);

// Appends lines to one run's journal file.
class JournalFile {
  public:
    // Opens (creating) "<id>.journal" in `runsFolder` for appending, and locks it for as
    // long as it is open: a run holds its journal's lock for its whole life, an undo the
    // lock of the run it takes back. Throws RunError; RunLockedError when another process
    // holds the lock.
    JournalFile(const std::string& runsFolder, const std::string& id, bool durable);
    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    // Appends `line` at once (a killed process leaves it whole: see AppendMap). Throws
    // RunError.
    void Append(const std::string& line);

    // Makes what was appended durable (not without `durable`). Throws RunError.
    void Sync();

    [[nodiscard]] const std::string& Path() const { return m_path; }
    [[nodiscard]] const platform::Folder& RunsFolder() const { return m_folder; }

  private:
    std::string m_path;
    platform::Folder m_folder;
    platform::AppendMap m_file;
    bool m_durable;
    bool m_dirty = false;
};

// Tells before a run, writing nothing, whether JournalEffects would keep the original of a
// rewritten file, so that the rewrite can be undone: on the state folder's file system
// always; elsewhere when the top of the file system holds a keep folder of this user's or
// one can be made there; else only for a file of at most kCopyLimit bytes (copied). The
// answer for each file system is found once.
class KeepForecast {
  public:
    explicit KeepForecast(std::string runsFolder);

    [[nodiscard]] bool CanUndo(const platform::Folder& folder, std::int64_t size);

  private:
    [[nodiscard]] bool KeepsOn(const platform::Folder& folder);

    std::string m_runsFolder;
    std::optional<std::uint64_t> m_homeDevice;
    std::map<std::uint64_t, bool> m_keeps;  // by device
};

// The run's journal is locked by another process: the run is still working, or another
// undo takes it back.
class RunLockedError final : public RunError {
  public:
    using RunError::RunError;
};

// True when the run `id` of `runsFolder` is locked: its run or an undo of it is working.
[[nodiscard]] bool RunLocked(const std::string& runsFolder, const std::string& id);

// The journal cannot be written (a full disk, no state folder): the run ends, every change
// made before is in the journal, and the message names the journal, not a file of the run.
class JournalWriteError final : public RunError {
  public:
    using RunError::RunError;
};

// Records the changes of a real run into a new journal, keeping rewritten originals. It
// hears of the real effects' groups through its RewriteKeeper port (before each group of
// rewrites is flushed) and passes every call on. Every change is recorded before it is
// made, so a record that cannot be written ends the run with a RunError and the change
// unmade; a change that then fails is marked as not made.
class JournalEffects final : public ForwardingEffects, public RewriteKeeper {
  public:
    // Starts the journal in `runsFolder` (created when missing) for a run on
    // `startFolder`, after removing the oldest runs beyond kKeptRuns - 1. Throws RunError
    // when the journal cannot be written. The real effects below must tell it of every
    // group of rewrites (RealEffects::SetKeeper), which the effects stack arranges.
    JournalEffects(Effects& inner, const std::string& runsFolder, const std::string& startFolder,
                   bool durable);
    // A run that recorded no change leaves no journal behind.
    ~JournalEffects() override;

    // Reads the word together with the raw state it comes from, so that the write that
    // follows records its before-state without reading it again.
    platform::Result<std::uint16_t> ReadAttributes(const FileRef& file,
                                                   bool readOnlyMatters) override;
    std::error_code WriteAttributes(const FileRef& file, std::uint16_t current,
                                    std::uint16_t wanted) override;
    platform::Result<platform::RawAttributes> ReadRawAttributes(const FileRef& file) override;
    std::error_code WriteRawAttributes(const FileRef& file, const platform::RawAttributes& from,
                                       const platform::RawAttributes& to) override;
    // Recorded before it is made; a rename that fails is marked as not made ("X <n>").
    void Rename(const FileRef& file, const std::string& newName,
                const std::string& newPath) override;
    // Each of these may change a file's attribute state: the last read is no longer it.
    ContentOutcome ReplaceContents(const FileRef& file, const ReplacePlan& plan,
                                   const BlockGate& gate) override;
    void FlushPendingContents() override;
    bool CommitPendingContent(Ticket ticket) override;
    void DiscardPendingContents() noexcept override;
    // Makes the journal durable; its failure is handed back.
    Failure RunFinished() noexcept override;

    // ---- RewriteKeeper ----
    // Keeps each original of a group and records the rewrites, then flushes the journal.
    void KeepGroup(const std::vector<PendingRewrite>& rewrites) override;
    // Marks their records as not made and removes their kept originals' second names.
    void GroupDropped(const std::vector<Ticket>& tickets) noexcept override;

    [[nodiscard]] const std::string& Id() const { return m_id; }

  private:
    void KeepOne(const PendingRewrite& rewrite);
    // The keep folder on the file system `device` (for a file in `folder`), made on
    // first use; null when none can be had there.
    const platform::Folder* KeepFolderFor(const platform::Folder& folder, std::string& path);
    // The run's keep folder beside the journal, made on first use.
    const platform::Folder* HomeKeepFolder(std::string& path);
    void Append(JournalRecord& record);
    // Records that the change of record `number` did not happen. Throws RunError.
    void NotMade(std::size_t number);
    // Tells the attribute writes of entries apart: which folder, which name.
    [[nodiscard]] static std::string WrittenKey(const platform::Folder& folder,
                                                std::string_view name);
    // The device and inode of the entry `file` names, not followed: as listed, on a file
    // system where the first file checked showed the listing tells the truth; else read.
    [[nodiscard]] platform::Result<platform::EntryStatus> IdentityOf(const FileRef& file);
    // The raw state of `file` as its last attribute read saw it, when still good for it.
    [[nodiscard]] std::optional<platform::RawAttributes> TakeLastRead(const FileRef& file);
    // The state `file` has before a write from `current` to `wanted`: the last read's when
    // it saw all the write changes, else read now.
    [[nodiscard]] platform::Result<platform::RawAttributes> StateBefore(const FileRef& file,
                                                                        std::uint16_t current,
                                                                        std::uint16_t wanted);

    struct KeepPlace {
        std::optional<platform::Folder> folder;
        std::string path;
    };
    // A recorded rewrite not yet in place: its record, and where its original is kept
    // (a folder of m_keepPlaces; null when it is not).
    struct KeptRewrite {
        std::size_t number = 0;
        const platform::Folder* folder = nullptr;
        std::string name;
    };

    std::string m_runsFolder;
    std::string m_id;
    std::unique_ptr<JournalFile> m_file;
    std::uint64_t m_homeDevice = 0;
    std::map<std::uint64_t, KeepPlace> m_keepPlaces;  // by device
    std::map<Ticket, KeptRewrite> m_keptByTicket;
    // The attribute writes a dropped file may have put back (those behind a waiting
    // rewrite), by WrittenKey.
    struct WrittenWord {
        std::size_t number = 0;
        platform::RawAttributes before;
        platform::RawAttributes after;
        std::uint16_t wordBefore = 0;
        std::uint16_t wordAfter = 0;
    };
    std::unordered_map<std::string, WrittenWord> m_mayBePutBack;
    // Puts a word the run wrote back from `written` exactly, and marks its record as not
    // made.
    std::error_code PutBack(const FileRef& file,
                            std::unordered_map<std::string, WrittenWord>::iterator written);
    std::size_t m_next = 1;
    std::size_t m_kept = 0;
    std::ptrdiff_t m_changes = 0;  // records of changes made
    struct LastRead {
        std::uint64_t folder = 0;  // the serial of the folder handle
        std::string name;
        bool link = false;
        std::optional<platform::RawAttributes> raw;
    };
    LastRead m_lastRead;
    std::map<std::uint64_t, bool> m_listedInodesTrusted;  // by device, once checked
};

}  // namespace quendal
