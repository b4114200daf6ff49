/*
 * Passes each file operation straight to the platform calls and ReplaceInFile, keeping no state
 * and turning platform results into the interface's own forms: an empty optional, false or a
 * thrown error.
 */
#include "run/file_layer.h"

#include "files/errors.h"
#include "platform/fs.h"

namespace quendal {

std::optional<std::uint16_t> RealFileLayer::ReadAttributes(const std::string& path) {
    return platform::ReadAttributes(path);
}

std::optional<std::uint16_t> RealFileLayer::ReadAttributesForEdit(const std::string& path,
                                                                  bool readOnlyMatters) {
    return readOnlyMatters ? platform::ReadAttributes(path)
                           : platform::ReadFileAttributesExceptReadOnly(path);
}

bool RealFileLayer::WriteAttributes(const std::string& path, std::uint16_t current,
                                    std::uint16_t wanted) {
    // Zero means success here; the caller learns that a write failed but not which error it was.
    return platform::WriteAttributes(path, current, wanted) == 0;
}

void RealFileLayer::Rename(const std::string& from, const std::string& to) {
    if (const int rc = platform::RenameNoReplace(from, to); rc != 0) {
        // The error names the old path, even when the cause lies with `to`, such as a name already
        // taken.
        throw IoError(rc, from);
    }
}

std::size_t RealFileLayer::ReplaceContents(const std::string& path, std::string_view search,
                                           std::string_view replacement,
                                           const CaseSensitivityQuery& caseSensitive) {
    return ReplaceInFile(path, search, replacement, caseSensitive);
}

}  // namespace quendal
