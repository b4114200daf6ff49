#include "text/stream_replace.h"

#include <algorithm>
#include <utility>

#include "text/search.h"

namespace quendal {

StreamReplacer::StreamReplacer(std::string search, std::string replacement)
    : m_search(std::move(search)), m_replacement(std::move(replacement)) {}

std::size_t StreamReplacer::Scan(std::string_view buf, bool caseSensitive, std::string& out,
                                 std::size_t& replacements) const {
    std::size_t pos = 0;
    for (std::size_t at = Find(buf, m_search, pos, caseSensitive); at != kNotFound;
         at = Find(buf, m_search, pos, caseSensitive)) {
        out.append(buf.substr(pos, at - pos)).append(m_replacement);
        pos = at + m_search.size();
        ++replacements;
    }
    // An occurrence beginning before the last (length - 1) bytes would have been found, so
    // only those bytes can still begin one.
    const std::size_t keep = m_search.size() - 1;
    const std::size_t decided = std::max(pos, buf.size() > keep ? buf.size() - keep : 0);
    out.append(buf.substr(pos, decided - pos));
    return decided;
}

std::size_t StreamReplacer::Feed(std::string_view piece, bool caseSensitive, std::string& out) {
    std::size_t replacements = 0;
    if (!m_pending.empty()) {
        // Settle the seam: the kept tail plus at most (length - 1) new bytes decides every
        // occurrence that begins inside the tail.
        const std::size_t take = std::min(piece.size(), m_search.size() - 1);
        std::string joint = m_pending;
        joint.append(piece.substr(0, take));
        const std::size_t decided = Scan(joint, caseSensitive, out, replacements);
        if (decided < m_pending.size() || take == piece.size()) {
            m_pending = joint.substr(decided);
            return replacements;
        }
        piece.remove_prefix(decided - m_pending.size());
        m_pending.clear();
    }
    const std::size_t decided = Scan(piece, caseSensitive, out, replacements);
    m_pending.assign(piece.substr(decided));
    return replacements;
}

void StreamReplacer::Finish(std::string& out) {
    out.append(m_pending);
    m_pending.clear();
}

}  // namespace quendal
