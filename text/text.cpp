#include "text/text.h"

#include <algorithm>

#include "text/ascii.h"
#include "text/search.h"
#include "text/unicode.h"

namespace quendal {
namespace {

constexpr char32_t kCapitalSigma = U'\u03A3';
constexpr char32_t kFinalSigma = U'\u03C2';

// `text` with `map` applied to every valid character; bytes that are not valid UTF-8 are
// kept. A text of ASCII bytes is mapped byte by byte without a table lookup.
template <typename CharMap, typename ByteMap>
std::string MapCharacters(std::string_view text, CharMap map, ByteMap asciiMap) {
    std::string result(text);
    if (ascii::IsAscii(text)) {
        std::transform(result.begin(), result.end(), result.begin(), asciiMap);
        return result;
    }
    result.clear();
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = DecodeUtf8(text, at);
        if (c.valid) {
            AppendUtf8(result, map(c.codePoint));
        } else {
            result.push_back(text[at]);
        }
        at += c.length;
    }
    return result;
}

// True when no cased letter follows byte `at` of `text`, combining marks skipped: a
// capital sigma before `at` ends its word.
bool NoCasedLetterFollows(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const Utf8Char c = DecodeUtf8(text, at);
        if (!c.valid || !IsCombiningMark(c.codePoint)) {
            return !c.valid || !IsCased(c.codePoint);
        }
        at += c.length;
    }
    return true;
}

// Lower case of a text that is not all ASCII. One rule reads the context, as Greek is
// written: a capital sigma that ends a word (after a cased letter, before none; combining
// marks skipped) becomes the final small sigma 'ς'. It takes the same bytes as 'σ'.
std::string LowerText(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    bool afterCased = false;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = DecodeUtf8(text, at);
        at += c.length;
        if (!c.valid) {
            result.push_back(text[at - 1]);
            afterCased = false;
            continue;
        }
        char32_t lower = LowerOf(c.codePoint);
        if (c.codePoint == kCapitalSigma && afterCased && NoCasedLetterFollows(text, at)) {
            lower = kFinalSigma;
        }
        AppendUtf8(result, lower);
        if (!IsCombiningMark(c.codePoint)) {
            afterCased = IsCased(c.codePoint);
        }
    }
    return result;
}

}  // namespace

std::string LeftText(std::string_view s, std::size_t n) {
    return std::string(s.substr(0, std::min(n, s.size())));
}

std::string RightText(std::string_view s, std::size_t n) {
    return std::string(s.substr(s.size() - std::min(n, s.size())));
}

std::string SpliceText(std::string_view s, std::size_t pos, std::size_t count,
                       std::string_view with) {
    const std::size_t at = std::min(pos == 0 ? 0 : pos - 1, s.size());
    const std::size_t end = at + std::min(count, s.size() - at);
    std::string result;
    result.reserve(at + with.size() + (s.size() - end));
    result.append(s.substr(0, at)).append(with).append(s.substr(end));
    return result;
}

std::string RepeatText(std::string_view t, std::size_t n) {
    std::string result;
    result.reserve(t.size() * n);
    for (std::size_t i = 0; i < n; ++i) {
        result.append(t);
    }
    return result;
}

std::size_t Pos(std::string_view sub, std::string_view text) {
    const std::size_t at = FindExact(text, sub);
    return at == kNotFound ? 0 : at + 1;
}

std::size_t FindNextFrom(std::string_view search, std::string_view text, std::size_t start) {
    const std::size_t at = FindExact(text, search, start <= 1 ? 0 : start - 1);
    return at == kNotFound ? 0 : at + 1;
}

std::string ToUpperAscii(std::string_view s) {
    std::string result(s);
    std::transform(result.begin(), result.end(), result.begin(), ascii::ToUpper);
    return result;
}

std::string ToLowerAscii(std::string_view s) {
    std::string result(s);
    std::transform(result.begin(), result.end(), result.begin(), ascii::ToLower);
    return result;
}

std::string ToUpperText(std::string_view s) {
    return MapCharacters(s, UpperOf, ascii::ToUpper);
}

std::string ToLowerText(std::string_view s) {
    return ascii::IsAscii(s) ? ToLowerAscii(s) : LowerText(s);
}

std::string ReplaceAllInName(std::string_view search, std::string_view replacement,
                             std::string_view name, bool caseSensitive) {
    // Matches are found in `name` itself, never in a case-mapped copy, so their positions
    // and lengths hold whatever byte lengths the case mapping has.
    std::string result;
    std::size_t copiedUpTo = 0;
    bool replaced = false;
    for (Match m = Find(name, search, 0, caseSensitive); m.Found();
         m = Find(name, search, copiedUpTo, caseSensitive)) {
        result.append(name.substr(copiedUpTo, m.at - copiedUpTo)).append(replacement);
        copiedUpTo = m.at + m.length;
        replaced = true;
    }
    if (!replaced) {
        return std::string(name);
    }
    result.append(name.substr(copiedUpTo));
    return result;
}

std::string TitleCase(std::string_view name) {
    const std::string lower = ToLowerText(name);
    std::string result;
    result.reserve(lower.size());
    bool capitalise = true;
    for (std::size_t at = 0; at < lower.size();) {
        const Utf8Char c = DecodeUtf8(lower, at);
        if (capitalise && c.valid && IsLetter(c.codePoint)) {
            AppendUtf8(result, TitleOf(c.codePoint));
            capitalise = false;
        } else {
            result.append(lower, at, c.length);
            capitalise = capitalise || c.codePoint == U' ';
        }
        at += c.length;
    }
    return result;
}

std::string ApplyCaseChoice(std::string_view name, int choice) {
    switch (choice) {
        case kCaseTitle:
            return TitleCase(name);
        case kCaseLower:
            return ToLowerText(name);
        case kCaseUpper:
            return ToUpperText(name);
        default:
            return std::string(name);
    }
}

bool ChangesCase(int choice) {
    return choice == kCaseTitle || choice == kCaseLower || choice == kCaseUpper;
}

}  // namespace quendal
