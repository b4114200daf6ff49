// Matching of file names against the wildcard masks a user types, with the rules of the
// Windows directory search on long names. Pure functions, no file-system access.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendal::platform {

// True when `name` matches `mask`:
//  - a mask ending in '.' asks for names without an extension: its trailing dots and
//    blanks are dropped, and a '*' that then ends it stops at the name's last dot
//    ("*." matches "README", not "a.b");
//  - any other mask has its trailing blanks and dots dropped ("*. " is "*");
//  - letters compare without regard to case (CaselessKey of text/unicode.h: 'É' matches
//    'é'); '*' matches any run, '?' one character: a valid UTF-8 character, or one byte
//    that is not valid UTF-8 (such a byte matches only itself);
//  - a '.' of the mask followed by '*' or '?' also matches the end of the name, so "*.*"
//    matches every name, also one without a dot;
//  - a '?' facing the end of the name matches nothing ("aa?" matches "aa"); a run of '?'
//    facing a '.' of the name matches nothing and leaves the dot to the rest of the mask
//    ("file?.txt" matches "file.txt"), unless the run ends the mask ("a?" matches "a.");
//  - a leading '.' of the name is an ordinary byte;
//  - a mask that is empty after these steps, or holds '/', matches nothing.
// Matching takes memory linear in the lengths of mask and name and never recurses, so a
// mask of any length is safe.
[[nodiscard]] bool MatchesMask(std::string_view name, std::string_view mask);

// A mask prepared once for matching many names, with the rules of MatchesMask; "*" and
// "*.*" match without looking at the name. Not for use from two threads at once.
class MaskMatcher {
  public:
    explicit MaskMatcher(std::string_view mask);

    [[nodiscard]] bool Matches(std::string_view name) const;

    // One character as the matcher compares it (see mask.cpp).
    using Unit = std::uint32_t;

    // One element of the prepared mask.
    struct Token {
        enum class Kind : std::uint8_t {
            kLiteral,    // one character, case ignored
            kStar,       // any run of characters
            kStarNoDot,  // a '*' ending a mask that asks for names without an extension
            kDosDot,     // '.' before a wildcard: a dot, or nothing at the end of the name
            kQuestion,   // one character; nothing at the end of the name or facing a dot
        };
        Kind kind;
        Unit unit = 0;
        bool takesDot = false;   // kQuestion: the run ends the mask and may take a dot
        std::size_t runEnd = 0;  // kQuestion: index of the first token after the run
    };

  private:
    std::vector<Token> m_tokens;
    bool m_matchesNothing = false;
    bool m_matchesEverything = false;
    bool m_literalsAndStars = false;  // matched without the automaton
    // Reused between names.
    mutable std::vector<Unit> m_name;
    mutable std::vector<std::uint8_t> m_current;
    mutable std::vector<std::uint8_t> m_next;
};

// Sorts names into the order the listing returns: ascending by bytes with ASCII letters
// upper-cased, ties broken by the raw bytes.
void SortNames(std::vector<std::string>& names);

// The comparison SortNames uses.
[[nodiscard]] bool NameLess(std::string_view a, std::string_view b);

// A name's first 16 bytes, ASCII letters upper-cased, as two big-endian numbers (zeros
// after a shorter name's end). Names whose keys differ are in NameLess's order of their
// keys; names with equal keys need NameLess itself.
struct NameKey {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    friend auto operator<=>(const NameKey&, const NameKey&) = default;
};
[[nodiscard]] NameKey NameKeyOf(std::string_view name);

// Sorts `items` by the names `nameOf` gives them into NameLess's order (the order of equal
// names is not kept), comparing keys (NameKeyOf) and calling NameLess only where they
// are equal, and moving each item once: a listing of thousands of names sorts several
// times faster than by NameLess alone.
template <typename Item, typename NameOf>
void SortByName(std::vector<Item>& items, const NameOf& nameOf) {
    struct Keyed {
        NameKey key;
        std::size_t at;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(items.size());
    for (std::size_t at = 0; at < items.size(); ++at) {
        keyed.push_back({NameKeyOf(nameOf(items[at])), at});
    }
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.key != b.key) {
            return a.key < b.key;
        }
        return NameLess(nameOf(items[a.at]), nameOf(items[b.at]));
    });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (const Keyed& each : keyed) {
        sorted.push_back(std::move(items[each.at]));
    }
    items = std::move(sorted);
}

}  // namespace quendal::platform
