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
#include <string>
#include <string_view>
#include <unordered_map>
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
// rewrites is flushed) and passes every call on. Every change is recorded before it is
// made, so a record that cannot be written ends the run with a RunError and the change
// unmade; a change that then fails is marked as not made.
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
    // Makes the journal durable; its failure is handed back.
    Failure RunFinished() noexcept override;

    // ---- RewriteKeeper ----
    // Keeps each original of a group and records the rewrites, then flushes the journal.
    void KeepGroup(const std::vector<PendingRewrite>& rewrites) override;
    // Marks their records as not made and removes their kept originals' second names.
    void GroupDropped(const std::vector<Ticket>& tickets) noexcept override;

    [[nodiscard]] const std::string& Id() const { return m_id; }
    // The rewrites so far whose original could not be kept: they cannot be undone.
    [[nodiscard]] std::size_t NotUndoable() const { return m_made.notUndoable; }

  private:
    void KeepOne(const PendingRewrite& rewrite);
    // The folder of `file` below the start folder, as records name it. Throws RunError
    // for a folder outside it (which the run never reaches).
    [[nodiscard]] std::string RecordFolder(const FileRef& file) const;
    [[nodiscard]] std::string RelativeFolder(const std::string& path) const;
    [[nodiscard]] JournalRecord AttributeRecord(const FileRef& file,
                                                const platform::RawAttributes& before,
                                                const platform::RawAttributes& after);
    void Append(JournalRecord& record);
    // Records that the change of record `number` did not happen. Throws RunError.
    void NotMade(std::size_t number, JournalRecord::Kind kind);
    // The count of changes of `kind` made so far.
    std::size_t& Made(JournalRecord::Kind kind);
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
    // True when no dropped rewrite left its new contents behind (so the run can end its
    // journal; else recovery removes them later).
    [[nodiscard]] bool NothingLeftBehind() const;

    std::string m_runsFolder;
    RunObserver* m_tell = nullptr;
    std::string m_id;
    std::unique_ptr<JournalFile> m_file;
    std::string m_start;      // the start folder's path, as the run names its files
    std::string m_startReal;  // and as the system names it (links lead there)
    std::optional<KeepPlaces> m_keepPlaces;
    std::map<Ticket, KeptRewrite> m_keptByTicket;
    std::map<Ticket, std::string> m_folderByTicket;  // as records name it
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
};

}  // namespace quendal
