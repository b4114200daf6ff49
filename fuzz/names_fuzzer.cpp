// Names: ReplaceAllInName, FindNextFrom and the case choices on arbitrary bytes, valid UTF-8
// or not, agree with plain references of their rules; bytes that are not valid UTF-8 are
// kept byte for byte, and case conversion round-trips wherever the mapping is reversible.
//
// Input: one byte of settings (bit 0: case-sensitive), then the search text and the
// replacement, each ended by a NUL, then the name.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/case_reference.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/search_reference.h"
#include "fuzz/utf8_reference.h"
#include "text/text.h"

namespace {

using quendal::fuzz::ExactCopy;
using quendal::fuzz::Expect;
using quendal::fuzz::Occurrence;
using quendal::fuzz::ReferenceFind;
using quendal::fuzz::Rule;
using quendal::fuzz::Unit;
using quendal::fuzz::Units;

constexpr char32_t kCapitalSigma = U'\u03A3';
constexpr char32_t kFinalSigma = U'\u03C2';

// --- Replace-all and find-next -------------------------------------------------------------

// The rewrite loop of the name rule, step by step on the growing name: replace the match,
// then search again behind the inserted replacement. Without regard to case, a search
// holding letters beyond ASCII matches whole characters (Rule::kCaseless).
std::string RewriteLoop(std::string_view search, std::string_view replacement,
                        std::string_view name, bool caseSensitive) {
    const Rule rule = caseSensitive ? Rule::kExact : Rule::kCaseless;
    std::string s(name);
    for (Occurrence o = ReferenceFind(s, search, 0, rule); o.Found();
         o = ReferenceFind(s, search, o.at + replacement.size(), rule)) {
        s.replace(o.at, o.length, replacement);
    }
    return s;
}

// The rewrite loop for names of a usual length; beyond, the one pass over the whole name it
// amounts to, which is faster.
void CheckReplaceAll(std::string_view search, std::string_view replacement, std::string_view name,
                     bool caseSensitive) {
    std::size_t count = 0;
    const std::string expected =
        name.size() <= 255
            ? RewriteLoop(search, replacement, name, caseSensitive)
            : quendal::fuzz::ReferenceReplaceAll(
                  name, search, replacement, caseSensitive ? Rule::kExact : Rule::kCaseless, count);
    const std::string got = quendal::ReplaceAllInName(search, replacement, name, caseSensitive);
    Expect(got == expected, "ReplaceAllInName differs from the rewrite loop (got, expected)", got,
           expected);
}

void CheckFindNext(std::string_view search, std::string_view text) {
    const std::vector<Occurrence> occurrences =
        quendal::fuzz::ReferenceFindAll(text, search, Rule::kExact);
    const auto expectedAt = [&](std::size_t start) {
        for (const Occurrence& o : occurrences) {
            if (o.at + 1 >= start) {
                return o.at + 1;
            }
        }
        return std::size_t{0};
    };
    // Every start for short texts; a handful, the edges among them, for long ones.
    std::vector<std::size_t> starts;
    if (text.size() <= 256) {
        for (std::size_t start = 0; start <= text.size() + 2; ++start) {
            starts.push_back(start);
        }
    } else {
        starts = {0, 1, 2, text.size() / 2, text.size(), text.size() + 1, text.size() + 2};
    }
    for (const std::size_t start : starts) {
        Expect(quendal::FindNextFrom(search, text, start) == expectedAt(start),
               "FindNextFrom differs from a byte-by-byte search from the start (search, text)",
               search, text);
    }
}

// --- Case choices --------------------------------------------------------------------------

// The character before unit `i`, combining marks skipped, is a cased letter.
bool AfterCasedLetter(const std::vector<Unit>& units, std::size_t i) {
    while (i-- > 0) {
        if (!units[i].valid || !quendal::fuzz::IsCombining(units[i].code)) {
            return units[i].valid && quendal::fuzz::IsCasedCharacter(units[i].code);
        }
    }
    return false;
}

// The character after unit `i`, combining marks skipped, is a cased letter.
bool BeforeCasedLetter(const std::vector<Unit>& units, std::size_t i) {
    while (++i < units.size()) {
        if (!units[i].valid || !quendal::fuzz::IsCombining(units[i].code)) {
            return units[i].valid && quendal::fuzz::IsCasedCharacter(units[i].code);
        }
    }
    return false;
}

// Every valid character by the simple mapping, every other byte kept.
std::string ReferenceUpper(std::string_view name) {
    std::string out;
    for (const Unit& unit : Units(name)) {
        out += unit.valid ? quendal::fuzz::Utf8Of(quendal::fuzz::SimpleUpper(unit.code))
                          : std::string(unit.bytes);
    }
    return out;
}

// As upper case, and a capital sigma that ends a word (after a cased letter, before none)
// becomes the final sigma, as Greek is written.
std::string ReferenceLower(std::string_view name) {
    const std::vector<Unit> units = Units(name);
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Unit& unit = units[i];
        if (!unit.valid) {
            out += unit.bytes;
            continue;
        }
        const bool endsWord = unit.code == kCapitalSigma && AfterCasedLetter(units, i) &&
                              !BeforeCasedLetter(units, i);
        out +=
            quendal::fuzz::Utf8Of(endsWord ? kFinalSigma : quendal::fuzz::SimpleLower(unit.code));
    }
    return out;
}

// Lower case, then the first letter of the name and the first after each space in title
// case; only a letter uses up the capital.
std::string ReferenceTitle(std::string_view name) {
    const std::string lower = ReferenceLower(name);
    std::string out;
    bool capitalise = true;
    for (const Unit& unit : Units(lower)) {
        if (unit.valid && capitalise && quendal::fuzz::IsLetterOfAnyScript(unit.code)) {
            out += quendal::fuzz::Utf8Of(quendal::fuzz::SimpleTitle(unit.code));
            capitalise = false;
            continue;
        }
        if (unit.valid && !capitalise && unit.code == U' ') {
            capitalise = true;
        }
        out += unit.bytes;
    }
    return out;
}

// Every byte that is not valid UTF-8 comes out as it went in, and the characters stay as
// many as they were.
void CheckInvalidBytesKept(std::string_view name, std::string_view got) {
    const std::vector<Unit> in = Units(name);
    const std::vector<Unit> out = Units(got);
    Expect(in.size() == out.size(), "a case choice changed the number of characters (name, result)",
           name, got);
    for (std::size_t i = 0; i < in.size(); ++i) {
        Expect(in[i].valid == out[i].valid && (in[i].valid || in[i].bytes == out[i].bytes),
               "a byte that is not valid UTF-8 was changed (name, result)", name, got);
    }
}

void CheckCase(std::string_view name, int choice, const std::string& expected, const char* what) {
    const std::string got = quendal::ApplyCaseChoice(name, choice);
    CheckInvalidBytesKept(name, got);
    Expect(got == expected, what, got, expected);
}

// Lower case of upper case gives every character back whose lower case of its upper case is
// itself, and upper case of lower case every one whose upper case of its lower case is;
// 'σ' is left out, since a word's last one comes back as 'ς' by design.
void CheckRoundTrips(std::string_view name) {
    using quendal::fuzz::SimpleLower;
    using quendal::fuzz::SimpleUpper;
    const std::vector<Unit> in = Units(name);
    const std::string lowerOfUpper = quendal::ApplyCaseChoice(
        quendal::ApplyCaseChoice(name, quendal::kCaseUpper), quendal::kCaseLower);
    const std::string upperOfLower = quendal::ApplyCaseChoice(
        quendal::ApplyCaseChoice(name, quendal::kCaseLower), quendal::kCaseUpper);
    const std::vector<Unit> viaUpper = Units(lowerOfUpper);
    const std::vector<Unit> viaLower = Units(upperOfLower);
    Expect(viaUpper.size() == in.size() && viaLower.size() == in.size(),
           "a round trip changed the number of characters (name)", name);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char32_t c = in[i].code;
        const bool backFromUpper =
            !in[i].valid || (SimpleLower(SimpleUpper(c)) == c && SimpleUpper(c) != kCapitalSigma);
        const bool backFromLower = !in[i].valid || SimpleUpper(SimpleLower(c)) == c;
        Expect(!backFromUpper || viaUpper[i].bytes == in[i].bytes,
               "lower case of upper case lost a reversible character (name, result)", name,
               lowerOfUpper);
        Expect(!backFromLower || viaLower[i].bytes == in[i].bytes,
               "upper case of lower case lost a reversible character (name, result)", name,
               upperOfLower);
    }
}

void CheckCaseChoices(std::string_view name) {
    CheckCase(name, quendal::kCaseLower, ReferenceLower(name),
              "lower case differs (got, expected)");
    CheckCase(name, quendal::kCaseUpper, ReferenceUpper(name),
              "upper case differs (got, expected)");
    CheckCase(name, quendal::kCaseTitle, ReferenceTitle(name),
              "title case differs (got, expected)");
    for (const int keep : {static_cast<int>(quendal::kCaseKeep), -1, 4, INT_MIN, INT_MAX}) {
        const std::string got = quendal::ApplyCaseChoice(name, keep);
        Expect(got == name, "a choice that keeps the case changed the name (name, result)", name,
               got);
    }
    CheckRoundTrips(name);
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
    std::string_view input = quendal::fuzz::AsText(data + 1, size - 1);
    const ExactCopy search(quendal::fuzz::TakeField(input));
    const ExactCopy replacement(quendal::fuzz::TakeField(input));
    const std::string_view name = input;  // ends where the fuzzer's buffer ends

    CheckReplaceAll(search.View(), replacement.View(), name, caseSensitive);
    CheckFindNext(search.View(), name);
    CheckCaseChoices(name);
    return 0;
}
