/*
 * Carries out a run's changes to files through layers with the same calls: one works on the disk,
 * one plays the changes through in memory, and two wrap an inner layer, to report changes and to
 * merge attribute writes. A content rewrite on disk goes through stages tied together by its
 * ticket: it is prepared and grouped, the group is flushed, and each rewrite is then committed or
 * discarded. The reporting layer holds back what later files have to tell until the older ones are
 * done. The merging layer keeps at most one attribute write waiting and passes it down before
 * other work reaches the disk.
 */
#include "run/effects.h"

#include <algorithm>
#include <charconv>
#include <deque>

#include "files/errors.h"

namespace quendal {

using platform::Errc;
using platform::Result;

// ---- RealEffects ----

struct RealEffects::Pending {
    // Prepared rewrites that are not flushed yet. FlushPendingContents moves them to `flushed`,
    // where CommitPendingContent looks a ticket up.
    RewriteGroup group;
    std::deque<PendingRewrite> flushed;  // flushed, waiting for their renames
    // Start of the age that PendingContentsDue measures. It is set when a rewrite arrives while
    // both `group` and `flushed` are empty, so one that joins while flushed rewrites still wait
    // keeps the older time.
    std::chrono::steady_clock::time_point since;
};

// A group may take an eighth of the files the process may have open, between 1 and kGroupFiles. An
// allowance of 4 divides to 0 and is raised to 1; with 0, PendingContentsDue would call even an
// empty group due.
RealEffects::RealEffects(bool durable)
    : m_pending(std::make_unique<Pending>()),
      m_durable(durable),
      m_groupFiles(std::clamp<std::size_t>(platform::OpenFilesAllowed() / 8, 1, kGroupFiles)) {}
// Defaulted here, where Pending is a complete type, because the unique_ptr needs that to delete
// it.
RealEffects::~RealEffects() = default;

Result<std::uint16_t> RealEffects::ReadAttributes(const FileRef& file, bool readOnlyMatters) {
    if (readOnlyMatters) {
        return file.folder.ReadAttributes(file.name, file.link);
    }
    return file.folder.ReadAttributesExceptReadOnly(file.name, file.link);
}

std::error_code RealEffects::WriteAttributes(const FileRef& file, std::uint16_t current,
                                             std::uint16_t wanted) {
    // Even an unchanged word is passed on: a file without a stored word gets one.
    Touched(file.folder);
    // A link is passed with inode 0, the value ExpectedInode also gives when the listed number
    // cannot be used for a check.
    return file.folder.WriteAttributes(file.name, file.link, current, wanted,
                                       file.link ? 0 : ExpectedInode(file));
}

Result<platform::RawAttributes> RealEffects::ReadRawAttributes(const FileRef& file) {
    return file.folder.ReadRawAttributes(file.name, file.link);
}

std::error_code RealEffects::WriteRawAttributes(const FileRef& file,
                                                const platform::RawAttributes& from,
                                                const platform::RawAttributes& to) {
    Touched(file.folder);
    return file.folder.WriteRawAttributes(file.name, file.link, from, to,
                                          file.link ? 0 : ExpectedInode(file));
}

void RealEffects::Rename(const FileRef& file, const std::string& newName,
                         const std::string& /*newPath*/) {
    Touched(file.folder);
    if (const std::error_code error =
            file.folder.RenameNoReplace(file.name, newName, ExpectedInode(file))) {
        throw IoError(error, file.path);
    }
}

// The inode number a change should find under the file's name, or 0 for no check. Whether listed
// numbers can be used is decided once per device: if the first file was listed as 41 and its
// status says 41, later files there are checked by their listed numbers; if the status says 77,
// they get 0.
std::uint64_t RealEffects::ExpectedInode(const FileRef& file) {
    if (file.listedInode == 0) {
        return 0;
    }
    // A file system whose listing gives other numbers than the files' own (an overlay may)
    // cannot be checked by them; the first file listed there tells.
    const std::uint64_t device = file.folder.Device();
    // A device not seen before is inserted as untrusted, and `first` is then true, so the status
    // is asked for just this once unless that fails.
    const auto [trusted, first] = m_listedInodesTrusted.try_emplace(device, false);
    if (first) {
        const Result<platform::EntryStatus> status = file.folder.Status(file.name, false);
        trusted->second = status && status->inode == file.listedInode;
        if (!status) {
            m_listedInodesTrusted.erase(trusted);  // ask again with the next file
            return 0;
        }
    }
    return trusted->second ? file.listedInode : 0;
}

ContentOutcome RealEffects::ReplaceContents(const FileRef& file, const ReplacePlan& plan,
                                            const BlockGate& gate) {
    PendingRewrite rewrite;
    const NamedCopyHook tellKeeper = [this](const platform::Folder& folder, const std::string& name,
                                            const platform::EntryStatus& copy) {
        if (m_keeper != nullptr) {
            m_keeper->CopyNamed(folder, name, copy);
        }
    };
    // Between the blocks of this file, a program waiting to open a file of the group lets
    // go of that rewrite and goes on: nobody waits on a lease for another file's work.
    const BlockGate yieldingGate = [this, &gate](std::size_t index) {
        m_pending->group.YieldBrokenLeases();
        for (PendingRewrite& waiting : m_pending->flushed) {
            waiting.YieldBrokenLease();
        }
        return gate(index);
    };
    ContentOutcome outcome = PrepareRewrite(file, plan, yieldingGate, rewrite, tellKeeper);
    // Nothing to put in place: `rewrite` ends with this call, gets no ticket and does not join the
    // group.
    if (outcome.replacements == 0 || outcome.stopped) {
        return outcome;
    }
    if (m_pending->group.Empty() && m_pending->flushed.empty()) {
        m_pending->since = std::chrono::steady_clock::now();
    }
    Touched(file.folder);
    outcome.ticket = ++m_lastTicket;
    rewrite.SetTicket(outcome.ticket);
    m_pending->group.Add(std::move(rewrite));
    return outcome;
}

std::size_t RealEffects::PendingContents() const {
    return m_pending->group.Count() + m_pending->flushed.size();
}

// Any one of the three limits makes the group due. Flushed rewrites do not count here, and the
// test for an empty group keeps an old `since` from asking for a flush of nothing.
bool RealEffects::PendingContentsDue() const {
    const RewriteGroup& group = m_pending->group;
    return group.Count() >= m_groupFiles || group.Bytes() >= kGroupBytes ||
           (!group.Empty() && std::chrono::steady_clock::now() - m_pending->since >= kGroupAge);
}

// Flushes the group as a whole and queues its rewrites for their commits. If a step inside the try
// block throws, the group is discarded, the keeper hears which tickets are gone, and the exception
// goes on to the caller.
void RealEffects::FlushPendingContents() {
    RewriteGroup& group = m_pending->group;
    if (group.Empty()) {
        return;
    }
    // Copied out beforehand, because the catch block names the tickets to the keeper after
    // group.Discard().
    std::vector<Ticket> tickets;
    for (const PendingRewrite& rewrite : group.Rewrites()) {
        tickets.push_back(rewrite.GetTicket());
    }
    try {
        // The keeper learns of the rewrites before they are flushed, and so before
        // CommitPendingContent can put any of them in place.
        if (m_keeper != nullptr) {
            m_keeper->KeepGroup(group.Rewrites());
        }
        for (PendingRewrite& rewrite : group.Flush(m_durable)) {
            m_pending->flushed.push_back(std::move(rewrite));
        }
    } catch (...) {
        group.Discard();  // none of the group was put in place
        if (m_keeper != nullptr) {
            m_keeper->GroupDropped(tickets);
        }
        throw;
    }
}

// Puts one rewrite in place; false when no waiting rewrite has the ticket. A ticket still in the
// group flushes the whole group first: with 5, 6 and 7 grouped, committing 6 flushes all three and
// leaves 5 and 7 in `flushed` for their own commits.
bool RealEffects::CommitPendingContent(Ticket ticket) {
    const auto waiting = [ticket](const PendingRewrite& rewrite) {
        return rewrite.GetTicket() == ticket;
    };
    const std::vector<PendingRewrite>& group = m_pending->group.Rewrites();
    if (std::any_of(group.begin(), group.end(), waiting)) {
        FlushPendingContents();
    }
    std::deque<PendingRewrite>& flushed = m_pending->flushed;
    const auto found = std::find_if(flushed.begin(), flushed.end(), waiting);
    if (found == flushed.end()) {
        return false;
    }
    // Taken out of the queue before Commit, so a ticket whose commit throws is not found there a
    // second time.
    PendingRewrite rewrite = std::move(*found);
    flushed.erase(found);
    try {
        rewrite.Commit();
    } catch (const RunError&) {
        if (m_keeper != nullptr) {
            m_keeper->GroupDropped(std::span<const Ticket>(&ticket, 1));
        }
        throw;
    }
    return true;
}

void RealEffects::DiscardPendingContents() noexcept {
    // A rewrite at a time, its copy removed before the keeper hears of it, and nothing
    // allocated on the way out of a failed run.
    const auto drop = [this](PendingRewrite rewrite) {
        // Read before the move. The inner braces then end the life of `gone`, and with it the
        // rewrite, ahead of the call to the keeper.
        const Ticket ticket = rewrite.GetTicket();
        { const PendingRewrite gone = std::move(rewrite); }
        if (m_keeper != nullptr) {
            m_keeper->GroupDropped(std::span<const Ticket>(&ticket, 1));
        }
    };
    for (PendingRewrite& rewrite : m_pending->group.TakeAll()) {
        drop(std::move(rewrite));
    }
    std::deque<PendingRewrite>& flushed = m_pending->flushed;
    while (!flushed.empty()) {
        PendingRewrite rewrite = std::move(flushed.front());
        flushed.pop_front();
        drop(std::move(rewrite));
    }
}

// Rewrites still waiting are dropped here, not committed, so the caller must commit what it wants
// to keep beforehand. Without m_durable the emptied map leaves the loop nothing to sync. One
// failing device does not stop the others from being synced; the first error is the one returned.
Failure RealEffects::RunFinished() noexcept {
    DiscardPendingContents();
    if (!m_durable) {
        m_touched.clear();
    }
    Failure failure;
    for (const auto& [device, folder] : m_touched) {
        // The run's changes are all made, but whether they last the next power cut is not
        // known: the user hears of it.
        if (const std::error_code error = folder.SyncFileSystem(); error && !failure) {
            const std::string path = folder.Path();
            failure = std::make_exception_ptr(
                RunError("Cannot make the changes durable on " + path, path, error));
        }
    }
    m_touched.clear();
    return failure;
}

// Remembers one folder per device, which is enough for RunFinished to sync each file system once.
// The folder is duplicated so that the handle does not depend on the caller's folder staying open
// until the end of the run.
void RealEffects::Touched(const platform::Folder& folder) {
    const std::uint64_t device = folder.Device();
    if (m_touched.count(device) != 0) {
        return;
    }
    Result<platform::Folder> copy = folder.Duplicate();
    if (copy) {
        m_touched.emplace(device, std::move(*copy));
    }
}

// ---- DryRunEffects ----

namespace {

// The attribute word of the file on disk without the hidden bit its name alone gives, and
// how its stored word reads.
Result<std::uint16_t> OwnWordOnDisk(const FileRef& file, platform::StoredWord& stored) {
    Result<std::uint16_t> word = file.folder.ReadAttributes(file.name, file.link);
    const Result<platform::RawAttributes> raw = file.folder.ReadRawAttributes(file.name, file.link);
    const platform::StoredWordState state =
        raw ? platform::StoredWordOf(*raw) : platform::StoredWordState{};
    stored = state.kind;
    // A name such as ".notes" reads as hidden even if its stored word lacks the bit, so the bit is
    // taken from the stored word instead. After a simulated rename to "notes" the file is then no
    // longer hidden, because ReadAttributes adds just the bits of the name in use.
    if (!word || !platform::IsHiddenName(file.name)) {
        return word;
    }
    *word &= static_cast<std::uint16_t>(~platform::kAttrHidden);
    *word |= static_cast<std::uint16_t>(state.bits & platform::kAttrHidden);
    return word;
}

std::uint16_t NameBits(std::string_view name) {
    return platform::IsHiddenName(name) ? platform::kAttrHidden : 0;
}

// The path must end in `name`. The separator stays: "/a/b.txt" with "b.txt" gives "/a/".
std::string FolderOf(const std::string& path, std::string_view name) {
    return path.substr(0, path.size() - name.size());
}

}  // namespace

// The simulated state goes before the disk. After a simulated rename of a to b, b is found in
// m_entries although the disk has no such file, and a is in m_gone although the disk still has it.
bool DryRunEffects::Exists(const FileRef& file) const {
    if (m_entries.count(file.path) != 0) {
        return true;
    }
    return m_gone.count(file.path) == 0 && file.folder.HasEntry(file.name);
}

// Finds the file's simulated state, or starts it from the disk on first use. Callers check Exists
// first: for a path in m_gone this would bring back the file that still lies on the disk. A
// failure to read the word is kept in ownWord and answered later.
DryRunEffects::Entry& DryRunEffects::Touch(const FileRef& file) {
    const auto found = m_entries.find(file.path);
    if (found != m_entries.end()) {
        return found->second;
    }
    Entry entry{std::string(file.name), file.link};
    entry.ownWord = OwnWordOnDisk(file, entry.stored);
    return m_entries.emplace(file.path, std::move(entry)).first->second;
}

Result<std::uint16_t> DryRunEffects::ReadAttributes(const FileRef& file, bool /*readOnlyMatters*/) {
    if (!Exists(file)) {
        return Errc::kFileNotFound;
    }
    const auto found = m_entries.find(file.path);
    if (found == m_entries.end()) {
        return file.folder.ReadAttributes(file.name, file.link);  // untouched: the disk knows
    }
    const Result<std::uint16_t>& own = found->second.ownWord;
    if (!own) {
        return own.error();
    }
    // The name's bits are added at each read and not kept in the entry, so they follow the file
    // through simulated renames.
    return static_cast<std::uint16_t>(*own | NameBits(file.name));
}

std::error_code DryRunEffects::WriteAttributes(const FileRef& file, std::uint16_t current,
                                               std::uint16_t wanted) {
    // Cleared before the checks, so that a refused write does not leave the answer of an earlier
    // one.
    m_storedAnew = false;
    if (!Exists(file)) {
        return make_error_code(Errc::kFileNotFound);
    }
    Entry& entry = Touch(file);
    if (!entry.ownWord) {
        return entry.ownWord.error();
    }
    if (entry.stored == platform::StoredWord::kUnknown) {
        return make_error_code(Errc::kStoredWordUnknown);  // as the real write refuses it
    }
    // Must be read before `stored` becomes kReadable below. The first simulated write to a file
    // without a stored word sets it; a second write to that file finds the word readable and does
    // not.
    m_storedAnew = entry.stored == platform::StoredWord::kNone;
    entry.ownWord = platform::WordAfterWrite(*entry.ownWord, current, wanted,
                                             entry.stored == platform::StoredWord::kReadable,
                                             platform::IsHiddenName(file.name));
    entry.stored = platform::StoredWord::kReadable;
    return {};
}

// The dry run's own state stands in for the raw one: its word, as the text of a stored
// word, which only the dry run reads back.
Result<platform::RawAttributes> DryRunEffects::ReadRawAttributes(const FileRef& file) {
    if (!Exists(file)) {
        return Errc::kFileNotFound;
    }
    const Entry& entry = Touch(file);
    if (!entry.ownWord) {
        return entry.ownWord.error();
    }
    platform::RawAttributes raw;
    raw.modeKnown = false;
    raw.hasStored = true;
    raw.stored = std::to_string(*entry.ownWord);
    return raw;
}

std::error_code DryRunEffects::WriteRawAttributes(const FileRef& file,
                                                  const platform::RawAttributes& /*from*/,
                                                  const platform::RawAttributes& to) {
    if (!Exists(file)) {
        return make_error_code(Errc::kFileNotFound);
    }
    Entry& entry = Touch(file);
    std::uint16_t word = 0;
    // The whole text must be one number that fits 16 bits: "33" gives the word 33, while "33x" and
    // "70000" are refused and leave the entry's word as it was.
    const auto [end, error] =
        std::from_chars(to.stored.data(), to.stored.data() + to.stored.size(), word);
    if (error != std::errc() || end != to.stored.data() + to.stored.size()) {
        return make_error_code(Errc::kNotSupported);  // not a state this dry run read
    }
    entry.ownWord = word;
    return {};
}

// Moves the simulated state to the new path and leaves the disk alone. The refusals come before
// any change to the maps, so a failed rename leaves both paths as they were.
void DryRunEffects::Rename(const FileRef& file, const std::string& /*newName*/,
                           const std::string& newPath) {
    if (!Exists(file)) {
        throw IoError(Errc::kFileNotFound, file.path);
    }
    // Cuts off as many characters as the old folder part has, so newPath must lie in the same
    // folder: from "/a/old.txt" to "/a/new.txt" the first 3 go and "new.txt" remains.
    const std::string newName = newPath.substr(FolderOf(file.path, file.name).size());
    if (newName.size() > platform::kMaxNameBytes) {
        throw IoError(Errc::kNameTooLong, file.path);  // as the file system refuses it
    }
    const FileRef target{file.folder, newName, false, newPath};
    if (Exists(target)) {
        throw IoError(Errc::kAlreadyExists, file.path);
    }
    // A copy, because the erase below ends the entry that Touch refers to. It keeps realName, the
    // name the contents still have on disk.
    Entry moved = Touch(file);
    m_entries.erase(file.path);
    m_gone.insert(file.path);
    // A path given up earlier can be taken again: after a to b and then c to a, m_entries holds b
    // and a, and m_gone holds just c.
    m_gone.erase(newPath);
    m_entries.insert_or_assign(newPath, std::move(moved));
}

ContentOutcome DryRunEffects::ReplaceContents(const FileRef& file, const ReplacePlan& plan,
                                              const BlockGate& gate) {
    if (!Exists(file)) {
        throw CannotOpenFile(file.path, make_error_code(Errc::kFileNotFound));
    }
    const Result<std::uint16_t> word = ReadAttributes(file, true);
    // The word includes what this dry run has written, so a read-only bit set by an earlier step
    // refuses the rewrite as one on the disk would.
    if (word && (*word & platform::kAttrReadOnly)) {
        throw CannotOpenFile(file.path, make_error_code(Errc::kAccessDenied));
    }
    const auto found = m_entries.find(file.path);
    // A simulated rename has not moved the file, so its contents are read under the name it has on
    // disk, while the path stays the one the run knows.
    const std::string realName =
        found == m_entries.end() ? std::string(file.name) : found->second.realName;
    const bool link = found == m_entries.end() ? file.link : found->second.link;
    const FileRef real{file.folder, realName, link, file.path};
    const ContentOutcome outcome = CountInFile(real, plan, gate);
    if (outcome.replacements > 0 && !outcome.stopped) {
        Entry& entry = Touch(file);
        if (entry.ownWord) {
            *entry.ownWord |= platform::kAttrArchive;  // a rewritten file is marked
        }
    }
    return outcome;
}

// ---- ReportingEffects ----

Result<std::uint16_t> ReportingEffects::ReadAttributes(const FileRef& file, bool readOnlyMatters) {
    // With m_wholeWords the read-only bit is asked for even when the caller does not need it, so
    // that the words reported later are complete.
    return m_inner.ReadAttributes(file, readOnlyMatters || m_wholeWords);
}

// Reports at once for the oldest unfinished file and holds the report for a later one: with A and
// B under way, a change to B waits until A is finished or dropped. The held report has its own
// copy of the path, so it does not depend on the caller's string and still gives the name of that
// moment after a rename.
template <typename Report>
void ReportingEffects::Tell(const std::string& path, Report report) {
    Told* told = Find(path);
    if (told == nullptr || told == &m_files.front()) {
        report(path);  // the oldest unfinished file, or one the run did not announce
        return;
    }
    told->held.emplace_back([report = std::move(report), path] { report(path); });
}

std::error_code ReportingEffects::WriteAttributes(const FileRef& file, std::uint16_t current,
                                                  std::uint16_t wanted) {
    // A failure is told and also returned. A successful write of an unchanged word is not told,
    // since nothing differs for the observer.
    const std::error_code error = m_inner.WriteAttributes(file, current, wanted);
    if (error) {
        Tell(file.path, [this, error](const std::string& path) {
            m_observer.AttributesNotChanged(path, error);
        });
    } else if (current != wanted) {
        Tell(file.path, [this, current, wanted](const std::string& path) {
            m_observer.AttributesChanged(path, current, wanted);
        });
    }
    return error;
}

void ReportingEffects::Rename(const FileRef& file, const std::string& newName,
                              const std::string& newPath) {
    m_inner.Rename(file, newName, newPath);
    Tell(file.path,
         [this, newPath](const std::string& from) { m_observer.Renamed(from, newPath); });
    // Done after the report, which looks the file up by its old path. From here on, later changes
    // come with the new path and must find the same entry.
    if (Told* told = Find(file.path)) {
        told->path = newPath;
    }
}

ContentOutcome ReportingEffects::ReplaceContents(const FileRef& file, const ReplacePlan& plan,
                                                 const BlockGate& gate) {
    const ContentOutcome outcome = m_inner.ReplaceContents(file, plan, gate);
    if (outcome.replacements == 0 || outcome.stopped) {
        return outcome;
    }
    // A ticket means that the new contents are not in place yet, so the message waits for
    // CommitPendingContent. Without one the change is told right away.
    if (outcome.ticket != 0) {
        m_pending[outcome.ticket] = PendingTold{file.path, outcome.replacements};
    } else {
        const std::size_t replacements = outcome.replacements;
        Tell(file.path, [this, replacements](const std::string& path) {
            m_observer.ContentsChanged(path, replacements);
        });
    }
    return outcome;
}

bool ReportingEffects::CommitPendingContent(Ticket ticket) {
    const bool committed = m_inner.CommitPendingContent(ticket);
    const auto found = m_pending.find(ticket);
    if (found == m_pending.end()) {
        return committed;
    }
    // The entry goes whether or not the commit happened; a commit that answers false ends without
    // a message.
    const PendingTold told = std::move(found->second);
    m_pending.erase(found);
    if (committed) {
        const std::size_t replacements = told.replacements;
        Tell(told.path, [this, replacements](const std::string& path) {
            m_observer.ContentsChanged(path, replacements);
        });
    }
    return committed;
}

void ReportingEffects::DiscardPendingContents() noexcept {
    m_inner.DiscardPendingContents();
    m_pending.clear();
}

void ReportingEffects::FileStarted(const FileRef& file) {
    m_inner.FileStarted(file);
    // One string buffer goes round: FileFinished hands back the path of the file it removes, and
    // assigning to it can reuse its room.
    m_sparePath.assign(file.path);
    m_files.push_back(Told{std::move(m_sparePath), {}});
}

// Removes the front entry without comparing paths, so files must finish in the order they started.
// With A, B and C under way, the end of A releases what B held; B then reports directly, while C
// goes on waiting.
Failure ReportingEffects::FileFinished(const FileRef& file) noexcept {
    Failure failure = m_inner.FileFinished(file);
    if (!m_files.empty()) {
        m_sparePath = std::move(m_files.front().path);
        m_files.pop_front();  // files finish in the order they began
    }
    TellHeldOfOldest();
    return TakeToldFailure(std::move(failure));
}

void ReportingEffects::FileDropped(const std::string& path) noexcept {
    m_inner.FileDropped(path);
    // Its changes were put back: nothing of it is told.
    for (auto it = m_files.begin(); it != m_files.end(); ++it) {
        if (it->path == path) {
            // Worked out before the erase, which makes `it` unusable. If the oldest file goes, the
            // next one takes its place and its held reports are due.
            const bool oldest = it == m_files.begin();
            m_files.erase(it);
            if (oldest) {
                TellHeldOfOldest();
            }
            return;
        }
    }
}

void ReportingEffects::TellHeldOfOldest() noexcept {
    if (m_files.empty()) {
        return;
    }
    // Taken out before the first one runs, so that neither a later call nor RunFinished tells them
    // again.
    const std::vector<std::function<void()>> held = std::move(m_files.front().held);
    m_files.front().held.clear();
    for (const auto& report : held) {
        TellKeepingFailure(report);
    }
}

// An observer's exception must not leave the noexcept callers or keep the remaining reports from
// being told. The first one is kept until FileFinished or RunFinished hands it over; FileDropped
// has no way to return it.
void ReportingEffects::TellKeepingFailure(const std::function<void()>& report) noexcept {
    try {
        report();
    } catch (...) {
        if (!m_toldFailure) {
            m_toldFailure = std::current_exception();
        }
    }
}

// A failure from the layer below goes before one from the observer. The kept one is cleared in
// both cases, so it does not turn up again with a later file.
Failure ReportingEffects::TakeToldFailure(Failure failure) noexcept {
    if (!failure) {
        failure = std::move(m_toldFailure);
    }
    m_toldFailure = nullptr;
    return failure;
}

Failure ReportingEffects::RunFinished() noexcept {
    Failure failure = m_inner.RunFinished();
    // Files cut short by the end of the run are told last, in the order they began.
    const std::deque<Told> files = std::move(m_files);
    m_files.clear();
    for (const Told& told : files) {
        for (const auto& report : told.held) {
            TellKeepingFailure(report);
        }
    }
    return TakeToldFailure(std::move(failure));
}

// Tells the layer below what ReadAttributes will really ask of it: with m_wholeWords each read is
// a whole one, whatever the forecast said.
void ReportingEffects::Foresee(const ForeseenFile& file) {
    if (!m_wholeWords || file.wholeWords) {
        m_inner.Foresee(file);
        return;
    }
    ForeseenFile whole = file;
    whole.wholeWords = true;
    m_inner.Foresee(whole);
}

// Searches from the newest file, so of two entries with the same path the later one is found. The
// pointer leads into m_files and must not be kept across a removal from it.
ReportingEffects::Told* ReportingEffects::Find(const std::string& path) {
    for (auto it = m_files.rbegin(); it != m_files.rend(); ++it) {
        if (it->path == path) {
            return &*it;
        }
    }
    return nullptr;
}

// ---- CoalescingEffects ----

bool CoalescingEffects::Holds(const FileRef& file) const {
    // The folder is compared as well as the name, since the same name may occur in another folder.
    return m_holding && m_handleOf == file.folder.Serial() && m_held.name == file.name;
}

// Keeps an own handle to the folder, because the held write may be made after the caller's folder
// is gone. Files in the same folder share it. On false nothing has changed, and the caller writes
// directly.
bool CoalescingEffects::HoldFolder(const platform::Folder& folder) {
    if (m_handle.IsOpen() && m_handleOf == folder.Serial()) {
        return true;
    }
    Result<platform::Folder> handle = folder.Duplicate();
    if (!handle) {
        return false;
    }
    m_handle = std::move(*handle);
    m_handleOf = folder.Serial();
    return true;
}

Result<std::uint16_t> CoalescingEffects::ReadAttributes(const FileRef& file, bool readOnlyMatters) {
    if (!m_anyAttributeBit) {
        return std::uint16_t{0};  // only ever written back unchanged, which writes nothing
    }
    if (Holds(file)) {
        // What the disk answers after the write: the name's dot keeps a file hidden.
        return static_cast<std::uint16_t>(m_held.wanted | NameBits(file.name));
    }
    // The held write belongs to another file here and goes first, so the layer below sees the work
    // in the order it was asked for.
    WriteHeld();
    return m_inner.ReadAttributes(file, readOnlyMatters);
}

std::error_code CoalescingEffects::WriteAttributes(const FileRef& file, std::uint16_t current,
                                                   std::uint16_t wanted) {
    // Goes with the 0 that ReadAttributes answers when no attribute bit is in play: that made-up
    // word must not reach the layer below. When bits are in play, even an unchanged word goes on,
    // as it may give a file its first stored word.
    if (!m_anyAttributeBit && current == wanted) {
        return {};
    }
    if (Holds(file)) {
        // Two writes become one from the first state to the last: a held 32 to 33 followed by 33
        // to 35 goes down as 32 to 35. The result of this write goes to the caller, unlike that of
        // a write made later by WriteHeld.
        const std::uint16_t first = m_held.current;
        m_holding = false;
        return m_inner.WriteAttributes(file, first, wanted);
    }
    // Must come before HoldFolder, which may replace m_handle while the held write still needs it.
    WriteHeld();
    if (!HoldFolder(file.folder)) {
        return m_inner.WriteAttributes(file, current, wanted);
    }
    // Assigned, not made anew: the strings keep their room from one file to the next.
    m_held.name.assign(file.name);
    m_held.link = file.link;
    m_held.path.assign(file.path);
    m_held.current = current;
    m_held.wanted = wanted;
    m_holding = true;
    return {};
}

Result<platform::RawAttributes> CoalescingEffects::ReadRawAttributes(const FileRef& file) {
    // The layer below does not know of the held word, so without this the answer would be the
    // state before it.
    WriteHeld();
    return m_inner.ReadRawAttributes(file);
}

std::error_code CoalescingEffects::WriteRawAttributes(const FileRef& file,
                                                      const platform::RawAttributes& from,
                                                      const platform::RawAttributes& to) {
    WriteHeld();
    return m_inner.WriteRawAttributes(file, from, to);
}

void CoalescingEffects::Rename(const FileRef& file, const std::string& newName,
                               const std::string& newPath) {
    // The held write refers to the file by its old name and so has to be made before the rename.
    WriteHeld();
    m_inner.Rename(file, newName, newPath);
}

ContentOutcome CoalescingEffects::ReplaceContents(const FileRef& file, const ReplacePlan& plan,
                                                  const BlockGate& gate) {
    // The rewrite must meet the new attributes: in the dry run, a read-only bit still held here
    // would otherwise not refuse it.
    WriteHeld();
    return m_inner.ReplaceContents(file, plan, gate);
}

Failure CoalescingEffects::FileFinished(const FileRef& file) noexcept {
    // Written before the layer below hears that the file is finished, so that a report of this
    // write still finds the file's entry. The inner call is made even after a failure, and the
    // earlier failure is the one returned.
    Failure failure = WriteHeldForFinish();
    Failure below = m_inner.FileFinished(file);
    return failure ? failure : below;
}

void CoalescingEffects::FileDropped(const std::string& path) noexcept {
    if (m_holding && m_held.path == path) {
        m_holding = false;  // never made: nothing to put back
    }
    m_inner.FileDropped(path);
}

Failure CoalescingEffects::RunFinished() noexcept {
    Failure failure = WriteHeldForFinish();
    Failure below = m_inner.RunFinished();
    // Let go last, because the held write above goes through this handle.
    m_handle = platform::Folder();
    return failure ? failure : below;
}

// Adjusts the forecast to what this layer will pass down. Clearing and setting bits are forecast
// as one write just when neither a rename nor a content step is planned, since either of those
// makes WriteHeld write the word on its own.
void CoalescingEffects::Foresee(const ForeseenFile& file) {
    ForeseenFile below = file;
    if (!m_anyAttributeBit) {
        below.clear = 0;
        below.set = 0;
    } else if (file.clear != 0 && file.set != 0 && file.newName.empty() && !file.contentStep) {
        below.writesMerged = true;
    }
    m_inner.Foresee(below);
}

void CoalescingEffects::WriteHeld() {
    if (!m_holding) {
        return;
    }
    // Cleared before the write, so that one that throws is not tried again at the end of the file
    // or run.
    m_holding = false;
    const FileRef file{m_handle, m_held.name, m_held.link, m_held.path};
    // A failed write is the run's to ignore; the reporter below has told the observer.
    platform::IgnoreFailure(m_inner.WriteAttributes(file, m_held.current, m_held.wanted));
}

// Turns an exception into a returned Failure, because the finishing calls are noexcept and still
// have to call the layer below.
Failure CoalescingEffects::WriteHeldForFinish() noexcept {
    try {
        WriteHeld();
    } catch (...) {  // the journal's RunError, or an observer's own failure
        return std::current_exception();
    }
    return {};
}

}  // namespace quendal
