#include "platform/mask.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "text/ascii.h"
#include "text/unicode.h"

namespace quendal::platform {
namespace {

using Token = MaskMatcher::Token;
using Kind = Token::Kind;
using Unit = MaskMatcher::Unit;

constexpr Unit kDot = '.';
constexpr Unit kInvalidBase = 0x110000;  // above every code point

// One character of a mask or a name as the matcher compares it: a valid character by its
// CaselessKey, a byte that is not valid UTF-8 by a value no character has.
Unit UnitOf(const Utf8Char& c) {
    if (!c.valid) {
        return kInvalidBase + c.codePoint;
    }
    if (c.codePoint < 0x80) {
        return static_cast<Unit>(ascii::ToLower(static_cast<char>(c.codePoint)));
    }
    return static_cast<Unit>(CaselessKey(c.codePoint));
}

void DecodeUnits(std::string_view text, std::vector<Unit>& units) {
    units.clear();
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = DecodeUtf8(text, at);
        units.push_back(UnitOf(c));
        at += c.length;
    }
}

std::vector<Token> Tokenize(std::string_view mask, bool noExtension) {
    std::vector<Unit> units;
    DecodeUnits(mask, units);
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Unit c = units[i];
        const Unit next = i + 1 < units.size() ? units[i + 1] : 0;
        if (c == '*') {
            const bool last = i + 1 == units.size();
            const Kind kind = last && noExtension ? Kind::kStarNoDot : Kind::kStar;
            if (kind == Kind::kStar && !tokens.empty() && tokens.back().kind == Kind::kStar) {
                continue;  // "**" matches what "*" does
            }
            tokens.push_back({kind});
        } else if (c == '?') {
            tokens.push_back({Kind::kQuestion});
        } else if (c == kDot && (next == '*' || next == '?')) {
            tokens.push_back({Kind::kDosDot});
        } else {
            tokens.push_back({Kind::kLiteral, c});
        }
    }
    // Mark each run of '?' with where it ends and whether it ends the mask.
    for (std::size_t i = 0; i < tokens.size();) {
        if (tokens[i].kind != Kind::kQuestion) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < tokens.size() && tokens[end].kind == Kind::kQuestion) {
            ++end;
        }
        const bool takesDot = end == tokens.size() && !noExtension;
        for (std::size_t k = i; k < end; ++k) {
            tokens[k].runEnd = end;
            tokens[k].takesDot = takesDot;
        }
        i = end;
    }
    return tokens;
}

// Matches a mask of literals and '*' only (the common "*.txt", "draft*") the classic way:
// literals advance both sides; at a mismatch the last '*' takes one more character and
// the mask resumes after it. Earlier stars never need to take more, so this is exact.
bool MatchLiteralsAndStars(const std::vector<Token>& tokens, const std::vector<Unit>& name) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t t = 0;
    std::size_t j = 0;
    std::size_t star = kNone;
    std::size_t starTakenTo = 0;
    while (j < name.size()) {
        if (t < tokens.size() && tokens[t].kind == Kind::kStar) {
            star = t++;
            starTakenTo = j;
        } else if (t < tokens.size() && tokens[t].unit == name[j]) {
            ++t;
            ++j;
        } else if (star != kNone) {
            t = star + 1;
            j = ++starTakenTo;
        } else {
            return false;
        }
    }
    while (t < tokens.size() && tokens[t].kind == Kind::kStar) {
        ++t;
    }
    return t == tokens.size();
}

// Runs the mask as an automaton over the name's characters: `current` holds the tokens
// the mask can have reached at name character j, `next` those at j + 1. Every move without
// a character goes to a later token, so one pass in token order settles a position.
// Memory is two flags per token; time is tokens x characters at most, without recursion.
class Matcher {
  public:
    Matcher(const std::vector<Token>& tokens, const std::vector<Unit>& name,
            std::vector<std::uint8_t>& current, std::vector<std::uint8_t>& next)
        : m_tokens(tokens), m_name(name), m_current(current), m_next(next) {}

    bool Run() {
        const std::size_t count = m_tokens.size() + 1;
        m_current.assign(count, 0);
        m_next.assign(count, 0);
        m_current[0] = 1;
        std::size_t lowest = 0;
        std::size_t highest = 0;
        for (std::size_t j = 0;; ++j) {
            m_nextLowest = count;
            m_nextHighest = 0;
            for (std::size_t t = lowest; t <= highest && t < count; ++t) {
                if (m_current[t] == 0) {
                    continue;
                }
                m_current[t] = 0;
                if (Step(t, j, highest)) {
                    return true;
                }
            }
            if (j == m_name.size() || m_nextLowest == count) {
                return false;
            }
            std::swap(m_current, m_next);
            lowest = m_nextLowest;
            highest = m_nextHighest;
        }
    }

  private:
    // Takes token `t` at name character `j`: marks what it reaches now (raising `highest`)
    // and at j + 1. True when the whole name has matched.
    bool Step(std::size_t t, std::size_t j, std::size_t& highest) {
        const std::size_t n = m_name.size();
        if (t == m_tokens.size()) {
            return j == n;
        }
        const Token& token = m_tokens[t];
        const bool atEnd = j == n;
        switch (token.kind) {
            case Kind::kLiteral:
                if (!atEnd && m_name[j] == token.unit) {
                    ReachNext(t + 1);
                }
                return false;
            case Kind::kStar:
                ReachNow(t + 1, highest);
                if (!atEnd) {
                    ReachNext(t);
                }
                return false;
            case Kind::kStarNoDot:
                return std::find(m_name.begin() + static_cast<std::ptrdiff_t>(j), m_name.end(),
                                 kDot) == m_name.end();
            case Kind::kDosDot:
                if (atEnd) {
                    ReachNow(t + 1, highest);
                } else if (m_name[j] == kDot) {
                    ReachNext(t + 1);
                }
                return false;
            case Kind::kQuestion:
                if (atEnd) {
                    ReachNow(t + 1, highest);
                } else if (m_name[j] == kDot && !token.takesDot) {
                    ReachNow(token.runEnd, highest);
                } else {
                    ReachNext(t + 1);
                }
                return false;
        }
        return false;
    }

    void ReachNow(std::size_t t, std::size_t& highest) {
        m_current[t] = 1;
        highest = std::max(highest, t);
    }

    void ReachNext(std::size_t t) {
        m_next[t] = 1;
        m_nextLowest = std::min(m_nextLowest, t);
        m_nextHighest = std::max(m_nextHighest, t);
    }

    const std::vector<Token>& m_tokens;
    const std::vector<Unit>& m_name;
    std::vector<std::uint8_t>& m_current;
    std::vector<std::uint8_t>& m_next;
    std::size_t m_nextLowest = 0;
    std::size_t m_nextHighest = 0;
};

}  // namespace

MaskMatcher::MaskMatcher(std::string_view mask) {
    if (mask.find('/') != std::string_view::npos) {
        m_matchesNothing = true;
        return;
    }
    const bool noExtension = !mask.empty() && mask.back() == '.';
    while (!mask.empty() && (mask.back() == '.' || mask.back() == ' ')) {
        mask.remove_suffix(1);
    }
    m_matchesNothing = mask.empty();
    m_matchesEverything = !noExtension && (mask == "*" || mask == "*.*");
    m_tokens = Tokenize(mask, noExtension);
    m_literalsAndStars = std::all_of(m_tokens.begin(), m_tokens.end(), [](const Token& token) {
        return token.kind == Kind::kLiteral || token.kind == Kind::kStar;
    });
}

bool MaskMatcher::Matches(std::string_view name) const {
    if (m_matchesNothing || m_matchesEverything) {
        return m_matchesEverything;
    }
    DecodeUnits(name, m_name);
    if (m_literalsAndStars) {
        return MatchLiteralsAndStars(m_tokens, m_name);
    }
    return Matcher(m_tokens, m_name, m_current, m_next).Run();
}

bool MatchesMask(std::string_view name, std::string_view mask) {
    return MaskMatcher(mask).Matches(name);
}

bool NameLess(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto fa = static_cast<unsigned char>(ascii::ToUpper(a[i]));
        const auto fb = static_cast<unsigned char>(ascii::ToUpper(b[i]));
        if (fa != fb) {
            return fa < fb;
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    return a < b;
}

NameKey NameKeyOf(std::string_view name) {
    std::uint64_t words[2] = {0, 0};
    const std::size_t bytes = std::min<std::size_t>(name.size(), 16);
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto upper = static_cast<unsigned char>(ascii::ToUpper(name[i]));
        words[i / 8] |= std::uint64_t{upper} << (56 - 8 * (i % 8));
    }
    return {words[0], words[1]};
}

void SortNames(std::vector<std::string>& names) {
    SortByName(names, [](const std::string& name) -> std::string_view { return name; });
}

}  // namespace quendal::platform
