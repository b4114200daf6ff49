// Replace-all over a text that arrives in pieces (a file read block by block).
//
// The result is exactly that of replacing every occurrence of the search text in the
// whole text, left to right and without overlap, with the inserted replacement never
// searched again: occurrences that straddle two pieces are found too, also one whose
// character is split between them. Memory stays bounded by the piece size plus the
// longest occurrence (at most four bytes per character of the search text).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/search.h"

namespace quendal {

class StreamReplacer {
  public:
    // `search` must not be empty.
    StreamReplacer(std::string search, std::string replacement);

    // Rewrites as much of the text fed so far as can be decided, appending it to `out`,
    // and keeps back a tail shorter than the longest occurrence that may begin one (shorter
    // than the search text when it is ASCII without 's' and 'k', whose 'ſ' and Kelvin sign
    // take two and three bytes). `caseSensitive` applies to the searches made
    // in this call; without it the search is CaselessPattern's. Returns the number of
    // replacements made.
    std::size_t Feed(std::string_view piece, bool caseSensitive, std::string& out);

    // Appends the kept-back tail; call once after the last piece.
    void Finish(std::string& out);

    // Bytes fed but not yet written to an output.
    [[nodiscard]] std::size_t PendingSize() const { return m_pending.size(); }

  private:
    // Scans `buf` from 0, appending the decided part to `out`; returns how many bytes of
    // `buf` were decided (all of them when `final`).
    std::size_t Scan(std::string_view buf, bool caseSensitive, std::string& out,
                     std::size_t& replacements) const;

    [[nodiscard]] Match FindIn(std::string_view buf, std::size_t from, bool caseSensitive) const;

    std::string m_search;
    std::string m_replacement;
    CaselessPattern m_caseless;
    std::size_t m_keep;  // bytes that may still begin an occurrence: longest one - 1
    std::string m_pending;
};

}  // namespace quendal
