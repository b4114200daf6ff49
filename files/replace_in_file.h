// Replacement of a text inside a file's contents, safe under every failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "text/pattern.h"

namespace quendal {

// Asked before each block is searched: the block's case sensitivity, or whether to stop.
// While the search of one block goes on long (a regular expression that backtracks), it is
// asked again with the same index about every kStopCheckInterval (text/pattern.h), and
// then only its `stop` counts.
struct BlockDecision {
    bool caseSensitive = false;
    bool stop = false;
};
// `blockIndex` counts the blocks of one file from 0. A file longer than one block is read
// in blocks of kContentBlockBytes, so block n starts at n * kContentBlockBytes.
inline constexpr std::size_t kContentBlockBytes = std::size_t{1} << 20;
using BlockGate = std::function<BlockDecision(std::size_t blockIndex)>;

// A file of a run: the entry `name` of the open `folder` (a link to a file when `link`,
// which is then followed), named `path` in messages.
struct FileRef {
    const platform::Folder& folder;
    std::string_view name;
    bool link = false;
    const std::string& path;
    std::uint64_t listedInode = 0;  // the entry's inode as listed; 0 when not known (or
                                    // no longer: its contents were rewritten)
    // The path of `folder` when `path` does not end in `name`: the file a listed link
    // leads to, reached in its own folder and named by the link in messages. Null
    // otherwise (the folder is `path` without `name`).
    const std::string* folderPath = nullptr;
};

// Names one pending rewrite of a run; 0 names none.
using Ticket = std::uint64_t;

// What a content step did.
struct ContentOutcome {
    std::size_t replacements = 0;
    bool stopped = false;  // the gate said stop: the file was left as it was
    Ticket ticket = 0;     // the rewrite waits for its group under this ticket; 0: it does not
};

// Replaces every occurrence of `search` (not empty) in the file, left to right without
// overlap, in the whole file, also across block boundaries; the inserted replacement is
// never searched again.
//
// Rules:
//  - a file without an occurrence is not touched at all (same bytes, times, inode);
//  - the new contents go to a temporary file in the file's folder that has no name while
//    it is written (O_TMPFILE), or, where the file system has no such files, to a fresh
//    "<name>.$$$" (another free name when that one exists; an existing file is never
//    truncated); after every byte was written, the copy given the file's metadata and
//    closed without error, it is flushed to the disk and then takes the file's place in
//    one atomic rename, which moves this very copy over this very file (both checked);
//  - while the file is rewritten it holds a write lease where the file system gives one:
//    a file another program has open, or opens meanwhile, is left as it was;
//  - the rewritten file keeps its permission bits, owner (where allowed), extended
//    attributes and so its hidden and system bits, and gets its archive bit set;
//  - a symbolic link stays a link: the file it points to is rewritten, in its own folder;
//  - the gate is asked before each block; when it says stop, the file is left as it was;
//  - sizes are 64-bit and memory stays constant whatever the file's size.
// Errors, each a RunError after which the file is as it was and no temporary file is left:
// "Cannot open file <path>" when it cannot be opened for reading and writing (its
// read-only bit included) or is open elsewhere, "Cannot create file <temp>" when no
// temporary file can be made, and the I/O error of its code for a failed read, write,
// close, flush or rename. An entry that is no longer a regular file (a FIFO or device
// swapped in, a link where a file was listed) is left alone: kNotAFile, no replacement.
//
// A plan (text/pattern.h) with a regular expression or several pairs replaces by its own
// rules, with the same guarantees; a match it cannot decide within its bounds (match limit,
// search time, longest match, longest replacement) fails the file: "Cannot replace in
// <path>: <why>", the RunError's code the PatternLimit (whose message is the reason: "the
// pattern needs too much backtracking"), the file as it was. A stop the gate asks for during
// a long search leaves the file as a stop between blocks does.
[[nodiscard]] ContentOutcome ReplaceInFile(const FileRef& target, const ReplacePlan& plan,
                                           const BlockGate& gate);
[[nodiscard]] ContentOutcome ReplaceInFile(const FileRef& target, std::string_view search,
                                           std::string_view replacement, const BlockGate& gate);

// Hears of a copy made under a name of its own (where the file system has no unnamed
// files) as soon as it is made, before its first byte: its folder, name and status, so that
// a process stopped meanwhile can be cleaned up after. A throw (RunError) ends the rewrite:
// the copy is removed, the file left as it was.
using NamedCopyHook = std::function<void(const platform::Folder& folder, const std::string& name,
                                         const platform::EntryStatus& copy)>;

// A rewritten copy that waits to take its file's place: written, closed to further
// writes, its writeback started, not yet flushed nor renamed. Dropping it leaves the file
// as it was and the copy gone. Move-only.
class PendingRewrite {
  public:
    PendingRewrite();
    ~PendingRewrite();
    PendingRewrite(PendingRewrite&&) noexcept;
    PendingRewrite& operator=(PendingRewrite&&) noexcept;

    // The copy's size in bytes and the device of its file system.
    [[nodiscard]] std::int64_t Size() const;
    [[nodiscard]] std::uint64_t Device() const;

    // Flushes the copy alone (for a rewrite that is not part of a group).
    void Flush();

    // Flushes the whole file system the copy lies on, and with it every other copy there.
    void FlushFileSystem();

    // The folder the file lies in (for a link: the folder of the file it points to), the
    // file's name there, and its path in messages.
    [[nodiscard]] const platform::Folder& OwnFolder() const;
    [[nodiscard]] const std::string& TargetName() const;
    [[nodiscard]] const std::string& Path() const;
    // The name the new contents have in OwnFolder for the instant before they take the
    // file's name (chosen when the rewrite begins), so that a killed run's leftover can be
    // told and removed.
    [[nodiscard]] const std::string& LinkName() const;

    // The ticket the run knows this rewrite by (0 until given one).
    [[nodiscard]] Ticket GetTicket() const { return m_ticket; }
    void SetTicket(Ticket ticket) { m_ticket = ticket; }

    // The status of the file as it was read, and of the copy that will take its place.
    [[nodiscard]] platform::Result<platform::EntryStatus> OriginalStatus() const;
    [[nodiscard]] platform::Result<platform::EntryStatus> CopyStatus() const;
    // The copy's attribute state, which the file has once the copy takes its place.
    [[nodiscard]] platform::Result<platform::RawAttributes> CopyRawAttributes() const;

    // Keeps the original file, so that the rewrite can be taken back: gives this very
    // file (not whatever has its name now) the further name `name` in `folder`, which
    // must lie on the same file system; no byte is copied. 183 when `name` exists.
    [[nodiscard]] std::error_code KeepOriginal(const platform::Folder& folder,
                                               std::string_view name) const;

    // Keeps a copy of the original as the new file `name` in `folder` (any file system),
    // with its permission bits and extended attributes, flushed to the disk.
    [[nodiscard]] std::error_code CopyOriginal(const platform::Folder& folder,
                                               std::string_view name) const;

    // Lets another program that opens the file while the rewrite waits go on at once: its
    // open broke the lease, so the rewrite cannot take the file's place any more (Commit
    // fails as it would); the lease is given up now rather than when the group is
    // committed, which may be a large file later. Never throws.
    void YieldBrokenLease() noexcept;

    // Puts the copy in the file's place; the copy's bytes must be on the disk by now
    // (Flush, or a flush of its whole file system). Throws RunError, after which the file
    // is as it was: "Cannot open file <path>" when another program opened the file
    // meanwhile or it is no longer the file that was read, else the I/O error.
    void Commit();

    struct State;

  private:
    friend ContentOutcome PrepareRewrite(const FileRef&, const ReplacePlan&, const BlockGate&,
                                         PendingRewrite&, const NamedCopyHook&);
    std::unique_ptr<State> m_state;
    Ticket m_ticket = 0;
};

// ReplaceInFile up to the rename: on replacements, `pending` holds the copy (check
// outcome.replacements); nothing is left pending when there are none, on a stop, or on an
// error (a RunError, as ReplaceInFile's). `onNamedCopy`, when given, hears of a named copy.
[[nodiscard]] ContentOutcome PrepareRewrite(const FileRef& target, const ReplacePlan& plan,
                                            const BlockGate& gate, PendingRewrite& pending,
                                            const NamedCopyHook& onNamedCopy = {});

// Rewrites made durable together: one flush of each file system they lie on makes every
// copy of the group durable before any of them is renamed.
class RewriteGroup {
  public:
    void Add(PendingRewrite rewrite);
    [[nodiscard]] bool Empty() const { return m_rewrites.empty(); }
    [[nodiscard]] std::size_t Count() const { return m_rewrites.size(); }
    [[nodiscard]] std::int64_t Bytes() const { return m_bytes; }

    // The rewrites waiting, in the order they were added.
    [[nodiscard]] const std::vector<PendingRewrite>& Rewrites() const { return m_rewrites; }

    // Flushes every copy (unless not `durable`) and hands the rewrites over, in the order
    // they were added, to be committed; the group is empty afterwards. Throws RunError (the
    // rewrites are dropped then: their files stay as they were).
    [[nodiscard]] std::vector<PendingRewrite> Flush(bool durable = true);

    // YieldBrokenLease for each rewrite of the group.
    void YieldBrokenLeases() noexcept;

    // Drops every rewrite: their files stay as they were.
    void Discard();
    // Takes every rewrite out of the group without allocating: their copies go when they do.
    [[nodiscard]] std::vector<PendingRewrite> TakeAll() noexcept;

  private:
    std::vector<PendingRewrite> m_rewrites;
    std::int64_t m_bytes = 0;
};

// Counts the replacements ReplaceInFile would make, changing nothing. The file is only
// read, so its read-only bit does not matter here; "Cannot open file <path>" when it
// cannot be read, the I/O error of its code for a failed read.
[[nodiscard]] ContentOutcome CountInFile(const FileRef& target, const ReplacePlan& plan,
                                         const BlockGate& gate);
[[nodiscard]] ContentOutcome CountInFile(const FileRef& target, std::string_view search,
                                         std::string_view replacement, const BlockGate& gate);

// Path-based forms, links followed, asking `caseSensitive` before each block.
using CaseSensitivityQuery = std::function<bool()>;
std::size_t ReplaceInFile(const std::string& path, std::string_view search,
                          std::string_view replacement, const CaseSensitivityQuery& caseSensitive);
[[nodiscard]] std::size_t CountInFile(const std::string& path, std::string_view search,
                                      std::string_view replacement,
                                      const CaseSensitivityQuery& caseSensitive);

// The temporary name for `path` where unnamed files cannot be had: its extension (from the
// last '.' of the name part) replaced by ".$$$", or ".$$$" appended when the name has no
// dot; attempt n > 0 adds "~n" before the extension.
//   TemporaryNameFor("/d/report.txt", 0) == "/d/report.$$$"
[[nodiscard]] std::string TemporaryNameFor(const std::string& path, int attempt);

}  // namespace quendal
