// The journal of a run: every change it made, in order, so that the run can be taken back
// (run/undo.h). One file per run in the runs folder (run/runs_store.h), in the format of
// run/journal_format.h. A rewrite's original is kept without copying: before the new
// contents take its place, the very file is given a second name in a keep folder on its
// own file system (run/keep_places.h). Where no keep folder can be had, a file of at most
// kCopyLimit bytes is copied into the runs folder's, and a larger one is recorded as not
// undoable. The journal is appended line by line as the run goes (a killed run leaves
// every line written) and flushed before each group of rewrites is put in place and at
// the end; a torn last line is told, not used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "files/errors.h"
#include "platform/fs.h"
#include "run/effects.h"
#include "run/journal_format.h"
#include "run/keep_places.h"
#include "run/runs_store.h"

namespace quendal {

// Records the changes of a real run into a new journal, keeping rewritten originals. It
// hears of the real effects' groups through its RewriteKeeper port (before each group of
// rewrites is flushed) and passes every call on.
//
// Write-ahead: every change is in the journal, durably, before it is made, so that a power
// cut at any moment leaves a journal that undo can take back exactly; a record that cannot
// be written ends the run with a RunError and the change unmade. The run foresees its
// files' renames and attribute writes a group at a time (Foresee): their records are
// written with the exact states each write will go from and to, and the whole group is
// made durable with one flush (ForeseenGroupEnd). A change then made as foreseen costs
// nothing more; one not foreseen, or not as foreseen, is recorded and flushed on its own
// before it is made, and what was foreseen after it is dropped (its records marked not
// made), so that the journal keeps the order in which the changes were made. A foreseen
// change that never comes, or fails, is marked as not made ("X <n>"): a run that changed
// nothing leaves nothing to undo. Rewrites are recorded as their group is kept.
//
// While a file is foreseen, its attribute reads are answered from the state read ahead
// (and the writes made since), without reading the disk again.
class JournalEffects final : public ForwardingEffects, public RewriteKeeper {
  public:
    // Starts the journal in `runsFolder` (created when missing) for a run on
    // `startFolder`, after removing the oldest runs beyond kKeptRuns - 1. Throws RunError
    // when the journal cannot be written. The real effects below must tell it of every
    // group of rewrites (RealEffects::SetKeeper), which the effects stack arranges.
    // `tell` (when given) hears of each rewrite that cannot be undone.
    JournalEffects(Effects& inner, const std::string& runsFolder, const std::string& startFolder,
                   bool durable, RunObserver* tell = nullptr);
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
    Failure FileFinished(const FileRef& file) noexcept override;
    // Marks what was foreseen and not made as not made, and makes the journal durable;
    // its failure is handed back.
    Failure RunFinished() noexcept override;

    // ---- Foresight ----
    bool WritesAhead() const override { return true; }
    // Reads the file's attribute state (once) and records its foreseen changes.
    void Foresee(const ForeseenFile& file) override;
    void ForeseenGroupEnd() override;
    bool ForesightHolds() const override { return m_foresightHolds; }
    void DropForesight() override;

    // ---- RewriteKeeper ----
    // Keeps each original of a group and records the rewrites, then flushes the journal.
    void KeepGroup(const std::vector<PendingRewrite>& rewrites) override;
    // Marks their records as not made and removes their kept originals' second names.
    void GroupDropped(std::span<const Ticket> tickets) noexcept override;
    // Names the copy in the journal ("T"), so that recovery removes it if the run stops
    // before the copy takes its file's place or its group is recorded.
    void CopyNamed(const platform::Folder& folder, const std::string& name,
                   const platform::EntryStatus& copy) override;

    [[nodiscard]] const std::string& Id() const { return m_id; }
    // The rewrites so far whose original could not be kept: they cannot be undone.
    [[nodiscard]] std::size_t NotUndoable() const { return m_made.notUndoable; }

  private:
    // Which entry a change names: its folder's device and inode, and its name there; and
    // the same naming without owning, for looking up.
    struct EntryKey {
        std::uint64_t device = 0;
        std::uint64_t folder = 0;
        std::string name;
    };
    struct EntryName {
        std::uint64_t device = 0;
        std::uint64_t folder = 0;
        std::string_view name;
        friend bool operator==(const EntryName&, const EntryName&) = default;
    };
    [[nodiscard]] static EntryName NameOf(const EntryKey& key) {
        return {key.device, key.folder, key.name};
    }
    [[nodiscard]] static EntryName NameOf(const EntryName& name) { return name; }
    [[nodiscard]] static EntryName NameOf(const platform::Folder& folder, std::string_view name) {
        return {folder.Device(), folder.Inode(), name};
    }
    // Names `key` as `name`, in the room its name has.
    static void SetEntry(EntryKey& key, const EntryName& name) {
        key.device = name.device;
        key.folder = name.folder;
        key.name.assign(name.name);
    }
    struct EntryHash {
        using is_transparent = void;
        template <typename Entry>
        // Not noexcept: the standard library then keeps each entry's hash with it, so that
        // a lookup or an erase does not hash the names of its neighbours again.
        std::size_t operator()(const Entry& entry) const {
            const EntryName name = NameOf(entry);
            return std::hash<std::string_view>()(name.name) ^ (name.folder * 0x9E3779B97F4A7C15u) ^
                   name.device;
        }
    };
    struct EntryEqual {
        using is_transparent = void;
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const noexcept {
            return NameOf(a) == NameOf(b);
        }
    };

    // A change recorded ahead of the call that makes it.
    struct Foreseen {
        std::size_t number = 0;
        JournalRecord::Kind kind = JournalRecord::Kind::kRename;
        EntryKey entry;             // the entry the call names
        std::string newName;        // a rename: the new name
        std::uint64_t inode = 0;    // the file changed
        std::uint16_t current = 0;  // an attribute write: the words the call passes
        std::uint16_t wanted = 0;
        platform::RawAttributes before;  // and the states it goes from and to
        platform::RawAttributes after;
    };
    // The changes foreseen, in the order the run will make them: a queue whose places
    // are used again, with the room their names had, so that a run that foresees a file
    // at a time allocates nothing for it once its first group is foreseen.
    class ForeseenQueue {
      public:
        [[nodiscard]] bool Empty() const { return m_count == 0; }
        [[nodiscard]] std::size_t Size() const { return m_count; }
        // The change `at` places from the front.
        [[nodiscard]] Foreseen& At(std::size_t at) { return m_places[m_first + at]; }
        [[nodiscard]] Foreseen& Back() { return At(m_count - 1); }
        // A new change at the back, whose fields the caller sets all (it holds an old one's).
        Foreseen& PushBack();
        // Swaps the front change with `out`, which takes its place's room for a later one.
        void TakeFront(Foreseen& out);
        void PopBack() { --m_count; }
        // Removes the change `at` places from the front; the ones after it move up.
        void Erase(std::size_t at);

      private:
        std::vector<Foreseen> m_places;
        std::size_t m_first = 0;
        std::size_t m_count = 0;
    };
    // The attribute state of a foreseen file as it is now, by WrittenKey.
    struct Known {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        platform::RawAttributes raw;
    };
    // A foreseen file's state read ahead: by its entry's identity, once, or from what
    // is known of it already; nullopt when it cannot be told (its changes are then not
    // foreseen).
    [[nodiscard]] std::optional<platform::RawAttributes> ForeseenState(
        const ForeseenFile& file, const EntryName& entry, const platform::EntryStatus& identity);
    // Records a foreseen attribute write of the entry `file` (the file `identity`, which
    // holds the name when the write comes) from `current` to `wanted` over `state`, which
    // becomes the state after it. Nothing when it changes no state.
    void ForeseeWrite(const FileRef& file, const platform::EntryStatus& identity,
                      std::uint16_t current, std::uint16_t wanted, platform::RawAttributes& state);
    // The foreseen change that `matches` accepts, taken out of the foresight, when it is
    // among the next few: the ones foreseen before it did not come and are marked as not
    // made. Null when there is none; else good until the next one is taken.
    template <typename Matches>
    const Foreseen* TakeForeseen(Matches matches);
    Foreseen m_taken;  // the change TakeForeseen took last
    // A change that was not foreseen (or not so) is about to be made: what was foreseen is
    // dropped (the journal keeps the order of the changes made) and the run foresees again.
    void Unforeseen();
    // Marks every foreseen change as not made and forgets what is known of the files.
    void DropForeseen();
    // The foreseen `change` was not made (it failed, or came otherwise): it is marked so
    // after the changes foreseen after it of the same file, which are dropped (they were
    // foreseen from the state it was to leave, or on the name it was to give).
    void NotMadeAhead(const Foreseen& change);
    // Drops the foreseen changes of the file `inode` (with `writesOnly`, its attribute
    // writes), last first.
    void DropForeseenOf(std::uint64_t inode, bool writesOnly);
    // The record of a rename of `file` (the entry `identity`) to `newName`.
    [[nodiscard]] JournalRecord RenameRecord(const FileRef& file, const std::string& newName,
                                             const platform::EntryStatus& identity) const;
    // The naming of a record of the entry `file`, which holds the file `identity`, under
    // the next number; good while `file` is.
    [[nodiscard]] RecordNaming NextNaming(const FileRef& file,
                                          const platform::EntryStatus& identity);
    // Appends the record in m_line, recorded ahead: not counted as a change made.
    void AppendLineAhead();
    // Marks record `number`, recorded ahead and not made, as not made. Throws RunError.
    void MarkNotMade(std::size_t number);
    // Records `record`, a change about to be made that was not foreseen, durably, dropping
    // what was foreseen of the file `onlyOf` (0: of every file) first.
    void AppendDurably(JournalRecord& record, std::uint64_t onlyOf);
    // The known state of the entry `file` names, when it is a foreseen file's.
    [[nodiscard]] Known* KnownOf(const FileRef& file);

    void KeepOne(const PendingRewrite& rewrite);
    // The folder of `file` below the start folder, as records name it. Throws RunError
    // for a folder outside it (which the run never reaches).
    [[nodiscard]] const std::string& RecordFolder(const FileRef& file) const;
    // The last folder RecordFolder told: files come folder by folder.
    struct RecordedFolder {
        std::string path;
        std::string relative;
    };
    mutable RecordedFolder m_recordedFolder;
    [[nodiscard]] std::string RelativeFolder(const std::string& path) const;
    // The record of an attribute write of `file`, the file `identity` (IdentityOf; none
    // when it could not be told).
    [[nodiscard]] JournalRecord AttributeRecord(
        const FileRef& file, const platform::RawAttributes& before,
        const platform::RawAttributes& after,
        const platform::Result<platform::EntryStatus>& identity);
    void Append(JournalRecord& record);
    // Counts a foreseen change of `kind` as made (its record was written ahead).
    void CountMade(JournalRecord::Kind kind);
    // Records that the change of record `number` did not happen. Throws RunError.
    void NotMade(std::size_t number, JournalRecord::Kind kind);
    // The count of changes of `kind` made so far.
    std::size_t& Made(JournalRecord::Kind kind);
    // Tells the attribute writes of entries apart: which folder, which name.
    [[nodiscard]] static std::string WrittenKey(std::uint64_t device, std::uint64_t folder,
                                                std::string_view name);
    // The device and inode of the entry `file` names, not followed: as listed, on a file
    // system where the first file checked showed the listing tells the truth; else read.
    [[nodiscard]] platform::Result<platform::EntryStatus> IdentityOf(const FileRef& file);
    // Notes the state an attribute read of `file` saw (nullopt: the read left it unknown).
    void NoteLastRead(const FileRef& file, std::optional<platform::RawAttributes> raw);
    void ForgetLastRead();
    // The raw state of `file` as its last attribute read saw it, when still good for it.
    [[nodiscard]] std::optional<platform::RawAttributes> TakeLastRead(const FileRef& file);
    // The state `file` has before a write from `current` to `wanted`: the last read's when
    // it saw all the write changes, else read now.
    [[nodiscard]] platform::Result<platform::RawAttributes> StateBefore(const FileRef& file,
                                                                        std::uint16_t current,
                                                                        std::uint16_t wanted);

    // A recorded rewrite not yet in place: its record, and where its original is kept
    // (a folder of m_keepPlaces; null when it is not).
    struct KeptRewrite {
        std::size_t number = 0;
        const platform::Folder* folder = nullptr;
        std::string name;
        platform::Folder own;  // the file's folder, and its name there
        std::string target;
        std::string linkName;  // the new contents' name before their rename
        platform::EntryStatus after;
    };
    // Dropped rewrites whose new contents may still be under their link name.
    std::vector<KeptRewrite> m_droppedRewrites;
    // The copies named in the journal (on file systems without unnamed files): one still
    // there at the end keeps the journal, without its end, for recovery.
    std::vector<NamedCopy> m_namedCopies;
    static constexpr std::size_t kNamedCopiesChecked = 1024;
    bool m_nothingLeftBehind = true;
    bool m_finished = false;  // RunFinished has looked at what is left
    // A line that could not be written after its change was made (the file's "K"): told as
    // the run ends, the change itself standing.
    Failure m_journalFailure;
    // The file the last rewrite put in place, and its record: a failed attribute write of
    // it records its change time again (KeepChangeTime).
    struct Rewritten {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::size_t number = 0;
    } m_lastRewritten;
    void KeepChangeTime(const FileRef& file);
    // True when no dropped rewrite left its new contents behind (so the run can end its
    // journal; else recovery removes them later).
    [[nodiscard]] bool NothingLeftBehind() const;
    // True when the named copy is still under its name (or that cannot be told).
    [[nodiscard]] bool StillThere(const NamedCopy& copy) const;
    // Notes the modification time of `file`'s folder before the run's first change of its
    // entries (a rename, a rewrite's copy), once a folder. Best effort.
    void NoteFolderChange(const FileRef& file);
    // The "F" lines of the folders noted whose time the run moved, as it left them.
    [[nodiscard]] std::string FolderTimesLines() const;

    std::string m_runsFolder;
    RunObserver* m_tell = nullptr;
    std::string m_id;
    std::unique_ptr<JournalFile> m_file;
    std::string m_line;       // the record being written, its room kept for the next
    std::string m_start;      // the start folder's path, as the run names its files
    std::string m_startReal;  // and as the system names it (links lead there)
    std::optional<KeepPlaces> m_keepPlaces;
    std::map<Ticket, KeptRewrite> m_keptByTicket;
    std::map<Ticket, std::string> m_folderByTicket;  // as records name it
    const FileRef* m_rewriting = nullptr;            // the file whose contents are read now
    // Folders whose entries the run changed, in the order of their first change.
    struct ChangedFolder {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        FolderTimes times;  // the time after is read as the run ends
    };
    std::vector<ChangedFolder> m_changedFolders;
    std::set<std::pair<std::uint64_t, std::uint64_t>> m_changedFolderIds;
    std::uint64_t m_lastChangedFolder = 0;  // the serial of the folder handle noted last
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
    // The last write made while no rewrite waited (the map is empty then): most runs
    // never put a word back, and need no map for it.
    struct LastWritten {
        std::uint64_t device = 0;
        std::uint64_t folder = 0;
        std::string name;
        std::optional<WrittenWord> word;
    };
    LastWritten m_lastWritten;
    // Notes a write the run made to the entry `file` names, which it may put back.
    void Written(const FileRef& file, const WrittenWord& word);
    [[nodiscard]] bool LastWrittenIs(const platform::Folder& folder, std::string_view name) const;
    // The write noted of the entry `name` in `folder`, or null.
    [[nodiscard]] const WrittenWord* FindWritten(const platform::Folder& folder,
                                                 std::string_view name) const;
    void ForgetWritten(const platform::Folder& folder, std::string_view name);
    // Makes the write from `current` to `wanted` of `file` when it was foreseen, from the
    // state foreseen; nullopt when it was not.
    std::optional<std::error_code> WriteForeseen(const FileRef& file, std::uint16_t current,
                                                 std::uint16_t wanted);
    // True when `now` is the state `foreseen` (a mode not read agrees with any).
    [[nodiscard]] static bool SameState(const platform::RawAttributes& now,
                                        const platform::RawAttributes& foreseen);
    // The word a read gives of `state` under `name` (examining read-only, or not).
    [[nodiscard]] static std::uint16_t WordAsRead(const platform::RawAttributes& state,
                                                  std::string_view name, bool readOnlyMatters);
    // Puts a word the run wrote back from `written` exactly, and marks its record as not
    // made.
    std::error_code PutBack(const FileRef& file, WrittenWord word);
    std::size_t m_next = 1;
    std::size_t m_kept = 0;
    JournalSummary m_made;         // the changes made so far, by kind
    std::ptrdiff_t m_changes = 0;  // records of changes made
    struct LastRead {
        std::uint64_t folder = 0;  // the serial of the folder handle
        std::string name;
        bool link = false;
        std::optional<platform::RawAttributes> raw;
    };
    LastRead m_lastRead;
    std::map<std::uint64_t, bool> m_listedInodesTrusted;  // by device, once checked

    ForeseenQueue m_foreseen;
    bool m_foresightHolds = true;
    // The attribute states of the foreseen files, by entry, and which files they are (by
    // device and inode). The run asks of one file several times in a row (its read, its
    // write, its end): the entry found last is kept at hand.
    class KnownStates {
      public:
        [[nodiscard]] bool Empty() const { return m_states.empty(); }
        // The state of the entry `name`, or null; good until the next change here.
        [[nodiscard]] Known* Find(const EntryName& name);
        // Sets the state of the entry `name`; with `newFile`, notes its file as foreseen.
        void Put(const EntryName& name, const Known& known, bool newFile);
        // Forgets the entry `name`; with `file`, the file it holds as well.
        void Erase(const EntryName& name, bool file);
        // The entry `name` is named `newName` now, in the same folder.
        void Rename(const EntryName& name, const std::string& newName);
        [[nodiscard]] bool HasFile(std::uint64_t device, std::uint64_t inode) const;
        void Clear();

      private:
        struct FileIdHash {
            std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& id) const {
                return static_cast<std::size_t>(id.second * 0x9E3779B97F4A7C15u ^ id.first);
            }
        };
        using States = std::unordered_map<EntryKey, Known, EntryHash, EntryEqual>;
        using Files = std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, FileIdHash>;
        // The entry `name`, from the one found last where it is that.
        [[nodiscard]] States::iterator Locate(const EntryName& name);
        // Keeps an entry or a file taken out, whose room (its node and its name's) a later
        // one uses again: a group's states come and go a file at a time.
        void Spare(States::node_type node);
        void Spare(Files::node_type node);
        States m_states;
        Files m_files;
        std::vector<States::node_type> m_spareStates;
        std::vector<Files::node_type> m_spareFiles;
        // Spares kept at most: more than a group that reads states ahead holds (1 024);
        // beyond, they are freed.
        static constexpr std::size_t kMostSpare = 4096;
        States::iterator m_last;
        bool m_lastValid = false;  // any change may move the entries
    };
    KnownStates m_known;
    // What a rewritten file will be once its copy takes its place: its identity and state,
    // by ticket, for foreseeing the rest of its pipeline.
    struct CopyState {
        platform::EntryStatus identity;
        std::optional<platform::RawAttributes> raw;
        std::optional<EntryKey> entry;  // its name, once foreseen
    };
    std::map<Ticket, CopyState> m_copies;
    bool m_foreseesSets = false;  // some foreseen file has a Set step: copies' states are read
    // Files foreseen that wait for the group of rewrites kept next (ForeseenFile::waits).
    std::vector<ForeseenFile> m_waiting;
    // Foresees the waiting files, after the rewrites they wait for are recorded.
    void ForeseeWaiting();
};

}  // namespace quendal
