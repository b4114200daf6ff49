#include "platform/mask.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace quendal::platform {
namespace {

using Token = MaskMatcher::Token;
using Kind = Token::Kind;

constexpr char FoldByte(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::vector<Token> Tokenize(std::string_view mask, bool noExtension) {
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const char c = mask[i];
        const char next = i + 1 < mask.size() ? mask[i + 1] : '\0';
        if (c == '*') {
            const bool last = i + 1 == mask.size();
            tokens.push_back({last && noExtension ? Kind::kStarNoDot : Kind::kStar});
        } else if (c == '?') {
            tokens.push_back({Kind::kQuestion});
        } else if (c == '.' && (next == '*' || next == '?')) {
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

// Matches tokens against a name by dynamic programming over (token, name offset), so
// masks with many stars stay linear in the product of the two lengths.
class Matcher {
  public:
    Matcher(const std::vector<Token>& tokens, std::string_view name, std::vector<std::int8_t>& memo)
        : m_tokens(tokens), m_name(name), m_memo(memo) {
        m_memo.assign((tokens.size() + 1) * (name.size() + 1), kUnknown);
    }

    bool Match(std::size_t t, std::size_t j) {
        std::int8_t& memo = m_memo[t * (m_name.size() + 1) + j];
        if (memo == kUnknown) {
            memo = Compute(t, j) ? 1 : 0;
        }
        return memo == 1;
    }

  private:
    static constexpr std::int8_t kUnknown = -1;

    bool Compute(std::size_t t, std::size_t j) {
        const std::size_t n = m_name.size();
        if (t == m_tokens.size()) {
            return j == n;
        }
        const Token& token = m_tokens[t];
        switch (token.kind) {
            case Kind::kLiteral:
                return j < n && FoldByte(m_name[j]) == FoldByte(token.byte) && Match(t + 1, j + 1);
            case Kind::kStar:
                for (std::size_t k = j; k <= n; ++k) {
                    if (Match(t + 1, k)) {
                        return true;
                    }
                }
                return false;
            case Kind::kStarNoDot:
                return m_name.find('.', j) == std::string_view::npos;
            case Kind::kDosDot:
                if (j == n) {
                    return Match(t + 1, j);
                }
                return m_name[j] == '.' && Match(t + 1, j + 1);
            case Kind::kQuestion:
                if (j == n) {
                    return Match(t + 1, j);
                }
                if (m_name[j] == '.' && !token.takesDot) {
                    return Match(token.runEnd, j);
                }
                return Match(t + 1, j + 1);
        }
        return false;
    }

    const std::vector<Token>& m_tokens;
    std::string_view m_name;
    std::vector<std::int8_t>& m_memo;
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
}

bool MaskMatcher::Matches(std::string_view name) const {
    if (m_matchesNothing || m_matchesEverything) {
        return m_matchesEverything;
    }
    return Matcher(m_tokens, name, m_memo).Match(0, 0);
}

bool MatchesMask(std::string_view name, std::string_view mask) {
    return MaskMatcher(mask).Matches(name);
}

bool NameLess(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto fa = static_cast<unsigned char>(FoldByte(a[i]));
        const auto fb = static_cast<unsigned char>(FoldByte(b[i]));
        if (fa != fb) {
            return fa < fb;
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    return a < b;
}

void SortNames(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return NameLess(a, b); });
}

}  // namespace quendal::platform
