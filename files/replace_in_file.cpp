#include "files/replace_in_file.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "files/errors.h"
#include "platform/errors.h"
#include "platform/fs.h"
#include "text/stream_replace.h"

namespace quendal {
namespace {

using platform::File;

constexpr std::size_t kReadBlock = std::size_t{1} << 20;
constexpr std::size_t kMinReadBlock = std::size_t{4} << 10;
constexpr std::size_t kFlushAt = std::size_t{1} << 20;
constexpr int kTemporaryNameAttempts = 1000;

// A read buffer no larger than the file (the file may still grow: reading goes on to its
// end). Most files are small, and a full-size, zero-filled buffer for each of them costs
// more than reading them.
std::size_t ReadBlockFor(const File& source) {
    int error = 0;
    const std::int64_t size = source.Size(error);
    if (size < 0) {
        return kReadBlock;
    }
    return std::clamp<std::size_t>(static_cast<std::size_t>(size) + 1, kMinReadBlock, kReadBlock);
}

// Feeding a block in slices bounds the output buffer when the replacement is much longer
// than the search text.
std::size_t SliceSizeFor(std::string_view search, std::string_view replacement) {
    const std::size_t growth = std::max<std::size_t>(1, replacement.size() / search.size());
    return std::max<std::size_t>(4096, (std::size_t{64} << 10) / growth);
}

// The rewritten copy being built; removed again unless it was put in the file's place.
class TemporaryFile {
  public:
    ~TemporaryFile() {
        if (!m_path.empty()) {
            file = File();
            (void)platform::DeleteFile(m_path);
        }
    }

    void Create(const std::string& target) {
        int error = 0;
        for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
            const std::string candidate = TemporaryNameFor(target, attempt);
            file = File::CreateNew(candidate, error);
            if (file.IsOpen()) {
                m_path = candidate;
                return;
            }
            if (error != platform::kErrorAlreadyExists) {
                throw RunError("Cannot create file " + candidate, candidate, error);
            }
        }
        const std::string first = TemporaryNameFor(target, 0);
        throw RunError("Cannot create file " + first, first, error);
    }

    [[nodiscard]] bool IsCreated() const { return !m_path.empty(); }
    [[nodiscard]] const std::string& Path() const { return m_path; }
    void Release() { m_path.clear(); }

    File file;

  private:
    std::string m_path;
};

// Streams `source` through the replacer. Until the first replacement nothing is written:
// the unchanged prefix is kept (while small) or counted, then written or copied in the
// kernel once a temporary file is needed. With `temp` null it only counts.
std::size_t Rewrite(const File& source, const std::string& target, std::string_view search,
                    std::string_view replacement, const CaseSensitivityQuery& caseSensitive,
                    TemporaryFile* temp) {
    StreamReplacer replacer{std::string(search), std::string(replacement)};
    const std::size_t blockSize = ReadBlockFor(source);
    const auto block = std::make_unique_for_overwrite<char[]>(blockSize);
    const std::size_t slice = SliceSizeFor(search, replacement);
    std::string out;
    out.reserve(std::min(kFlushAt, blockSize) + slice);
    std::size_t replacements = 0;
    std::int64_t unchangedPrefix = 0;  // unchanged bytes before `out`, not held in it
    std::int64_t offset = 0;

    auto flush = [&](bool always) {
        if (temp == nullptr || replacements == 0) {
            // Nothing to write yet. A small unchanged prefix waits in `out` to be written in
            // one piece with what follows; a large one is only counted, to be copied in
            // the kernel once the first replacement needs a temporary file.
            if (always || out.size() >= kFlushAt) {
                unchangedPrefix += static_cast<std::int64_t>(out.size());
                out.clear();
            }
            return;
        }
        if (!temp->IsCreated()) {
            temp->Create(target);
            if (const int rc = temp->file.CopyFrom(source, 0, unchangedPrefix); rc != 0) {
                throw IoError(rc, temp->Path());
            }
        }
        if (always || out.size() >= kFlushAt) {
            if (const int rc = temp->file.WriteAll(out); rc != 0) {
                throw IoError(rc, temp->Path());
            }
            out.clear();
        }
    };

    for (;;) {
        int error = 0;
        const std::int64_t got = source.ReadAt(block.get(), blockSize, offset, error);
        if (got < 0) {
            throw IoError(error, target);
        }
        if (got == 0) {
            break;
        }
        offset += got;
        const bool sensitive = caseSensitive();
        std::string_view data(block.get(), static_cast<std::size_t>(got));
        while (!data.empty()) {
            const std::string_view piece = data.substr(0, slice);
            data.remove_prefix(piece.size());
            replacements += replacer.Feed(piece, sensitive, out);
            flush(false);
        }
    }
    replacer.Finish(out);
    flush(true);
    return replacements;
}

// Hidden and system travel with the copied extended attributes; a modified file gets its
// archive bit, which a file without a stored word already has.
void MarkArchived(const File& original, File& copy) {
    const std::optional<std::uint16_t> stored = original.StoredAttributes();
    if (stored && !(*stored & platform::kAttrArchive)) {
        (void)copy.StoreAttributes(*stored | platform::kAttrArchive);
    }
}

std::string ResolveTarget(const std::string& path) {
    const std::optional<std::string> target = platform::ResolveLinks(path);
    if (!target) {
        throw RunError("Cannot open file " + path, path, platform::kErrorFileNotFound);
    }
    return *target;
}

File OpenOriginal(const std::string& path, const std::string& target, bool forWriting) {
    int error = 0;
    File file =
        forWriting ? File::OpenForReadWrite(target, error) : File::OpenForReading(target, error);
    if (!file.IsOpen()) {
        throw RunError("Cannot open file " + path, path, error);
    }
    return file;
}

}  // namespace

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

std::size_t ReplaceInFile(const std::string& path, std::string_view search,
                          std::string_view replacement, const CaseSensitivityQuery& caseSensitive) {
    const std::string target = ResolveTarget(path);
    File original = OpenOriginal(path, target, true);
    TemporaryFile temp;
    const std::size_t replacements =
        Rewrite(original, target, search, replacement, caseSensitive, &temp);
    if (replacements == 0) {
        return 0;
    }
    temp.file.CopyMetadataFrom(original);
    MarkArchived(original, temp.file);
    if (const int rc = temp.file.Close(); rc != 0) {
        throw IoError(rc, temp.Path());
    }
    (void)original.Close();
    if (const int rc = platform::ReplaceFile(temp.Path(), target); rc != 0) {
        throw IoError(rc, path);
    }
    temp.Release();
    return replacements;
}

std::size_t CountInFile(const std::string& path, std::string_view search,
                        std::string_view replacement, const CaseSensitivityQuery& caseSensitive) {
    const std::string target = ResolveTarget(path);
    const File original = OpenOriginal(path, target, false);
    return Rewrite(original, target, search, replacement, caseSensitive, nullptr);
}

}  // namespace quendal
