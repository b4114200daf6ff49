// The changes a run makes to files, behind one interface so that a dry run can record
// them instead of making them. The real layer acts on the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/replace_in_file.h"

namespace quendal {

class FileLayer {
  public:
    virtual ~FileLayer() = default;

    // The attribute word of `path`, or nullopt when it cannot be read.
    virtual std::optional<std::uint16_t> ReadAttributes(const std::string& path) = 0;

    // The word of a listed file for an attribute edit. When `readOnlyMatters` is false the
    // edit leaves read-only alone, and a layer may skip examining it (the bit then reads
    // as clear); writing the edited word back still changes only what the edit changed.
    virtual std::optional<std::uint16_t> ReadAttributesForEdit(const std::string& path,
                                                               bool readOnlyMatters) {
        (void)readOnlyMatters;
        return ReadAttributes(path);
    }

    // Changes the word of `path` from `current` to `wanted`; false when it failed.
    virtual bool WriteAttributes(const std::string& path, std::uint16_t current,
                                 std::uint16_t wanted) = 0;

    // Renames `from` to `to`, never replacing an existing file. Throws RunError.
    virtual void Rename(const std::string& from, const std::string& to) = 0;

    // Replaces `search` by `replacement` inside `path`; returns the number of
    // replacements. Throws RunError (see ReplaceInFile).
    virtual std::size_t ReplaceContents(const std::string& path, std::string_view search,
                                        std::string_view replacement,
                                        const CaseSensitivityQuery& caseSensitive) = 0;
};

// Acts on the real file system.
class RealFileLayer : public FileLayer {
  public:
    std::optional<std::uint16_t> ReadAttributes(const std::string& path) override;
    // Without read-only: one extended-attribute read and no stat.
    std::optional<std::uint16_t> ReadAttributesForEdit(const std::string& path,
                                                       bool readOnlyMatters) override;
    bool WriteAttributes(const std::string& path, std::uint16_t current,
                         std::uint16_t wanted) override;
    void Rename(const std::string& from, const std::string& to) override;
    std::size_t ReplaceContents(const std::string& path, std::string_view search,
                                std::string_view replacement,
                                const CaseSensitivityQuery& caseSensitive) override;
};

}  // namespace quendal
