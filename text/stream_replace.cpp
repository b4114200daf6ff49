#include "text/stream_replace.h"

#include <algorithm>
#include <utility>

#include "text/search.h"

namespace quendal {

StreamReplacer::StreamReplacer(std::string search, std::string replacement)
    : m_search(std::move(search)),
      m_replacement(std::move(replacement)),
      m_caseless(m_search),
      m_keep(std::max(m_search.size(), m_caseless.MaxMatchLength()) - 1) {}

Match StreamReplacer::FindIn(std::string_view buf, std::size_t from, bool caseSensitive) const {
    if (caseSensitive) {
        const std::size_t at = FindExact(buf, m_search, from);
        return at == kNotFound ? Match{} : Match{at, m_search.size()};
    }
    return m_caseless.Find(buf, from);
}

std::size_t StreamReplacer::Scan(std::string_view buf, bool caseSensitive, std::string& out,
                                 std::size_t& replacements) const {
    std::size_t pos = 0;
    for (Match m = FindIn(buf, pos, caseSensitive); m.Found();
         m = FindIn(buf, pos, caseSensitive)) {
        out.append(buf.substr(pos, m.at - pos)).append(m_replacement);
        pos = m.at + m.length;
        ++replacements;
    }
    // An occurrence takes at most m_keep + 1 bytes, so one beginning before the last m_keep
    // bytes lies wholly in `buf` and would have been found: only those bytes can still
    // begin one. (An occurrence is made of whole characters, and a later one cannot end
    // before an earlier one that runs past the end.)
    const std::size_t keep = m_keep;
    const std::size_t decided = std::max(pos, buf.size() > keep ? buf.size() - keep : 0);
    out.append(buf.substr(pos, decided - pos));
    return decided;
}

std::size_t StreamReplacer::Feed(std::string_view piece, bool caseSensitive, std::string& out) {
    std::size_t replacements = 0;
    if (!m_pending.empty()) {
        // Settle the seam: the kept tail plus at most (length - 1) new bytes decides every
        // occurrence that begins inside the tail.
        const std::size_t take = std::min(piece.size(), m_keep);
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
