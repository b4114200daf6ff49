#include "text/text.h"

#include <algorithm>

#include "text/search.h"

namespace quendal {
namespace {

constexpr bool IsLower(char c) {
    return c >= 'a' && c <= 'z';
}
constexpr bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
constexpr char Upper(char c) {
    return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char Lower(char c) {
    return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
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
    std::transform(result.begin(), result.end(), result.begin(), Upper);
    return result;
}

std::string ToLowerAscii(std::string_view s) {
    std::string result(s);
    std::transform(result.begin(), result.end(), result.begin(), Lower);
    return result;
}

std::string ReplaceAllInName(std::string_view search, std::string_view replacement,
                             std::string_view name, bool caseSensitive) {
    std::string result;
    std::size_t copiedUpTo = 0;
    for (std::size_t at = Find(name, search, 0, caseSensitive); at != kNotFound;
         at = Find(name, search, copiedUpTo, caseSensitive)) {
        result.append(name.substr(copiedUpTo, at - copiedUpTo)).append(replacement);
        copiedUpTo = at + search.size();
    }
    if (copiedUpTo == 0) {
        return std::string(name);
    }
    result.append(name.substr(copiedUpTo));
    return result;
}

std::string TitleCase(std::string_view name) {
    std::string result = ToLowerAscii(name);
    bool capitalise = true;
    for (char& c : result) {
        if (capitalise && IsLower(c)) {
            c = Upper(c);
            capitalise = false;
        } else if (!capitalise && c == ' ') {
            capitalise = true;
        }
    }
    return result;
}

std::string ApplyCaseChoice(std::string_view name, int choice) {
    switch (choice) {
        case kCaseTitle:
            return TitleCase(name);
        case kCaseLower:
            return ToLowerAscii(name);
        case kCaseUpper:
            return ToUpperAscii(name);
        default:
            return std::string(name);
    }
}

}  // namespace quendal
