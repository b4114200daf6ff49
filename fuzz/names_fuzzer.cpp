// Names: ReplaceAllInName, FindNextFrom and the case choices on arbitrary bytes, valid UTF-8
// or not, agree with plain references of their rules; bytes that are not valid UTF-8 are
// kept byte for byte.
//
// Input: one byte of settings (bit 0: case-sensitive), then the search text and the
// replacement, each ended by a NUL, then the name.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/utf8_reference.h"
#include "text/text.h"

namespace {

using quendal::fuzz::ExactCopy;
using quendal::fuzz::Expect;
using quendal::fuzz::Unit;
using quendal::fuzz::Units;

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Mapped(std::string_view s, char (*map)(char)) {
    std::string out(s);
    for (char& c : out) {
        c = map(c);
    }
    return out;
}

// --- Replace-all and find-next -------------------------------------------------------------

// 0-based offset of the first occurrence of `search` in `text` at or after `from`, compared
// byte by byte; npos when there is none or the search is empty.
std::size_t NaiveFind(std::string_view text, std::string_view search, std::size_t from) {
    if (search.empty()) {
        return std::string_view::npos;
    }
    for (std::size_t at = from; at + search.size() <= text.size(); ++at) {
        if (text.substr(at, search.size()) == search) {
            return at;
        }
    }
    return std::string_view::npos;
}

// The rewrite loop of the name rule, step by step on the growing name: replace the match,
// then search again behind the inserted replacement, in upper case when not case-sensitive.
std::string ReferenceReplaceAll(std::string_view search, std::string_view replacement,
                                std::string_view name, bool caseSensitive) {
    std::string s(name);
    const auto find = [&](std::size_t from) {
        return caseSensitive ? NaiveFind(s, search, from)
                             : NaiveFind(Mapped(s, UpperAscii), Mapped(search, UpperAscii), from);
    };
    for (std::size_t at = find(0); at != std::string::npos; at = find(at + replacement.size())) {
        s.replace(at, search.size(), replacement);
    }
    return s;
}

void CheckReplaceAll(std::string_view search, std::string_view replacement, std::string_view name,
                     bool caseSensitive) {
    const std::string expected = ReferenceReplaceAll(search, replacement, name, caseSensitive);
    const std::string got = quendal::ReplaceAllInName(search, replacement, name, caseSensitive);
    Expect(got == expected, "ReplaceAllInName differs from the rewrite loop (got, expected)", got,
           expected);
}

void CheckFindNext(std::string_view search, std::string_view text) {
    // 1-based start of every occurrence, overlapping ones included.
    std::vector<std::size_t> occurrences;
    for (std::size_t at = NaiveFind(text, search, 0); at != std::string_view::npos;
         at = NaiveFind(text, search, at + 1)) {
        occurrences.push_back(at + 1);
    }
    const auto expectedAt = [&](std::size_t start) {
        for (const std::size_t position : occurrences) {
            if (position >= start) {
                return position;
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

enum class Mapping { kLower, kUpper, kTitle };

// What one unit becomes: ASCII letters change case, every other unit stays. `capitalise`
// carries the title rule's state: a word starts after a blank, and its first letter is
// the capital.
std::string ExpectedUnit(const Unit& unit, Mapping mapping, bool& capitalise) {
    std::string out(unit.bytes);
    if (!unit.valid || out.size() != 1) {
        return out;
    }
    char& c = out[0];
    switch (mapping) {
        case Mapping::kLower:
            c = LowerAscii(c);
            break;
        case Mapping::kUpper:
            c = UpperAscii(c);
            break;
        case Mapping::kTitle:
            c = LowerAscii(c);
            if (capitalise && c >= 'a' && c <= 'z') {
                c = UpperAscii(c);
                capitalise = false;
            } else if (!capitalise && c == ' ') {
                capitalise = true;
            }
            break;
    }
    return out;
}

void CheckCase(std::string_view name, int choice, Mapping mapping, const char* what) {
    const std::string got = quendal::ApplyCaseChoice(name, choice);
    const std::vector<Unit> in = Units(name);
    const std::vector<Unit> out = Units(got);
    Expect(in.size() == out.size(), what, name, got);
    bool capitalise = true;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (!in[i].valid) {
            Expect(!out[i].valid && out[i].bytes == in[i].bytes,
                   "a byte that is not valid UTF-8 was changed (name, result)", name, got);
            continue;
        }
        Expect(out[i].bytes == ExpectedUnit(in[i], mapping, capitalise), what, name, got);
    }
}

void CheckCaseChoices(std::string_view name) {
    CheckCase(name, quendal::kCaseLower, Mapping::kLower, "lower case differs (name, result)");
    CheckCase(name, quendal::kCaseUpper, Mapping::kUpper, "upper case differs (name, result)");
    CheckCase(name, quendal::kCaseTitle, Mapping::kTitle, "title case differs (name, result)");
    for (const int keep : {static_cast<int>(quendal::kCaseKeep), -1, 4, INT_MIN, INT_MAX}) {
        const std::string got = quendal::ApplyCaseChoice(name, keep);
        Expect(got == name, "a choice that keeps the case changed the name (name, result)", name,
               got);
    }
}

}  // namespace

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
