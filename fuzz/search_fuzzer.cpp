// Search and replace in contents: FindExact and FindFolded (sixteen offsets at a time) find
// exactly the occurrences a byte-by-byte comparison finds, and StreamReplacer fed in pieces
// of any size gives the result of replacing in the whole text at once.
//
// Input: one byte of settings (bit 0: case-sensitive replace; the rest chooses the piece
// sizes), then the search text and the replacement, each ended by a NUL, then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "text/search.h"
#include "text/stream_replace.h"

namespace {

using quendal::kNotFound;
using quendal::fuzz::ExactCopy;
using quendal::fuzz::Expect;

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool OccursAt(std::string_view text, std::string_view needle, std::size_t at, bool folded) {
    for (std::size_t i = 0; i < needle.size(); ++i) {
        const char a = text[at + i];
        const char b = needle[i];
        if (folded ? FoldAscii(a) != FoldAscii(b) : a != b) {
            return false;
        }
    }
    return true;
}

// Every offset where `needle` occurs, overlapping ones included; none for an empty needle.
std::vector<std::size_t> AllOccurrences(std::string_view text, std::string_view needle,
                                        bool folded) {
    std::vector<std::size_t> found;
    if (needle.empty() || needle.size() > text.size()) {
        return found;
    }
    for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
        if (OccursAt(text, needle, at, folded)) {
            found.push_back(at);
        }
    }
    return found;
}

std::size_t FirstFrom(const std::vector<std::size_t>& occurrences, std::size_t from) {
    for (const std::size_t at : occurrences) {
        if (at >= from) {
            return at;
        }
    }
    return kNotFound;
}

void CheckFind(std::string_view text, std::string_view needle, bool folded) {
    const std::vector<std::size_t> expected = AllOccurrences(text, needle, folded);
    const auto find = [&](std::size_t from) {
        return folded ? quendal::FindFolded(text, needle, from)
                      : quendal::FindExact(text, needle, from);
    };
    const char* what = folded ? "FindFolded missed or invented an occurrence (needle, text)"
                              : "FindExact missed or invented an occurrence (needle, text)";
    // Walk every occurrence, one after the other, as the replace loops do.
    std::size_t from = 0;
    for (const std::size_t at : expected) {
        Expect(find(from) == at, what, needle, text);
        from = at + 1;
    }
    Expect(find(from) == kNotFound, what, needle, text);
    const std::size_t size = text.size();
    for (const std::size_t edge : {size / 2, size / 3 + 1, size - size / 4, size, size + 1}) {
        Expect(find(edge) == FirstFrom(expected, edge), what, needle, text);
    }
}

// Replacing in the whole text, left to right and without overlap.
std::string ReplaceWhole(std::string_view text, std::string_view search,
                         std::string_view replacement, bool folded, std::size_t& count) {
    std::string out;
    count = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (at + search.size() <= text.size() && OccursAt(text, search, at, folded)) {
            out.append(replacement);
            at += search.size();
            ++count;
        } else {
            out.push_back(text[at++]);
        }
    }
    return out;
}

// Piece sizes from a small xorshift generator: empty pieces, pieces shorter than the search
// text, and long ones.
class PieceSizes {
  public:
    PieceSizes(std::uint32_t seed, std::size_t searchSize)
        : m_state(seed * 2654435761u + 1), m_searchSize(searchSize) {}

    std::size_t Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        switch (m_state % 4) {
            case 0:
                return m_state / 4 % 2;
            case 1:
                return m_state / 4 % (m_searchSize + 2);
            case 2:
                return m_state / 4 % 64;
            default:
                return m_state / 4 % 4096;
        }
    }

  private:
    std::uint32_t m_state;
    std::size_t m_searchSize;
};

void CheckStreamReplace(std::string_view text, std::string_view search,
                        std::string_view replacement, bool caseSensitive, std::uint32_t seed) {
    std::size_t expectedCount = 0;
    const std::string expected =
        ReplaceWhole(text, search, replacement, !caseSensitive, expectedCount);
    quendal::StreamReplacer replacer{std::string(search), std::string(replacement)};
    PieceSizes sizes(seed, search.size());
    std::string out;
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t size = std::min(sizes.Next(), text.size() - at);
        const ExactCopy piece(text.substr(at, size));
        count += replacer.Feed(piece.View(), caseSensitive, out);
        at += size;
        Expect(replacer.PendingSize() < search.size(),
               "StreamReplacer kept back a whole search text or more (search, text)", search, text);
    }
    replacer.Finish(out);
    Expect(out == expected, "StreamReplacer differs from replacing in the whole text", out,
           expected);
    Expect(count == expectedCount, "StreamReplacer counted the replacements wrongly", search, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool caseSensitive = (data[0] & 1) != 0;
    const std::uint32_t seed = data[0] >> 1;
    std::string_view input = quendal::fuzz::AsText(data + 1, size - 1);
    const ExactCopy search(quendal::fuzz::TakeField(input));
    const ExactCopy replacement(quendal::fuzz::TakeField(input));
    const std::string_view text = input;  // ends where the fuzzer's buffer ends

    CheckFind(text, search.View(), false);
    CheckFind(text, search.View(), true);
    if (!search.View().empty()) {
        CheckStreamReplace(text, search.View(), replacement.View(), caseSensitive, seed);
    }
    return 0;
}
