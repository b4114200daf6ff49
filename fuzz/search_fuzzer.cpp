// Search and replace in contents: FindExact and FindFolded (sixteen offsets at a time) find
// exactly the occurrences a byte-by-byte comparison finds, FindCaseless and CaselessPattern
// those of the plain reference (characters beyond ASCII in either case), and
// StreamReplacer fed in pieces of any size gives the result of replacing in the whole text
// at once, case-sensitive and not.
//
// Input: one byte of settings (bit 0: case-sensitive replace; the rest chooses the piece
// sizes), then the search text and the replacement, each ended by a NUL, then the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/case_reference.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/search_reference.h"
#include "text/search.h"
#include "text/stream_replace.h"

namespace {

using quendal::kNotFound;
using quendal::fuzz::ExactCopy;
using quendal::fuzz::Expect;
using quendal::fuzz::Occurrence;
using quendal::fuzz::ReferenceFindAll;
using quendal::fuzz::Rule;

// The offset of the first occurrence at or after `from`, or kNotFound.
std::size_t FirstFrom(const std::vector<Occurrence>& occurrences, std::size_t from) {
    for (const Occurrence& o : occurrences) {
        if (o.at >= from) {
            return o.at;
        }
    }
    return kNotFound;
}

void CheckFind(std::string_view text, std::string_view needle, bool folded) {
    const std::vector<Occurrence> expected =
        ReferenceFindAll(text, needle, folded ? Rule::kAsciiFolded : Rule::kExact);
    const auto find = [&](std::size_t from) {
        return folded ? quendal::FindFolded(text, needle, from)
                      : quendal::FindExact(text, needle, from);
    };
    const char* what = folded ? "FindFolded missed or invented an occurrence (needle, text)"
                              : "FindExact missed or invented an occurrence (needle, text)";
    // Walk every occurrence, one after the other, as the replace loops do.
    std::size_t from = 0;
    for (const Occurrence& o : expected) {
        Expect(find(from) == o.at, what, needle, text);
        from = o.at + 1;
    }
    Expect(find(from) == kNotFound, what, needle, text);
    const std::size_t size = text.size();
    for (const std::size_t edge : {size / 2, size / 3 + 1, size - size / 4, size, size + 1}) {
        Expect(find(edge) == FirstFrom(expected, edge), what, needle, text);
    }
}

// FindCaseless and a CaselessPattern against the reference, walking the first occurrences
// one after the other, then from the edges.
void CheckCaseless(std::string_view text, std::string_view needle) {
    const quendal::CaselessPattern pattern(needle);
    const std::vector<Occurrence> all = ReferenceFindAll(text, needle, Rule::kCaseless);
    const auto check = [&](std::size_t from) {
        Occurrence expected;
        for (const Occurrence& o : all) {
            if (o.at >= from) {
                expected = o;
                break;
            }
        }
        const quendal::Match direct = quendal::FindCaseless(text, needle, from);
        const quendal::Match prepared = pattern.Find(text, from);
        const std::size_t at = expected.Found() ? expected.at : kNotFound;
        Expect(direct.at == at && (!expected.Found() || direct.length == expected.length),
               "FindCaseless differs from the reference (needle, text)", needle, text);
        Expect(prepared.at == at && (!expected.Found() || prepared.length == expected.length),
               "CaselessPattern differs from the reference (needle, text)", needle, text);
        Expect(!expected.Found() || expected.length <= pattern.MaxMatchLength(),
               "an occurrence is longer than MaxMatchLength (needle, text)", needle, text);
    };
    check(0);
    for (std::size_t i = 0; i < all.size() && i < 64; ++i) {
        check(all[i].at + 1);
    }
    const std::size_t size = text.size();
    for (const std::size_t edge : {size / 2, size - size / 4, size, size + 1}) {
        check(edge);
    }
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
    const Rule rule = caseSensitive ? Rule::kExact : Rule::kCaseless;
    const std::string expected =
        quendal::fuzz::ReferenceReplaceAll(text, search, replacement, rule, expectedCount);
    const std::size_t longest =
        std::max(search.size(), quendal::CaselessPattern(search).MaxMatchLength());
    quendal::StreamReplacer replacer{std::string(search), std::string(replacement)};
    PieceSizes sizes(seed, search.size());
    std::string out;
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t size = std::min(sizes.Next(), text.size() - at);
        const ExactCopy piece(text.substr(at, size));
        count += replacer.Feed(piece.View(), caseSensitive, out);
        at += size;
        Expect(replacer.PendingSize() < longest,
               "StreamReplacer kept back a whole occurrence or more (search, text)", search, text);
    }
    replacer.Finish(out);
    Expect(out == expected, "StreamReplacer differs from replacing in the whole text", out,
           expected);
    Expect(count == expectedCount, "StreamReplacer counted the replacements wrongly", search, text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quendal::fuzz::UseUnicodeCaseTables();
    return 0;
}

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
    CheckCaseless(text, search.View());
    if (!search.View().empty()) {
        CheckStreamReplace(text, search.View(), replacement.View(), caseSensitive, seed);
    }
    return 0;
}
