/*
 * Finds and replaces text by plain, direct comparison, giving the fuzz checks results to hold the
 * faster searches against. A search walks bytes, exact or with ASCII letters folded, or else
 * decoded characters, when the rule is kCaseless and the search text is wholly valid. Both walks
 * hand occurrences in ascending order, overlapping ones included, to a callback that collects them
 * or stops at the first. Replacing works from the collected list.
 */
#include "fuzz/search_reference.h"

#include "fuzz/case_reference.h"
#include "fuzz/utf8_reference.h"

namespace quendal::fuzz {
namespace {

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool BytesMatchAt(std::string_view text, std::size_t at, std::string_view search, Rule rule) {
    if (at + search.size() > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < search.size(); ++i) {
        const char a = text[at + i];
        const char b = search[i];
        // Every rule but kExact folds here, so a kCaseless search text with an invalid unit still
        // matches ASCII letters in either case.
        if (rule == Rule::kExact ? a != b : FoldAscii(a) != FoldAscii(b)) {
            return false;
        }
    }
    return true;
}

bool ComparesCharacters(std::string_view search, Rule rule) {
    if (rule != Rule::kCaseless) {
        return false;
    }
    for (const Unit& unit : Units(search)) {
        if (!unit.valid) {
            return false;
        }
    }
    return true;
}

// Bytes of the characters from unit `i` on that match `wanted` one by one, or 0.
std::size_t CharactersMatchAt(const std::vector<Unit>& units, std::size_t i,
                              const std::vector<Unit>& wanted) {
    if (i + wanted.size() > units.size()) {
        return 0;
    }
    std::size_t length = 0;
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        if (!units[i + k].valid || !SameIgnoringCase(units[i + k], wanted[k])) {
            return 0;
        }
        // Counts the text's bytes, not the search text's: the two cases of a character can differ
        // in UTF-8 length.
        length += units[i + k].bytes.size();
    }
    return length;
}

// Calls `found` with each occurrence that begins at `from` or later, in order, while it
// answers true.
template <typename Found>
void ForEachOccurrence(std::string_view text, std::string_view search, std::size_t from, Rule rule,
                       Found found) {
    if (search.empty()) {
        return;
    }
    if (!ComparesCharacters(search, rule)) {
        for (std::size_t at = from; at < text.size(); ++at) {
            if (BytesMatchAt(text, at, search, rule) && !found(Occurrence{at, search.size()})) {
                return;
            }
        }
        return;
    }
    const std::vector<Unit> units = Units(text);
    const std::vector<Unit> wanted = Units(search);
    std::size_t offset = 0;
    // The offset moves in the loop header so that `continue` advances it too. A `from` inside a
    // character skips to the next one: with a two-byte character at 0 and `from` 1, the first try
    // is at 2.
    for (std::size_t i = 0; i < units.size(); offset += units[i++].bytes.size()) {
        if (offset < from) {
            continue;
        }
        const std::size_t length = CharactersMatchAt(units, i, wanted);
        if (length != 0 && !found(Occurrence{offset, length})) {
            return;
        }
    }
}

}  // namespace

std::vector<Occurrence> ReferenceFindAll(std::string_view text, std::string_view search,
                                         Rule rule) {
    std::vector<Occurrence> all;
    ForEachOccurrence(text, search, 0, rule, [&](const Occurrence& o) {
        all.push_back(o);
        return true;
    });
    return all;
}

Occurrence ReferenceFind(std::string_view text, std::string_view search, std::size_t from,
                         Rule rule) {
    Occurrence first;
    ForEachOccurrence(text, search, from, rule, [&](const Occurrence& o) {
        first = o;
        return false;
    });
    return first;
}

std::string ReferenceReplaceAll(std::string_view text, std::string_view search,
                                std::string_view replacement, Rule rule, std::size_t& count) {
    std::string out;
    count = 0;
    std::size_t at = 0;
    for (const Occurrence& o : ReferenceFindAll(text, search, rule)) {
        // Searching "aa" in "aaa" finds 0 and 1; replacing the first sets `at` to 2, so the second
        // is dropped and the count is 1.
        if (o.at < at) {
            continue;  // overlaps the occurrence replaced last
        }
        out.append(text.substr(at, o.at - at)).append(replacement);
        at = o.at + o.length;
        ++count;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace quendal::fuzz
