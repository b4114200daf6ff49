/*
 * Implements three file layers that sit between a run and the disk. The reporting layer lets its
 * inner layer act first and then tells the reporter the outcome, so a call that throws is not
 * reported as a change. The coalescing layer keeps at most one attribute write in m_held and
 * writes it out before passing on a read of another file, a rename or a content step. The dry-run
 * layer has no inner layer: it answers from m_entries and m_gone, and asks the disk about paths
 * found in neither.
 */
#include "cli/layers.h"

#include "files/errors.h"
#include "platform/errors.h"
#include "platform/fs.h"

namespace quendal::cli {
namespace {

// The hidden bit that the name of `path` gives, whatever is stored.
std::uint16_t NameBits(const std::string& path) {
    return platform::IsHiddenName(path) ? platform::kAttrHidden : 0;
}

// True when the stored word of `path` has the hidden bit.
bool StoredHidden(const std::string& path) {
    int error = 0;
    const platform::File file = platform::File::OpenForReading(path, error);
    if (!file.IsOpen()) {
        return false;
    }
    const std::optional<std::uint16_t> stored = file.StoredAttributes();
    return stored && (*stored & platform::kAttrHidden);
}

// The attribute word of the file on disk without the hidden bit its name alone gives.
std::optional<std::uint16_t> OwnWordOnDisk(const std::string& real) {
    // For a name with a leading dot, the hidden bit in this word may come from the name alone, so
    // it is cleared and taken from the stored word instead. After a dry-run rename of ".a" to "a"
    // the file then counts as hidden only if the bit is really stored.
    std::optional<std::uint16_t> word = platform::ReadAttributes(real);
    if (!word || !platform::IsHiddenName(real)) {
        return word;
    }
    *word &= static_cast<std::uint16_t>(~platform::kAttrHidden);
    if (StoredHidden(real)) {
        *word |= platform::kAttrHidden;
    }
    return word;
}

}  // namespace

std::optional<std::uint16_t> ReportingFileLayer::ReadAttributes(const std::string& path) {
    return m_inner.ReadAttributes(path);
}

std::optional<std::uint16_t> ReportingFileLayer::ReadAttributesForEdit(const std::string& path,
                                                                       bool readOnlyMatters) {
    if (m_reporter.ShowsChangeLines()) {
        return m_inner.ReadAttributes(path);
    }
    return m_inner.ReadAttributesForEdit(path, readOnlyMatters);
}

bool ReportingFileLayer::WriteAttributes(const std::string& path, std::uint16_t current,
                                         std::uint16_t wanted) {
    const bool written = m_inner.WriteAttributes(path, current, wanted);
    if (!written) {
        m_reporter.AttributesNotChanged(path);
    } else if (current != wanted) {
        m_reporter.AttributesChanged(path, current, wanted);
    }
    return written;
}

void ReportingFileLayer::Rename(const std::string& from, const std::string& to) {
    m_inner.Rename(from, to);
    m_reporter.Renamed(from, to);
}

std::size_t ReportingFileLayer::ReplaceContents(const std::string& path, std::string_view search,
                                                std::string_view replacement,
                                                const CaseSensitivityQuery& caseSensitive) {
    const std::size_t replacements =
        m_inner.ReplaceContents(path, search, replacement, caseSensitive);
    if (replacements > 0) {
        m_reporter.ContentsChanged(path, replacements);
    }
    return replacements;
}

std::optional<std::uint16_t> AttributeCoalescingLayer::ReadAttributes(const std::string& path) {
    return Read(path, [&] { return m_inner.ReadAttributes(path); });
}

std::optional<std::uint16_t> AttributeCoalescingLayer::ReadAttributesForEdit(
    const std::string& path, bool readOnlyMatters) {
    return Read(path, [&] { return m_inner.ReadAttributesForEdit(path, readOnlyMatters); });
}

template <typename ReadInner>
std::optional<std::uint16_t> AttributeCoalescingLayer::Read(const std::string& path,
                                                            ReadInner readInner) {
    if (!m_anyAttributeBit) {
        return std::uint16_t{0};  // only ever written back unchanged, which writes nothing
    }
    if (m_held && m_held->path == path) {
        // What the disk answers after the write: the name's dot keeps a file hidden.
        return static_cast<std::uint16_t>(m_held->wanted | NameBits(path));
    }
    (void)Flush();
    return readInner();
}

bool AttributeCoalescingLayer::WriteAttributes(const std::string& path, std::uint16_t current,
                                               std::uint16_t wanted) {
    // Counterpart of the zero word from Read: written back unchanged, it ends here without being
    // held.
    if (!m_anyAttributeBit && current == wanted) {
        return true;
    }
    if (m_held && m_held->path == path) {
        // The merged write starts from the first word, because that is what the disk still has.
        // With 1 to 0 held, a write from 0 to 2 reaches the inner layer as 1 to 2. It goes out at
        // once and is not held again.
        const std::uint16_t first = m_held->current;
        m_held.reset();
        return m_inner.WriteAttributes(path, first, wanted);
    }
    (void)Flush();
    m_held = HeldWrite{path, current, wanted};
    // True means only that the write was taken on; its real result comes later, from Flush or from
    // the merged write.
    return true;
}

void AttributeCoalescingLayer::Rename(const std::string& from, const std::string& to) {
    (void)Flush();
    // The held word belongs to the old path, so it has to be written before the file leaves that
    // path.
    m_inner.Rename(from, to);
}

std::size_t AttributeCoalescingLayer::ReplaceContents(const std::string& path,
                                                      std::string_view search,
                                                      std::string_view replacement,
                                                      const CaseSensitivityQuery& caseSensitive) {
    (void)Flush();
    return m_inner.ReplaceContents(path, search, replacement, caseSensitive);
}

bool AttributeCoalescingLayer::Flush() {
    if (!m_held) {
        return true;
    }
    const HeldWrite held = *m_held;
    // Emptied before the write, so that a write that fails or throws is not tried again by the
    // next call.
    m_held.reset();
    return m_inner.WriteAttributes(held.path, held.current, held.wanted);
}

bool DryRunFileLayer::Exists(const std::string& path) const {
    // Rename keeps a path out of both containers at once. After a rename of a to b, m_entries has
    // b and m_gone has a, so a counts as absent though it is still on disk.
    if (m_entries.count(path) != 0) {
        return true;
    }
    return m_gone.count(path) == 0 && platform::EntryExists(path);
}

std::string DryRunFileLayer::RealPath(const std::string& path) const {
    const auto found = m_entries.find(path);
    // One lookup is enough after several renames, since Rename moves the entry along with its real
    // path: a to b to c leaves c standing for a.
    return found == m_entries.end() ? path : found->second.real;
}

DryRunFileLayer::Entry& DryRunFileLayer::Touch(const std::string& path) {
    const auto found = m_entries.find(path);
    if (found != m_entries.end()) {
        return found->second;
    }
    // The path must exist in the recorded state, which the callers check first; an entry made for
    // a path in m_gone would make Exists find it again.
    return m_entries.emplace(path, Entry{path, OwnWordOnDisk(path)}).first->second;
}

std::optional<std::uint16_t> DryRunFileLayer::ReadAttributes(const std::string& path) {
    if (!Exists(path)) {
        return std::nullopt;
    }
    const auto found = m_entries.find(path);
    if (found == m_entries.end()) {
        return platform::ReadAttributes(path);  // untouched: the disk has the answer
    }
    const std::optional<std::uint16_t> own = found->second.ownWord;
    if (!own) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*own | NameBits(path));
}

bool DryRunFileLayer::WriteAttributes(const std::string& path, std::uint16_t current,
                                      std::uint16_t wanted) {
    if (!Exists(path)) {
        return false;
    }
    Entry& entry = Touch(path);
    if (!entry.ownWord) {
        return false;
    }
    // The real layer writes only what differs: the read-only bit through the permission
    // bits, hidden, system and archive together as the stored word.
    const std::uint16_t changed = current ^ wanted;
    constexpr std::uint16_t kStored =
        platform::kAttrHidden | platform::kAttrSystem | platform::kAttrArchive;
    std::uint16_t word = *entry.ownWord;
    if (changed & platform::kAttrReadOnly) {
        word = static_cast<std::uint16_t>((word & ~platform::kAttrReadOnly) |
                                          (wanted & platform::kAttrReadOnly));
    }
    // A change in one of these three bits takes all three from wanted, while the read-only bit is
    // left as the step above set it.
    if (changed & kStored) {
        word = static_cast<std::uint16_t>((word & ~kStored) | (wanted & kStored));
    }
    entry.ownWord = word;
    return true;
}

void DryRunFileLayer::Rename(const std::string& from, const std::string& to) {
    if (!Exists(from)) {
        throw IoError(platform::kErrorFileNotFound, from);
    }
    // Renaming a path to itself is refused here too, since that path exists.
    if (Exists(to)) {
        throw IoError(platform::kErrorAlreadyExists, from);
    }
    // A copy, because the erase below destroys the recorded entry. Going from a to b and back ends
    // with a standing for itself again and only b in m_gone.
    Entry moved = Touch(from);
    m_entries.erase(from);
    m_gone.insert(from);
    m_gone.erase(to);
    m_entries.insert_or_assign(to, std::move(moved));
}

std::size_t DryRunFileLayer::ReplaceContents(const std::string& path, std::string_view search,
                                             std::string_view replacement,
                                             const CaseSensitivityQuery& caseSensitive) {
    const std::string cannotOpen = "Cannot open file " + path;
    if (!Exists(path)) {
        throw RunError(cannotOpen, path, platform::kErrorFileNotFound);
    }
    const std::optional<std::uint16_t> word = ReadAttributes(path);
    if (word && (*word & platform::kAttrReadOnly)) {
        throw RunError(cannotOpen, path, platform::kErrorAccessDenied);
    }
    // Counted in the file as it is on disk, so what an earlier content step would have replaced is
    // still found here.
    const std::size_t replacements =
        CountInFile(RealPath(path), search, replacement, caseSensitive);
    if (replacements > 0) {
        Entry& entry = Touch(path);
        if (entry.ownWord) {
            *entry.ownWord |= platform::kAttrArchive;  // a rewritten file is marked
        }
    }
    return replacements;
}

}  // namespace quendal::cli
