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
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

    // Renames `file` to `newName` in its folder (`newPath` in messages), never replacing
    // an existing entry. Throws RunError.
    virtual void Rename(const FileRef& file, const std::string& newName,
                        const std::string& newPath) = 0;

    // Replaces `search` by `replacement` inside `file` (see ReplaceInFile). The new
    // contents may be left pending, to be put in place by CommitPendingContents together
    // with others (one flush for a group); PendingContents() tells. Throws RunError.
    [[nodiscard]] virtual ContentOutcome ReplaceContents(const FileRef& file,
                                                         std::string_view search,
                                                         std::string_view replacement,
                                                         const BlockGate& gate) = 0;

    // How many content rewrites wait, and whether the group is large (or old) enough to be
    // committed now.
    [[nodiscard]] virtual std::size_t PendingContents() const { return 0; }
    [[nodiscard]] virtual bool PendingContentsDue() const { return false; }

    // Makes every pending rewrite durable with one flush. Throws RunError.
    virtual void FlushPendingContents() {}

    // Puts the oldest pending rewrite in its file's place. Throws RunError.
    virtual void CommitPendingContent() {}

    // Drops every pending rewrite: their files stay as they were.
    virtual void DiscardPendingContents() {}

    // `file` begins its pipeline; it has gone through the whole of it (under the name it
    // has now). Files finish in the order they began; a file whose pipeline an error or a
    // stop cut short never finishes, unless the observer chose to go on past its error
    // (RunObserver::FileFailed): then it finishes as the failed step left it.
    virtual void FileStarted(const FileRef& /*file*/) {}
    virtual void FileFinished(const FileRef& /*file*/) {}

    // The run has ended, however it ended: what it changed is made durable.
    virtual void RunFinished() {}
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
    void Rename(const FileRef& file, const std::string& newName,
                const std::string& newPath) override {
        m_inner.Rename(file, newName, newPath);
    }
    ContentOutcome ReplaceContents(const FileRef& file, std::string_view search,
                                   std::string_view replacement, const BlockGate& gate) override {
        return m_inner.ReplaceContents(file, search, replacement, gate);
    }
    std::size_t PendingContents() const override { return m_inner.PendingContents(); }
    bool PendingContentsDue() const override { return m_inner.PendingContentsDue(); }
    void FlushPendingContents() override { m_inner.FlushPendingContents(); }
    void CommitPendingContent() override { m_inner.CommitPendingContent(); }
    void DiscardPendingContents() override { m_inner.DiscardPendingContents(); }
    void FileStarted(const FileRef& file) override { m_inner.FileStarted(file); }
    void FileFinished(const FileRef& file) override { m_inner.FileFinished(file); }
    void RunFinished() override { m_inner.RunFinished(); }

  protected:
    Effects& m_inner;
};

// Acts on the real file system. Content rewrites are grouped: each copy's writeback starts
// at once, and one flush of the file system makes a whole group durable before its renames
// (a group holds at most kGroupFiles files, kGroupBytes bytes, or kGroupAge of work). At
// the end of the run one more flush makes its renames and attribute writes durable.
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
    void Rename(const FileRef& file, const std::string& newName,
                const std::string& newPath) override;
    ContentOutcome ReplaceContents(const FileRef& file, std::string_view search,
                                   std::string_view replacement, const BlockGate& gate) override;
    std::size_t PendingContents() const override;
    bool PendingContentsDue() const override;
    void FlushPendingContents() override;
    void CommitPendingContent() override;
    void DiscardPendingContents() override;
    void RunFinished() override;

    // Called with the rewrites of a group before the group is flushed (and so before any
    // of them takes its file's place): what it leaves on their file systems is made
    // durable by the same flush. A throw ends the run there, with no file of the group
    // changed.
    using BeforeFlush = std::function<void(const std::vector<PendingRewrite>&)>;
    void SetBeforeFlush(BeforeFlush hook) { m_beforeFlush = std::move(hook); }

  private:
    // Remembers the file system of `folder`, to be flushed at the end of the run.
    void Touched(const platform::Folder& folder);

    struct Pending;
    std::unique_ptr<Pending> m_pending;
    bool m_durable;
    std::map<std::uint64_t, platform::Folder> m_touched;  // by device
    BeforeFlush m_beforeFlush;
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
    void Rename(const FileRef& file, const std::string& newName,
                const std::string& newPath) override;
    ContentOutcome ReplaceContents(const FileRef& file, std::string_view search,
                                   std::string_view replacement, const BlockGate& gate) override;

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
    ContentOutcome ReplaceContents(const FileRef& file, std::string_view search,
                                   std::string_view replacement, const BlockGate& gate) override;
    void CommitPendingContent() override;
    void DiscardPendingContents() override;
    void FileStarted(const FileRef& file) override;
    void FileFinished(const FileRef& file) override;
    void RunFinished() override;

  private:
    // What one file did, told once every file before it has finished.
    struct Told {
        std::string path;  // the file's name as it is now
        std::vector<std::function<void()>> held;
    };

    // Tells `report` now when `path` is the oldest unfinished file, else holds it back.
    template <typename Report>
    void Tell(const std::string& path, Report report);
    Told* Find(const std::string& path);

    RunObserver& m_observer;
    bool m_wholeWords;
    std::deque<std::pair<std::string, std::size_t>> m_pending;  // path, replacements
    std::deque<Told> m_files;                                   // unfinished, oldest first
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
    void Rename(const FileRef& file, const std::string& newName,
                const std::string& newPath) override;
    ContentOutcome ReplaceContents(const FileRef& file, std::string_view search,
                                   std::string_view replacement, const BlockGate& gate) override;
    void FileFinished(const FileRef& file) override;
    void RunFinished() override;

  private:
    struct HeldWrite {
        const platform::Folder* folder;
        std::string name;
        bool link;
        std::string path;
        std::uint16_t current;
        std::uint16_t wanted;
    };

    // Writes the held word, if any. Its failure reaches the observer through the layers
    // below (the reporter), like every attribute write's.
    void WriteHeld();

    bool m_anyAttributeBit;
    std::optional<HeldWrite> m_held;
};

}  // namespace quendal
