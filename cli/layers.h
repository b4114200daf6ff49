// The file layers quendal-batch puts under the run: one that reports every change it
// passes on, one that saves attribute reads and writes that cannot matter, and one that
// records changes instead of making them (--dry-run).
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "cli/report.h"
#include "run/file_layer.h"

namespace quendal::cli {

// Passes every call on to `inner` and tells `reporter` about each change that was made:
// a rename, an attribute write that changed the word (a write that fails is reported as
// such; one that changes nothing is not reported), and a content step that replaced
// something. Errors pass through untouched.
class ReportingFileLayer final : public FileLayer {
  public:
    ReportingFileLayer(FileLayer& inner, Reporter& reporter)
        : m_inner(inner), m_reporter(reporter) {}

    std::optional<std::uint16_t> ReadAttributes(const std::string& path) override;
    // Reads the whole word when change lines are printed, so that they show every bit;
    // otherwise lets the inner layer skip what the edit does not need.
    std::optional<std::uint16_t> ReadAttributesForEdit(const std::string& path,
                                                       bool readOnlyMatters) override;
    bool WriteAttributes(const std::string& path, std::uint16_t current,
                         std::uint16_t wanted) override;
    void Rename(const std::string& from, const std::string& to) override;
    std::size_t ReplaceContents(const std::string& path, std::string_view search,
                                std::string_view replacement,
                                const CaseSensitivityQuery& caseSensitive) override;

  private:
    FileLayer& m_inner;
    Reporter& m_reporter;
};

// Saves attribute reads and writes that cannot matter, for a run whose attribute requests
// are fixed from start to end (the batch's are):
//  - with no attribute bit requested, every word is only written back unchanged, so it is
//    neither read nor written;
//  - a write is held back until the next call: when that call reads the same file, the
//    word just written is the answer, and when it writes the same file again (the Set step
//    right after the Clear step, with no content step or rename between them), the two
//    writes become one, from the first word to the last. Any other call writes the held
//    word first, so the disk sees every change in the order the run made it.
// Flush() writes a word still held; call it when a file has gone through the pipeline and
// when the run has ended, however it ended.
class AttributeCoalescingLayer final : public FileLayer {
  public:
    AttributeCoalescingLayer(FileLayer& inner, bool anyAttributeBit)
        : m_inner(inner), m_anyAttributeBit(anyAttributeBit) {}

    std::optional<std::uint16_t> ReadAttributes(const std::string& path) override;
    std::optional<std::uint16_t> ReadAttributesForEdit(const std::string& path,
                                                       bool readOnlyMatters) override;
    bool WriteAttributes(const std::string& path, std::uint16_t current,
                         std::uint16_t wanted) override;
    void Rename(const std::string& from, const std::string& to) override;
    std::size_t ReplaceContents(const std::string& path, std::string_view search,
                                std::string_view replacement,
                                const CaseSensitivityQuery& caseSensitive) override;

    // Writes the held word, if any; false when that write failed.
    bool Flush();

  private:
    struct HeldWrite {
        std::string path;
        std::uint16_t current;
        std::uint16_t wanted;
    };

    // The held word when `path` has one, else what `readInner` reads after the held word
    // was written.
    template <typename ReadInner>
    std::optional<std::uint16_t> Read(const std::string& path, ReadInner readInner);

    FileLayer& m_inner;
    bool m_anyAttributeBit;
    std::optional<HeldWrite> m_held;
};

// Changes nothing on disk, but answers every later call as the disk would answer after
// the changes it was asked for, so that each step of a dry run sees the earlier ones (the
// Set step finds the file under its new name, a cleared read-only bit lets the content
// step in). What it keeps, per path as the run sees it: which real file it is, and the
// attribute word it would have now.
//
// It follows the rules of the real layer: a rename never replaces an existing entry
// (error 183) and needs its source (error 2); a file whose read-only bit is set (in the
// recorded state) is refused by the content step with "Cannot open file <path>"; a content
// step that would replace something sets the archive bit; a name beginning with '.' is
// hidden whatever the stored word says. Content replacements are counted on the real file
// and never written. It cannot foresee writes that the real file system would refuse
// (no extended attributes, a full disk): it records them as made.
class DryRunFileLayer final : public FileLayer {
  public:
    std::optional<std::uint16_t> ReadAttributes(const std::string& path) override;
    bool WriteAttributes(const std::string& path, std::uint16_t current,
                         std::uint16_t wanted) override;
    void Rename(const std::string& from, const std::string& to) override;
    std::size_t ReplaceContents(const std::string& path, std::string_view search,
                                std::string_view replacement,
                                const CaseSensitivityQuery& caseSensitive) override;

  private:
    // A path the dry run has touched.
    struct Entry {
        std::string real;  // the file on disk it stands for
        // The word without the hidden bit that the name's leading dot gives; nullopt
        // when it could not be read.
        std::optional<std::uint16_t> ownWord;
    };

    [[nodiscard]] bool Exists(const std::string& path) const;
    [[nodiscard]] std::string RealPath(const std::string& path) const;
    // The recorded entry of `path`, made from the file on disk the first time.
    Entry& Touch(const std::string& path);

    std::unordered_map<std::string, Entry> m_entries;
    std::unordered_set<std::string> m_gone;  // paths renamed away
};

}  // namespace quendal::cli
