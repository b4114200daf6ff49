#include "fuzz/mask_reference.h"

#include <cstddef>
#include <vector>

#include "fuzz/case_reference.h"
#include "fuzz/utf8_reference.h"

namespace quendal::fuzz {
namespace {

// True when the unit is the ASCII character `c`.
bool Is(const Unit& unit, char c) {
    return unit.valid && unit.code == static_cast<char32_t>(c);
}

bool IsWildcard(const Unit& unit) {
    return Is(unit, '*') || Is(unit, '?');
}

// The mask after its trailing dots and blanks are dropped, and whether it asked for names
// without an extension (it ended in a dot).
struct PreparedMask {
    std::string_view text;
    bool noExtension = false;
};

PreparedMask Prepare(std::string_view mask) {
    PreparedMask prepared{mask, !mask.empty() && mask.back() == '.'};
    while (!prepared.text.empty() && (prepared.text.back() == '.' || prepared.text.back() == ' ')) {
        prepared.text.remove_suffix(1);
    }
    return prepared;
}

// Fills, from the ends backwards, whether the mask from character i on matches the name from
// character j on. Each entry reads only entries of later mask characters, or of the same
// mask character and a later name character. A character is a unit: a valid UTF-8 sequence
// or one byte that begins none.
class Table {
  public:
    Table(std::string_view name, PreparedMask mask)
        : m_name(Units(name)),
          m_mask(Units(mask.text)),
          m_noExtension(mask.noExtension),
          m_width(m_name.size() + 1),
          m_runEnd(m_mask.size() + 1, m_mask.size()),
          m_matches((m_mask.size() + 1) * m_width, false) {
        for (std::size_t i = m_mask.size(); i-- > 0;) {
            m_runEnd[i] = Is(m_mask[i], '?') ? m_runEnd[i + 1] : i;
        }
        At(m_mask.size(), m_name.size()) = true;  // nothing left of either
        for (std::size_t i = m_mask.size(); i-- > 0;) {
            for (std::size_t j = m_name.size() + 1; j-- > 0;) {
                At(i, j) = Entry(i, j);
            }
        }
    }

    [[nodiscard]] bool Matches() const { return Get(0, 0); }

  private:
    bool Entry(std::size_t i, std::size_t j) const {
        const Unit& c = m_mask[i];
        const bool nameEnded = j == m_name.size();
        if (Is(c, '*')) {
            return Star(i, j, nameEnded);
        }
        if (Is(c, '?')) {
            if (nameEnded) {
                return Get(i + 1, j);  // a '?' facing the end matches nothing
            }
            if (Is(m_name[j], '.') && !RunTakesDot(i)) {
                return Get(RunEnd(i), j);  // the run matches nothing; the dot is left
            }
            return Get(i + 1, j + 1);
        }
        if (Is(c, '.') && i + 1 < m_mask.size() && IsWildcard(m_mask[i + 1])) {
            if (nameEnded) {
                return Get(i + 1, j);  // a dot before a wildcard also matches the end
            }
            return Is(m_name[j], '.') && Get(i + 1, j + 1);
        }
        return !nameEnded && SameIgnoringCase(m_name[j], c) && Get(i + 1, j + 1);
    }

    // A '*' matches nothing here, or takes one byte and is still there for the next.
    bool Star(std::size_t i, std::size_t j, bool nameEnded) const {
        if (m_noExtension && i + 1 == m_mask.size()) {
            // "*." stops at the name's last dot: the rest must hold none.
            for (std::size_t k = j; k < m_name.size(); ++k) {
                if (Is(m_name[k], '.')) {
                    return false;
                }
            }
            return true;
        }
        return Get(i + 1, j) || (!nameEnded && Get(i, j + 1));
    }

    // The position after the run of '?' that holds position i.
    std::size_t RunEnd(std::size_t i) const { return m_runEnd[i]; }

    // A run that ends the mask takes a dot ("a?" matches "a."), except in a mask that asks
    // for names without an extension ("??." matches no name with a dot).
    bool RunTakesDot(std::size_t i) const { return RunEnd(i) == m_mask.size() && !m_noExtension; }

    std::vector<bool>::reference At(std::size_t i, std::size_t j) {
        return m_matches[i * m_width + j];
    }
    bool Get(std::size_t i, std::size_t j) const { return m_matches[i * m_width + j]; }

    std::vector<Unit> m_name;
    std::vector<Unit> m_mask;
    bool m_noExtension;
    std::size_t m_width;
    std::vector<std::size_t> m_runEnd;  // per mask position: see RunEnd
    std::vector<bool> m_matches;
};

}  // namespace

bool ReferenceMatchesMask(std::string_view name, std::string_view mask) {
    if (mask.find('/') != std::string_view::npos) {
        return false;  // a mask names files of the listed folder only
    }
    const PreparedMask prepared = Prepare(mask);
    if (prepared.text.empty()) {
        return false;
    }
    return Table(name, prepared).Matches();
}

}  // namespace quendal::fuzz
