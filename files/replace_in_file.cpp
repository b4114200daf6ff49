#include "files/replace_in_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "files/errors.h"
#include "platform/errors.h"
#include "platform/fs.h"
#include "text/pattern.h"
#include "text/stream_replace.h"

namespace quendal {

using platform::Errc;
using platform::File;
using platform::Folder;
using platform::Result;

namespace {

constexpr std::size_t kReadBlock = kContentBlockBytes;
constexpr std::size_t kMinReadBlock = std::size_t{4} << 10;
constexpr std::size_t kFlushAt = std::size_t{1} << 20;
constexpr int kTemporaryNameAttempts = 1000;

// A read buffer no larger than the file (the file may still grow: reading goes on to its
// end). Most files are small, and a full-size buffer for each of them costs more than
// reading them.
std::size_t ReadBlockFor(const File& source) {
    const Result<std::int64_t> size = source.Size();
    if (!size) {
        return kReadBlock;
    }
    return std::clamp<std::size_t>(static_cast<std::size_t>(*size) + 1, kMinReadBlock, kReadBlock);
}

// Feeding a block in slices bounds the output buffer when the replacement is much longer
// than the search text.
std::size_t SliceSizeFor(std::string_view search, std::string_view replacement) {
    const std::size_t growth = std::max<std::size_t>(1, replacement.size() / search.size());
    return std::max<std::size_t>(4096, (std::size_t{64} << 10) / growth);
}

// Where a scan's output goes once it differs from its input.
class RewriteSink {
  public:
    virtual ~RewriteSink() = default;
    // The first replacement was found; the output begins with the source's first
    // `unchangedPrefix` bytes, which are not handed over.
    virtual void Begin(std::int64_t unchangedPrefix) = 0;
    virtual void Write(std::string_view bytes) = 0;
};

// What a plan's stream asks of the scan that feeds it while it searches a block: whether
// to stop, and to take the output it holds. ScanWith fills it in.
struct BlockWatch {
    std::function<bool()> stopAsked;
    std::function<void(std::string& out)> drain;
};

// A stream drained at kOutputBurst is emptied by a pass.
static_assert(kOutputBurst >= kFlushAt);

// Streams `source` through the replacer, block by block, asking the gate before each (and,
// with a `watch`, again while a long search of the block goes on, for a stop only).
// Output goes to `sink` from the first replacement on; without a sink it only counts.
template <typename Replacer>
ContentOutcome ScanWith(Replacer& replacer, std::size_t slice, const File& source,
                        const std::string& path, const BlockGate& gate, RewriteSink* sink,
                        BlockWatch* watch = nullptr) {
    const std::size_t blockSize = ReadBlockFor(source);
    const auto block = std::make_unique_for_overwrite<char[]>(blockSize);
    std::string out;
    out.reserve(std::min(kFlushAt, blockSize) + slice);
    ContentOutcome outcome;
    std::int64_t unchangedPrefix = 0;  // unchanged bytes before `out`, not held in it
    bool begun = false;
    bool changed = false;  // a replacement was made: `out` differs from the source

    // A small unchanged prefix waits in `out` to be written in one piece with what
    // follows; a large one is only counted, to be copied in the kernel.
    auto pass = [&](bool final) {
        if (!changed || sink == nullptr) {
            if (final || out.size() >= kFlushAt) {
                unchangedPrefix += static_cast<std::int64_t>(out.size());
                out.clear();
            }
            return;
        }
        if (!begun) {
            sink->Begin(unchangedPrefix);
            begun = true;
        }
        if (final || out.size() >= kFlushAt) {
            sink->Write(out);
            out.clear();
        }
    };

    std::int64_t offset = 0;
    bool caseSensitive = false;
    std::size_t index = 0;
    if (watch != nullptr) {
        watch->stopAsked = [&gate, &index] { return gate(index).stop; };
        watch->drain = [&](std::string&) {
            changed = true;
            pass(false);
        };
    }
    for (;; ++index) {
        const Result<std::int64_t> got = source.ReadAt(block.get(), blockSize, offset);
        if (!got) {
            throw IoError(got.error(), path);
        }
        if (*got == 0) {
            break;
        }
        const BlockDecision decision = gate(index);
        if (decision.stop) {
            return {outcome.replacements, true};
        }
        offset += *got;
        caseSensitive = decision.caseSensitive;
        std::string_view data(block.get(), static_cast<std::size_t>(*got));
        while (!data.empty()) {
            const std::string_view piece = data.substr(0, slice);
            data.remove_prefix(piece.size());
            outcome.replacements += replacer.Feed(piece, decision.caseSensitive, out);
            changed = changed || outcome.replacements > 0;
            pass(false);
        }
    }
    outcome.replacements += replacer.Finish(caseSensitive, out);
    changed = changed || outcome.replacements > 0;
    pass(true);
    return outcome;
}

// The literal replacer as the scan drives it.
struct LiteralReplacer {
    StreamReplacer replacer;
    std::size_t Feed(std::string_view piece, bool caseSensitive, std::string& out) {
        return replacer.Feed(piece, caseSensitive, out);
    }
    std::size_t Finish(bool /*caseSensitive*/, std::string& out) {
        replacer.Finish(out);
        return 0;
    }
};

// Streams `source` through the plan's replacer, block by block, asking the gate before
// each, and again while a long search goes on. Output goes to `sink` from the first
// replacement on; without a sink it only counts. A pattern that cannot be decided within
// its bounds fails the file (a RunError whose code is the PatternLimit); a stop asked
// during a search stops the file as a stop between blocks does.
ContentOutcome Scan(const File& source, const std::string& path, const ReplacePlan& plan,
                    const BlockGate& gate, RewriteSink* sink) {
    if (plan.IsSingleLiteral()) {
        const ReplacePair& pair = plan.Pairs().front();
        LiteralReplacer literal{StreamReplacer(pair.search, pair.replacement)};
        return ScanWith(literal, SliceSizeFor(pair.search, pair.replacement), source, path, gate,
                        sink);
    }
    BlockWatch watch;
    StreamHooks hooks;
    hooks.stopAsked = [&watch] { return watch.stopAsked && watch.stopAsked(); };
    hooks.drain = [&watch](std::string& out) {
        if (watch.drain) {
            watch.drain(out);
        }
    };
    try {
        PlanStream stream(plan, std::move(hooks));
        return ScanWith(stream, std::size_t{64} << 10, source, path, gate, sink, &watch);
    } catch (const SearchStopped&) {
        return {0, true};
    } catch (const PatternLimitError& error) {
        throw RunError("Cannot replace in " + path + ": " + error.what(), path, error.Code());
    }
}

// A unique name for the instant between linking a finished copy and renaming it over its
// file: short, so that it fits beside a 255-byte name.
std::string LinkName() {
    static std::atomic<unsigned> counter{0};
    const auto now = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    char name[64];
    std::snprintf(name, sizeof name, ".quendal-%llx-%x.tmp", now & 0xFFFFFFFFFFull,
                  counter.fetch_add(1));
    return name;
}

// Hidden and system travel with the copied extended attributes; a modified file gets its
// archive bit, which a file without a stored word already has. A word that cannot be
// stored on the copy would leave the new contents unmarked: the error.
std::error_code MarkArchived(const File& original, File& copy) {
    const Result<std::uint16_t> stored = original.StoredAttributes();
    if (stored && !(*stored & platform::kAttrArchive)) {
        return copy.StoreAttributes(*stored | platform::kAttrArchive);
    }
    return {};
}

Result<File> OpenTarget(const FileRef& target, File::Access access) {
    return File::OpenEntry(target.folder, target.name, target.link, access);
}

}  // namespace

// ---- PendingRewrite ----

struct PendingRewrite::State {
    std::string path;        // for messages
    File original;           // open (and leased) until the copy is in its place
    Folder ownFolder;        // the folder the file lies in
    std::string targetName;  // the file's name there
    File copy;               // the new contents
    std::string copyName;    // "" while the copy has no name
    std::string linkName;    // the name the copy takes before its rename
    std::int64_t size = 0;
    // The original's status when it was read, for a file that could not be leased.
    std::optional<platform::EntryStatus> unleasedRead;
    bool leaseYielded = false;                   // another program opened it, and was let go on
    const NamedCopyHook* onNamedCopy = nullptr;  // told of a named copy

    ~State() {
        if (!copyName.empty()) {
            copy = File();
            // The copy is garbage now; a failure to remove it leaves a stray file, not a
            // damaged one.
            platform::IgnoreFailure(platform::DeleteEntry(ownFolder, copyName));
        }
    }

    // Creates the copy: unnamed where the file system can, else "<stem>.$$$" or the next
    // free name.
    void CreateCopy() {
        Result<File> unnamed = File::CreateUnnamed(ownFolder);
        if (unnamed) {
            copy = std::move(*unnamed);
            return;
        }
        const std::string shownFolder = path.substr(0, path.size() - targetName.size());
        if (unnamed.error() != Errc::kNotSupported) {
            const std::string shown = TemporaryNameFor(path, 0);
            throw RunError("Cannot create file " + shown, shown, unnamed.error());
        }
        std::error_code error;
        for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
            const std::string name = TemporaryNameFor(targetName, attempt);
            Result<File> created = File::CreateNew(ownFolder, name);
            if (created) {
                copy = std::move(*created);
                copyName = name;  // removed with the state from here on
                TellNamedCopy();
                return;
            }
            error = created.error();
            if (error != Errc::kAlreadyExists) {
                break;
            }
        }
        const std::string shown = shownFolder + TemporaryNameFor(targetName, 0);
        throw RunError("Cannot create file " + shown, shown, error);
    }

    void TellNamedCopy() const {
        if (onNamedCopy == nullptr || !*onNamedCopy) {
            return;
        }
        const Result<platform::EntryStatus> status = copy.Status();
        if (!status) {
            throw IoError(status.error(), path);
        }
        (*onNamedCopy)(ownFolder, copyName, *status);
    }

    void CheckLease() const {
        if (leaseYielded || original.LeaseBroken()) {
            throw CannotOpenFile(path, make_error_code(Errc::kAccessDenied));
        }
    }

    // Without a lease, another program's write shows only in the file's status.
    [[nodiscard]] bool ChangedSinceRead() const {
        if (!unleasedRead) {
            return false;
        }
        const Result<platform::EntryStatus> now = original.Status();
        return !now || !now->Untouched(*unleasedRead);
    }
};

PendingRewrite::PendingRewrite() = default;
PendingRewrite::~PendingRewrite() = default;
PendingRewrite::PendingRewrite(PendingRewrite&&) noexcept = default;
PendingRewrite& PendingRewrite::operator=(PendingRewrite&&) noexcept = default;

std::int64_t PendingRewrite::Size() const {
    return m_state ? m_state->size : 0;
}

std::uint64_t PendingRewrite::Device() const {
    return m_state ? m_state->ownFolder.Device() : 0;  // the copy lies there
}

void PendingRewrite::Flush() {
    if (const std::error_code error = m_state->copy.SyncData()) {
        throw IoError(error, m_state->path);
    }
}

void PendingRewrite::FlushFileSystem() {
    if (const std::error_code error = m_state->ownFolder.SyncFileSystem()) {
        throw IoError(error, m_state->path);
    }
}

const Folder& PendingRewrite::OwnFolder() const {
    return m_state->ownFolder;
}

const std::string& PendingRewrite::TargetName() const {
    return m_state->targetName;
}

const std::string& PendingRewrite::Path() const {
    return m_state->path;
}

const std::string& PendingRewrite::LinkName() const {
    return m_state->linkName;
}

Result<platform::EntryStatus> PendingRewrite::OriginalStatus() const {
    return m_state->original.Status();
}

Result<platform::EntryStatus> PendingRewrite::CopyStatus() const {
    return m_state->copy.Status();
}

Result<platform::RawAttributes> PendingRewrite::CopyRawAttributes() const {
    return m_state->copy.ReadRawAttributes();
}

std::error_code PendingRewrite::KeepOriginal(const Folder& folder, std::string_view name) const {
    State& state = *m_state;
    const bool changed = state.ChangedSinceRead();
    if (const std::error_code error = state.original.LinkAs(folder, name)) {
        return error;
    }
    if (state.unleasedRead && !changed) {
        // The second name moves the change time; a change before it still shows at Commit.
        const Result<platform::EntryStatus> now = state.original.Status();
        if (now) {
            state.unleasedRead->changedNs = now->changedNs;
        }
    }
    return {};
}

std::error_code PendingRewrite::CopyOriginal(const Folder& folder, std::string_view name) const {
    Result<File> kept = File::CreateNew(folder, name);
    if (!kept) {
        return kept.error();
    }
    const Result<std::int64_t> size = m_state->original.Size();
    std::error_code error = size ? kept->CopyFrom(m_state->original, 0, *size) : size.error();
    if (!error) {
        // The kept copy is the user's own: it keeps the original's bits, not its owner.
        platform::IgnoreFailure(kept->CopyMetadataFrom(m_state->original));
        error = kept->SyncData();
    }
    if (const std::error_code closed = kept->Close(); !error) {
        error = closed;
    }
    if (error) {
        // A half copy is worth nothing; failing to remove it leaves a stray file only.
        platform::IgnoreFailure(platform::DeleteEntry(folder, name));
    }
    return error;
}

void PendingRewrite::YieldBrokenLease() noexcept {
    if (m_state && !m_state->leaseYielded && m_state->original.LeaseBroken()) {
        m_state->original.ReleaseLease();
        m_state->leaseYielded = true;
    }
}

void PendingRewrite::Commit() {
    State& state = *m_state;
    state.CheckLease();
    if (state.ChangedSinceRead()) {
        throw IoError(Errc::kChangedMeanwhile, state.path);  // left as it was
    }
    if (!state.original.IsEntry(state.ownFolder, state.targetName)) {
        throw CannotOpenFile(state.path, make_error_code(Errc::kFileNotFound));
    }
    if (state.copyName.empty()) {
        if (const std::error_code error = state.copy.LinkAs(state.ownFolder, state.linkName)) {
            throw IoError(error, state.path);
        }
        state.copyName = state.linkName;
    }
    if (!state.copy.IsEntry(state.ownFolder, state.copyName)) {
        throw IoError(Errc::kFileNotFound, state.path);  // someone moved the copy
    }
    if (const std::error_code error =
            platform::ReplaceEntry(state.ownFolder, state.copyName, state.targetName)) {
        throw IoError(error, state.path);
    }
    state.copyName.clear();
    m_state.reset();
}

ContentOutcome PrepareRewrite(const FileRef& target, const ReplacePlan& plan, const BlockGate& gate,
                              PendingRewrite& pending, const NamedCopyHook& onNamedCopy) {
    auto state = std::make_unique<PendingRewrite::State>();
    state->path = target.path;
    state->onNamedCopy = &onNamedCopy;
    Result<File> original = OpenTarget(target, File::Access::kReadWrite);
    if (!original) {
        if (original.error() == Errc::kNotAFile) {
            return {};
        }
        throw CannotOpenFile(target.path, original.error());
    }
    state->original = std::move(*original);
    if (const std::error_code error = state->original.TakeWriteLease();
        error == Errc::kAccessDenied) {
        throw CannotOpenFile(target.path, error);  // open elsewhere
    } else if (error) {
        // No lease here: the file is checked again just before it is replaced.
        Result<platform::EntryStatus> status = state->original.Status();
        if (!status) {
            throw CannotOpenFile(target.path, status.error());
        }
        state->unleasedRead = *status;
    }
    if (target.link) {
        Result<Folder> own = state->original.OwnFolder(state->targetName);
        if (!own) {
            throw CannotOpenFile(target.path, own.error());
        }
        state->ownFolder = std::move(*own);
    } else {
        Result<Folder> same = target.folder.Duplicate();
        if (!same) {
            throw CannotOpenFile(target.path, same.error());
        }
        state->ownFolder = std::move(*same);
        state->targetName = std::string(target.name);
    }

    class CopySink final : public RewriteSink {
      public:
        explicit CopySink(PendingRewrite::State& state) : m_state(state) {}
        void Begin(std::int64_t unchangedPrefix) override {
            m_state.CreateCopy();
            m_state.linkName = m_state.copyName.empty() ? LinkName() : m_state.copyName;
            if (const std::error_code error =
                    m_state.copy.CopyFrom(m_state.original, 0, unchangedPrefix)) {
                throw IoError(error, m_state.path);
            }
        }
        void Write(std::string_view bytes) override {
            if (const std::error_code error = m_state.copy.WriteAll(bytes)) {
                throw IoError(error, m_state.path);
            }
        }

      private:
        PendingRewrite::State& m_state;
    } sink(*state);

    const PendingRewrite::State& watched = *state;
    const BlockGate leasedGate = [&gate, &watched](std::size_t index) {
        watched.CheckLease();
        return gate(index);
    };
    const ContentOutcome outcome = Scan(state->original, target.path, plan, leasedGate, &sink);
    if (outcome.stopped || outcome.replacements == 0) {
        return outcome;
    }
    if (const std::error_code error = state->copy.CopyMetadataFrom(state->original)) {
        throw IoError(error, target.path);  // the file is left as it was
    }
    if (const std::error_code error = MarkArchived(state->original, state->copy)) {
        throw IoError(error, target.path);  // the file is left as it was
    }
    const Result<std::int64_t> size = state->copy.Size();
    state->size = size ? *size : 0;
    state->copy.StartWriteback();
    state->onNamedCopy = nullptr;  // the hook lives no longer than this call
    pending.m_state = std::move(state);
    return outcome;
}

// ---- RewriteGroup ----

void RewriteGroup::Add(PendingRewrite rewrite) {
    m_bytes += rewrite.Size();
    m_rewrites.push_back(std::move(rewrite));
}

std::vector<PendingRewrite> RewriteGroup::Flush(bool durable) {
    std::vector<PendingRewrite> rewrites = std::move(m_rewrites);
    m_rewrites.clear();
    m_bytes = 0;
    if (!durable) {
        return rewrites;
    }
    if (rewrites.size() == 1) {
        rewrites.front().Flush();
        return rewrites;
    }
    // One flush per file system, however many copies lie on it.
    std::set<std::uint64_t> flushed;
    for (PendingRewrite& rewrite : rewrites) {
        if (flushed.insert(rewrite.Device()).second) {
            rewrite.FlushFileSystem();
        }
    }
    return rewrites;
}

void RewriteGroup::Discard() {
    m_rewrites.clear();
    m_bytes = 0;
}

void RewriteGroup::YieldBrokenLeases() noexcept {
    for (PendingRewrite& rewrite : m_rewrites) {
        rewrite.YieldBrokenLease();
    }
}

std::vector<PendingRewrite> RewriteGroup::TakeAll() noexcept {
    m_bytes = 0;
    return std::exchange(m_rewrites, {});
}

// ---- One file at a time ----

ContentOutcome ReplaceInFile(const FileRef& target, std::string_view search,
                             std::string_view replacement, const BlockGate& gate) {
    return ReplaceInFile(
        target, *ReplacePlan::Literal(std::string(search), std::string(replacement)), gate);
}

ContentOutcome ReplaceInFile(const FileRef& target, const ReplacePlan& plan,
                             const BlockGate& gate) {
    PendingRewrite pending;
    const ContentOutcome outcome = PrepareRewrite(target, plan, gate, pending);
    if (outcome.replacements == 0 || outcome.stopped) {
        return outcome;
    }
    pending.Flush();
    pending.Commit();
    return outcome;
}

ContentOutcome CountInFile(const FileRef& target, std::string_view search,
                           std::string_view replacement, const BlockGate& gate) {
    return CountInFile(target, *ReplacePlan::Literal(std::string(search), std::string(replacement)),
                       gate);
}

ContentOutcome CountInFile(const FileRef& target, const ReplacePlan& plan, const BlockGate& gate) {
    Result<File> original = OpenTarget(target, File::Access::kRead);
    if (!original) {
        if (original.error() == Errc::kNotAFile) {
            return {};
        }
        throw CannotOpenFile(target.path, original.error());
    }
    return Scan(*original, target.path, plan, gate, nullptr);
}

namespace {

// Runs `step` on the file `path` names, links followed.
template <typename Step>
ContentOutcome AtPath(const std::string& path, const CaseSensitivityQuery& caseSensitive,
                      Step step) {
    const auto [folderPath, name] = platform::SplitPath(path);
    Result<Folder> folder = Folder::Open(folderPath);
    if (!folder) {
        throw CannotOpenFile(path, folder.error());
    }
    const FileRef target{*folder, name, true, path};
    const BlockGate gate = [&caseSensitive](std::size_t) {
        return BlockDecision{caseSensitive(), false};
    };
    return step(target, gate);
}

}  // namespace

std::size_t ReplaceInFile(const std::string& path, std::string_view search,
                          std::string_view replacement, const CaseSensitivityQuery& caseSensitive) {
    return AtPath(path, caseSensitive,
                  [&](const FileRef& target, const BlockGate& gate) {
                      return ReplaceInFile(target, search, replacement, gate);
                  })
        .replacements;
}

std::size_t CountInFile(const std::string& path, std::string_view search,
                        std::string_view replacement, const CaseSensitivityQuery& caseSensitive) {
    return AtPath(path, caseSensitive,
                  [&](const FileRef& target, const BlockGate& gate) {
                      return CountInFile(target, search, replacement, gate);
                  })
        .replacements;
}

std::string TemporaryNameFor(const std::string& path, int attempt) {
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    const std::size_t stemEnd = (dot == std::string::npos || dot < nameStart) ? path.size() : dot;
    std::string name = path.substr(0, stemEnd);
    if (attempt > 0) {
        name += '~' + std::to_string(attempt);
    }
    return name + ".$$$";
}

}  // namespace quendal
