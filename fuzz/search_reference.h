// Plain searches and replacements the search and names targets are checked against: every
// candidate position tried in turn, nothing skipped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quendal::fuzz {

// How a search compares.
enum class Rule {
    kExact,        // equal bytes
    kAsciiFolded,  // bytes, ASCII letters in either case
    // A search that is not valid UTF-8: kAsciiFolded. Any other (ASCII too, where 's' and
    // 'k' also find 'ſ' and the Kelvin sign): as many whole valid characters of the text as
    // the search holds, each the same as the search's without regard to case
    // (SameIgnoringCase), so an occurrence's length in bytes may differ from the search's.
    // Needs UseUnicodeCaseTables.
    kCaseless,
};

// An occurrence: where it begins and how many bytes it takes; `at` is npos when none.
struct Occurrence {
    std::size_t at = std::string_view::npos;
    std::size_t length = 0;

    [[nodiscard]] bool Found() const { return at != std::string_view::npos; }
};

// The first occurrence of `search` in `text` that begins at byte `from` or later; an empty
// search is never found.
[[nodiscard]] Occurrence ReferenceFind(std::string_view text, std::string_view search,
                                       std::size_t from, Rule rule);

// Every occurrence ReferenceFind finds from some offset: each start where one begins,
// overlapping ones included, in order.
[[nodiscard]] std::vector<Occurrence> ReferenceFindAll(std::string_view text,
                                                       std::string_view search, Rule rule);

// Every occurrence in the whole text replaced, left to right and without overlap; `count`
// is how many.
[[nodiscard]] std::string ReferenceReplaceAll(std::string_view text, std::string_view search,
                                              std::string_view replacement, Rule rule,
                                              std::size_t& count);

}  // namespace quendal::fuzz
