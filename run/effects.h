// Every change a run makes to the file system, behind one interface: the real effects act
// on the disk; decorators on the forwarding base record them instead (a dry run), report
// them, or merge attribute writes. One error convention: attribute reads and writes
// return their error, since the run ignores a failed one; everything else throws the
// RunError that ends the run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "files/replace_in_file.h"
#include "platform/errors.h"
#include "platform/fs.h"
#include "run/observer.h"

namespace quendal {

// A failure of a call that finishes a file or a run: such calls never throw; they hand
// back the RunError that ended their work (null when none), for the run to report.
using Failure = std::exception_ptr;

// What a file's pipeline will change, as the run foresees it before the file begins: its
// Clear step's write, its rename, its Set step's write, each as the run will ask for it
// when nothing before it fails and no setting changes meanwhile. Effects that record
// every change before it is made (a journal: Effects::WritesAhead) record a whole group
// of files this way and make the group durable at once, not file by file.
struct ForeseenFile {
    FileRef listed;               // the entry as listed; its name is what is renamed
    bool wordsForeseen = false;   // the steps' words are foreseen (the file is no link)
    std::uint16_t clear = 0;      // the Clear step's bits; 0: that step writes nothing
    std::uint16_t set = 0;        // the Set step's bits
    bool rawBeforeClear = false;  // the run reads the raw state before the Clear step's write
    bool contentStep = false;     // a content step comes after the Clear step
    std::string newName{};        // "" when it keeps its name
    // Its rewrite waits under this ticket: only its rename and Set step are still to come,
    // on the new file that takes its name (foreseen when its group is put in place).
    Ticket ticket = 0;
    // It waits for its rewrite's group, or behind a file that does: its changes come after
    // the rewrites of the group that is kept next, and are recorded after theirs.
    bool waits = false;
    // Set by the layers the foresight passes, as they change the calls below them: every
    // read examines read-only; the Clear and the Set step's writes reach the disk as one.
    bool wholeWords = false;
    bool writesMerged = false;
};

class Effects {
  public:
    virtual ~Effects() = default;

    // The attribute word of `file` for an edit. When `readOnlyMatters` is false the edit
    // leaves read-only alone, and the effects may skip examining it (it reads as clear).
    [[nodiscard]] virtual platform::Result<std::uint16_t> ReadAttributes(const FileRef& file,
                                                                         bool readOnlyMatters) = 0;

    // Changes the word of `file` from `current` (as just read) to `wanted`; only what
    // differs is written.
    [[nodiscard]] virtual std::error_code WriteAttributes(const FileRef& file,
                                                          std::uint16_t current,
                                                          std::uint16_t wanted) = 0;

    // The attribute state of `file` exactly as it is kept, and its restoration (only what
    // differs is written): for putting back a word the run wrote to a file it then drops.
    // A dry run, which keeps no raw state, answers kNotSupported.
    [[nodiscard]] virtual platform::Result<platform::RawAttributes> ReadRawAttributes(
        const FileRef& file) = 0;
    [[nodiscard]] virtual std::error_code WriteRawAttributes(const FileRef& file,
                                                             const platform::RawAttributes& from,
                                                             const platform::RawAttributes& to) = 0;

    // Renames `file` to `newName` in its folder (`newPath` in messages), never replacing
    // an existing entry. Throws RunError.
    virtual void Rename(const FileRef& file, const std::string& newName,
                        const std::string& newPath) = 0;

    // Replaces `search` by `replacement` inside `file` (see ReplaceInFile). The new
    // contents may be left pending, to be put in place by CommitPendingContent together
    // with others (one flush for a group): the outcome's ticket then names the pending
    // rewrite. Throws RunError.
    [[nodiscard]] virtual ContentOutcome ReplaceContents(const FileRef& file,
                                                         const ReplacePlan& plan,
                                                         const BlockGate& gate) = 0;

    // How many content rewrites wait, and whether the group is large (or old) enough to be
    // committed now.
    [[nodiscard]] virtual std::size_t PendingContents() const { return 0; }
    [[nodiscard]] virtual bool PendingContentsDue() const { return false; }

    // Makes every pending rewrite durable with one flush. Throws RunError.
    virtual void FlushPendingContents() {}

    // Puts the pending rewrite `ticket` in its file's place (flushing its group first when
    // that has not happened). false when no rewrite waits under that ticket (it was
    // dropped). Throws RunError.
    [[nodiscard]] virtual bool CommitPendingContent(Ticket /*ticket*/) { return false; }

    // Drops every pending rewrite: their files stay as they were. Never throws.
    virtual void DiscardPendingContents() noexcept {}

    // `file` begins its pipeline; it has gone through the whole of it (under the name it
    // has now). Files finish in the order they began; a file whose pipeline an error or a
    // stop cut short never finishes, unless the observer chose to go on past its error
    // (RunObserver::FileFailed): then it finishes as the failed step left it. A file the
    // run drops after an error (its changes put back) is told by FileDropped instead.
    virtual void FileStarted(const FileRef& /*file*/) {}
    [[nodiscard]] virtual Failure FileFinished(const FileRef& /*file*/) noexcept { return {}; }
    virtual void FileDropped(const std::string& /*path*/) noexcept {}

    // The run has ended, however it ended: what it changed is made durable.
    [[nodiscard]] virtual Failure RunFinished() noexcept { return {}; }

    // ---- Foresight, for effects that record every change durably before making it ----

    // True when the effects want each file's changes foreseen before it begins, in groups
    // (Foresee, then ForeseenGroupEnd): a change foreseen in a group that ended is recorded
    // already, and costs no flush of its own. Asked once, when the run starts.
    [[nodiscard]] virtual bool WritesAhead() const { return false; }

    // Tells what the file `file.listed` will change; files are foreseen in the order they
    // begin, a group ahead of them. Throws RunError.
    virtual void Foresee(const ForeseenFile& /*file*/) {}

    // The group foreseen so far is complete: its records are made durable now, with one
    // flush (the flush that keeps a group of rewrites, for the files that wait for it).
    // Throws RunError.
    virtual void ForeseenGroupEnd() {}

    // False once the foresight no longer holds: a change came that was not foreseen (or not
    // as foreseen), and what was foreseen after it was dropped. The run then foresees
    // again from the file it begins next.
    [[nodiscard]] virtual bool ForesightHolds() const { return true; }

    // Drops what was foreseen and not made: the run will change files in another order
    // than it foresaw (the files that wait for their rewrites, before the files after
    // them). Throws RunError.
    virtual void DropForesight() {}
};

// Passes every call on to another Effects; decorators override what they change.
class ForwardingEffects : public Effects {
  public:
    explicit ForwardingEffects(Effects& inner) : m_inner(inner) {}

    platform::Result<std::uint16_t> ReadAttributes(const FileRef& file,
                                                   bool readOnlyMatters) override {
        return m_inner.ReadAttributes(file, readOnlyMatters);
    }
    std::error_code WriteAttributes(const FileRef& file, std::uint16_t current,
                                    std::uint16_t wanted) override {
        return m_inner.WriteAttributes(file, current, wanted);
    }
    platform::Result<platform::RawAttributes> ReadRawAttributes(const FileRef& file) override {
        return m_inner.ReadRawAttributes(file);
    }
    std::error_code WriteRawAttributes(const FileRef& file, const platform::RawAttributes& from,
                                       const platform::RawAttributes& to) override {
        return m_inner.WriteRawAttributes(file, from, to);
    }
    void Rename(const FileRef& file, const std::string& newName,
                const std::string& newPath) override {
        m_inner.Rename(file, newName, newPath);
    }
    ContentOutcome ReplaceContents(const FileRef& file, const ReplacePlan& plan,
                                   const BlockGate& gate) override {
        return m_inner.ReplaceContents(file, plan, gate);
    }
    std::size_t PendingContents() const override { return m_inner.PendingContents(); }
    bool PendingContentsDue() const override { return m_inner.PendingContentsDue(); }
    void FlushPendingContents() override { m_inner.FlushPendingContents(); }
    bool CommitPendingContent(Ticket ticket) override {
        return m_inner.CommitPendingContent(ticket);
    }
    void DiscardPendingContents() noexcept override { m_inner.DiscardPendingContents(); }
    void FileStarted(const FileRef& file) override { m_inner.FileStarted(file); }
    Failure FileFinished(const FileRef& file) noexcept override {
        return m_inner.FileFinished(file);
    }
    void FileDropped(const std::string& path) noexcept override { m_inner.FileDropped(path); }
    Failure RunFinished() noexcept override { return m_inner.RunFinished(); }
    bool WritesAhead() const override { return m_inner.WritesAhead(); }
    void Foresee(const ForeseenFile& file) override { m_inner.Foresee(file); }
    void ForeseenGroupEnd() override { m_inner.ForeseenGroupEnd(); }
    bool ForesightHolds() const override { return m_inner.ForesightHolds(); }
    void DropForesight() override { m_inner.DropForesight(); }

  protected:
    Effects& m_inner;
};

// What the journal needs from the real effects, through a port of its own: each group of
// rewrites before it is flushed (and so before any of them takes its file's place), and
// the rewrites that were then dropped after all.
class RewriteKeeper {
  public:
    virtual ~RewriteKeeper() = default;

    // Called with a group's rewrites before the group is flushed: what it leaves on their
    // file systems is made durable by the same flush. A throw (RunError) ends the run
    // there, with no file of the group changed.
    virtual void KeepGroup(const std::vector<PendingRewrite>& rewrites) = 0;

    // The rewrites with these tickets, kept before, were dropped: their files stay as they
    // were. Never throws (a span, so that a caller short of memory can tell them one by
    // one).
    virtual void GroupDropped(std::span<const Ticket> tickets) noexcept = 0;

    // A rewrite's copy was just made under the name `name` in `folder` (a file system with
    // no unnamed files), before its first byte and before its group. A throw (RunError)
    // ends the rewrite: the copy is removed, the file stays as it was.
    virtual void CopyNamed(const platform::Folder& folder, const std::string& name,
                           const platform::EntryStatus& copy) = 0;
};

// Acts on the real file system. Content rewrites are grouped: each copy's writeback starts
// at once, and one flush of the file system makes a whole group durable before its renames
// (a group holds at most kGroupFiles files and an eighth of the files the process may hold
// open, as each rewrite holds its copy and its original open; kGroupBytes bytes; kGroupAge
// of work). At the end of the run one more flush makes its renames and attribute writes
// durable.
class RealEffects final : public Effects {
  public:
    static constexpr std::size_t kGroupFiles = 128;
    static constexpr std::int64_t kGroupBytes = std::int64_t{64} << 20;
    static constexpr auto kGroupAge = std::chrono::milliseconds(500);

    // Without `durable`, the flushes are left out (rewrites are still renamed only once
    // written and closed): for measuring what durability costs, never for users' files.
    explicit RealEffects(bool durable = true);
    ~RealEffects() override;

    platform::Result<std::uint16_t> ReadAttributes(const FileRef& file,
                                                   bool readOnlyMatters) override;
    std::error_code WriteAttributes(const FileRef& file, std::uint16_t current,
                                    std::uint16_t wanted) override;
    platform::Result<platform::RawAttributes> ReadRawAttributes(const FileRef& file) override;
    std::error_code WriteRawAttributes(const FileRef& file, const platform::RawAttributes& from,
                                       const platform::RawAttributes& to) override;
    void Rename(const FileRef& file, const std::string& newName,
                const std::string& newPath) override;
    ContentOutcome ReplaceContents(const FileRef& file, const ReplacePlan& plan,
                                   const BlockGate& gate) override;
    std::size_t PendingContents() const override;
    bool PendingContentsDue() const override;
    void FlushPendingContents() override;
    bool CommitPendingContent(Ticket ticket) override;
    void DiscardPendingContents() noexcept override;
    Failure RunFinished() noexcept override;

    // The keeper told of every group before its flush and of dropped rewrites; null for
    // none. It must outlive the calls it is told of.
    void SetKeeper(RewriteKeeper* keeper) { m_keeper = keeper; }

  private:
    // Remembers the file system of `folder`, to be flushed at the end of the run.
    void Touched(const platform::Folder& folder);
    // The inode a write or a rename must still find under `file`'s name, so that a file
    // saved in its place since the listing is left alone: the listed one, where the
    // listing's numbers are the files' own on that file system; 0 (not checked) otherwise.
    [[nodiscard]] std::uint64_t ExpectedInode(const FileRef& file);

    struct Pending;
    std::unique_ptr<Pending> m_pending;
    bool m_durable;
    std::size_t m_groupFiles;  // kGroupFiles, or fewer where descriptors are few
    std::map<std::uint64_t, platform::Folder> m_touched;  // by device
    RewriteKeeper* m_keeper = nullptr;
    Ticket m_lastTicket = 0;
    std::unordered_map<std::uint64_t, bool> m_listedInodesTrusted;  // by device
};

// Changes nothing on disk, but answers every later call as the disk would answer after
// the changes it was asked for, so that each step of a dry run sees the earlier ones (the
// Set step finds the file under its new name, a cleared read-only bit lets the content
// step in). What it keeps, per path as the run sees it: which real file it is, and the
// attribute word it would have now.
//
// It follows the platform's rules rather than restating them: a rename never replaces an
// existing entry (183) and needs its source (2); a file whose read-only bit is set (in the
// recorded state) is refused by the content step with "Cannot open file <path>"; a content
// step that would replace something sets the archive bit; attribute writes change what
// platform::WordAfterWrite says and fail on a stored word of an unknown form; a name
// beginning with '.' stays hidden. Content
// replacements are counted on the real file and never written. It cannot foresee writes
// that the real file system would refuse (no extended attributes, a full disk): it records
// them as made.
class DryRunEffects final : public Effects {
  public:
    platform::Result<std::uint16_t> ReadAttributes(const FileRef& file,
                                                   bool readOnlyMatters) override;
    std::error_code WriteAttributes(const FileRef& file, std::uint16_t current,
                                    std::uint16_t wanted) override;
    // The raw state is the dry run's own word, which only WriteRawAttributes reads back:
    // a word the run puts back is put back here the same way as on the disk.
    platform::Result<platform::RawAttributes> ReadRawAttributes(const FileRef& file) override;
    std::error_code WriteRawAttributes(const FileRef& file, const platform::RawAttributes& from,
                                       const platform::RawAttributes& to) override;
    void Rename(const FileRef& file, const std::string& newName,
                const std::string& newPath) override;
    ContentOutcome ReplaceContents(const FileRef& file, const ReplacePlan& plan,
                                   const BlockGate& gate) override;

    // True when the last WriteAttributes stored a word where the file had none (or one
    // whose attribute field held nothing): a change on disk even where no bit changed.
    [[nodiscard]] bool StoredAnew() const { return m_storedAnew; }

  private:
    // A path the dry run has touched.
    struct Entry {
        std::string realName;  // the entry on disk it stands for, in the same folder
        bool link = false;
        // The word without the hidden bit that the name's leading dot gives; an error when
        // it could not be read.
        platform::Result<std::uint16_t> ownWord{std::uint16_t{0}};
        // How its stored word reads: a write stores one where there is none, and fails on
        // one of an unknown form.
        platform::StoredWord stored = platform::StoredWord::kNone;
    };

    [[nodiscard]] bool Exists(const FileRef& file) const;
    // The recorded entry of `file`, made from the file on disk the first time.
    Entry& Touch(const FileRef& file);

    std::unordered_map<std::string, Entry> m_entries;  // by path
    std::unordered_set<std::string> m_gone;            // paths renamed away
    bool m_storedAnew = false;
};

// Tells `observer` about each change that was made: a rename, an attribute write that
// changed the word (a failed one as such; one that changes nothing is not told), and a
// content rewrite once it is in place. The changes are told file by file, in the order
// the files began, even where a file's steps wait for its group while later files begin:
// what a later file did is held back until the earlier ones have finished. With
// `wholeWords`, reads the whole attribute word so that the reports show every bit. Errors
// pass through untouched.
class ReportingEffects final : public ForwardingEffects {
  public:
    ReportingEffects(Effects& inner, RunObserver& observer, bool wholeWords)
        : ForwardingEffects(inner), m_observer(observer), m_wholeWords(wholeWords) {}

    platform::Result<std::uint16_t> ReadAttributes(const FileRef& file,
                                                   bool readOnlyMatters) override;
    std::error_code WriteAttributes(const FileRef& file, std::uint16_t current,
                                    std::uint16_t wanted) override;
    void Rename(const FileRef& file, const std::string& newName,
                const std::string& newPath) override;
    ContentOutcome ReplaceContents(const FileRef& file, const ReplacePlan& plan,
                                   const BlockGate& gate) override;
    bool CommitPendingContent(Ticket ticket) override;
    void DiscardPendingContents() noexcept override;
    void FileStarted(const FileRef& file) override;
    Failure FileFinished(const FileRef& file) noexcept override;
    void FileDropped(const std::string& path) noexcept override;
    Failure RunFinished() noexcept override;
    // With `wholeWords`, every read below examines read-only.
    void Foresee(const ForeseenFile& file) override;

  private:
    // What one file did, told once every file before it has finished.
    struct Told {
        std::string path;  // the file's name as it is now
        std::vector<std::function<void()>> held;
    };

    // Calls `report(path)` now when `path` is the oldest unfinished file (or one the run
    // did not announce), else holds it back with a copy of the path: the common case
    // copies nothing.
    template <typename Report>
    void Tell(const std::string& path, Report report);
    Told* Find(const std::string& path);
    // Tells what the oldest unfinished file has held back, now that it is the oldest. An
    // observer that throws is kept for the next call that finishes (TakeToldFailure).
    void TellHeldOfOldest() noexcept;
    // Calls `report`, keeping what it throws.
    void TellKeepingFailure(const std::function<void()>& report) noexcept;
    // The first failure of the observer since the last call, handed on.
    [[nodiscard]] Failure TakeToldFailure(Failure failure) noexcept;

    RunObserver& m_observer;
    bool m_wholeWords;
    struct PendingTold {
        std::string path;
        std::size_t replacements;
    };
    std::map<Ticket, PendingTold> m_pending;  // told once in place
    std::deque<Told> m_files;                 // unfinished, oldest first
    std::string m_sparePath;                  // a finished file's path, its room kept
    Failure m_toldFailure;                    // what the observer threw while held reports went
};

// Saves attribute reads and writes that cannot matter, for a run whose attribute edit is
// fixed from start to end (quendal-batch's is):
//  - with no attribute bit in the edit, every word is only written back unchanged, so it is
//    neither read nor written;
//  - a write is held back until the next call: when that call reads the same file, the
//    word just written is the answer, and when it writes the same file again (the Set step
//    right after the Clear step, with no content step or rename between them), the two
//    writes become one, from the first word to the last. Any other call, and the end of
//    the file's pipeline, writes the held word first, so the disk sees every change in the
//    order the run made it.
class CoalescingEffects final : public ForwardingEffects {
  public:
    CoalescingEffects(Effects& inner, bool anyAttributeBit)
        : ForwardingEffects(inner), m_anyAttributeBit(anyAttributeBit) {}

    platform::Result<std::uint16_t> ReadAttributes(const FileRef& file,
                                                   bool readOnlyMatters) override;
    std::error_code WriteAttributes(const FileRef& file, std::uint16_t current,
                                    std::uint16_t wanted) override;
    platform::Result<platform::RawAttributes> ReadRawAttributes(const FileRef& file) override;
    std::error_code WriteRawAttributes(const FileRef& file, const platform::RawAttributes& from,
                                       const platform::RawAttributes& to) override;
    void Rename(const FileRef& file, const std::string& newName,
                const std::string& newPath) override;
    ContentOutcome ReplaceContents(const FileRef& file, const ReplacePlan& plan,
                                   const BlockGate& gate) override;
    Failure FileFinished(const FileRef& file) noexcept override;
    void FileDropped(const std::string& path) noexcept override;
    Failure RunFinished() noexcept override;
    // Foresees the writes as they will reach the layers below: none without an attribute
    // bit, and one for the Clear and the Set step where nothing comes between them.
    void Foresee(const ForeseenFile& file) override;

  private:
    // A write held back, in the folder whose handle m_handle duplicates: the run's own
    // handle may be closed by the time the write is made (an error unwinding the run).
    struct HeldWrite {
        std::string name;
        bool link = false;
        std::string path;
        std::uint16_t current = 0;
        std::uint16_t wanted = 0;
    };

    [[nodiscard]] bool Holds(const FileRef& file) const;
    // Writes the held word, if any. Its failure to change the word reaches the observer
    // through the layers below (the reporter), like every attribute write's; a RunError
    // (the journal cannot record it) is thrown.
    void WriteHeld();
    // WriteHeld for the calls that finish: the RunError is handed back instead.
    [[nodiscard]] Failure WriteHeldForFinish() noexcept;
    // Makes m_handle a handle of `folder`'s, duplicated once per folder; false when the
    // handle cannot be had (the write is then made at once).
    [[nodiscard]] bool HoldFolder(const platform::Folder& folder);

    bool m_anyAttributeBit;
    HeldWrite m_held;  // the write held back, while m_holding
    bool m_holding = false;
    platform::Folder m_handle;
    std::uint64_t m_handleOf = 0;  // the serial of the run's folder m_handle duplicates
};

}  // namespace quendal
