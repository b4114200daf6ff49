#include "text/search.h"

#include <algorithm>
#include <cstring>

#include "text/ascii.h"
#include "text/unicode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quendal {
namespace {

constexpr unsigned char FoldByte(unsigned char c) {
    return static_cast<unsigned char>(ascii::ToLower(static_cast<char>(c)));
}

constexpr bool IsAsciiLetter(unsigned char c) {
    return ascii::IsLetter(static_cast<char>(c));
}

// How one needle byte is recognised in the haystack: (b | orMask) == target. For a letter
// searched without regard to case the mask is 0x20 and the target its lower case, which
// holds for exactly its two cases; otherwise the byte must be equal.
struct ByteTest {
    unsigned char orMask;
    unsigned char target;

    static ByteTest For(unsigned char c, bool folded) {
        if (folded && IsAsciiLetter(c)) {
            return {0x20, FoldByte(c)};
        }
        return {0, c};
    }
    [[nodiscard]] bool Matches(unsigned char b) const {
        return static_cast<unsigned char>(b | orMask) == target;
    }
};

bool EqualFolded(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (FoldByte(static_cast<unsigned char>(a[i])) !=
            FoldByte(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool EqualMiddle(const char* candidate, std::string_view needle, bool folded) {
    if (needle.size() <= 2) {
        return true;  // first and last byte were tested already
    }
    const std::size_t middle = needle.size() - 2;
    return folded ? EqualFolded(candidate + 1, needle.data() + 1, middle)
                  : std::memcmp(candidate + 1, needle.data() + 1, middle) == 0;
}

// The first offset at or after `p` and at most `lastStart` where the needle's first and
// last bytes both match and the bytes between agree. Sixteen start offsets are tested at
// once; the pair of bytes makes false candidates rare in ordinary text.
const char* FindByPair(const char* p, const char* lastStart, std::string_view needle, bool folded) {
    const std::size_t lastOffset = needle.size() - 1;
    const ByteTest first = ByteTest::For(static_cast<unsigned char>(needle.front()), folded);
    const ByteTest last = ByteTest::For(static_cast<unsigned char>(needle.back()), folded);
#if defined(__SSE2__)
    const __m128i firstMask = _mm_set1_epi8(static_cast<char>(first.orMask));
    const __m128i firstTarget = _mm_set1_epi8(static_cast<char>(first.target));
    const __m128i lastMask = _mm_set1_epi8(static_cast<char>(last.orMask));
    const __m128i lastTarget = _mm_set1_epi8(static_cast<char>(last.target));
    while (lastStart - p >= 15) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + lastOffset));
        const __m128i both =
            _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(head, firstMask), firstTarget),
                          _mm_cmpeq_epi8(_mm_or_si128(tail, lastMask), lastTarget));
        for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(both)); bits != 0;
             bits &= bits - 1) {
            const char* candidate = p + __builtin_ctz(bits);
            if (EqualMiddle(candidate, needle, folded)) {
                return candidate;
            }
        }
        p += 16;
    }
#endif
    for (; p <= lastStart; ++p) {
        if (first.Matches(static_cast<unsigned char>(*p)) &&
            last.Matches(static_cast<unsigned char>(p[lastOffset])) &&
            EqualMiddle(p, needle, folded)) {
            return p;
        }
    }
    return nullptr;
}

std::size_t Search(std::string_view haystack, std::string_view needle, std::size_t from,
                   bool folded) {
    if (needle.empty() || from > haystack.size() || haystack.size() - from < needle.size()) {
        return kNotFound;
    }
    const char* start = haystack.data() + from;
    const char* lastStart = haystack.data() + haystack.size() - needle.size();
    const char* hit = nullptr;
    if (needle.size() == 1 &&
        !ByteTest::For(static_cast<unsigned char>(needle[0]), folded).orMask) {
        hit = static_cast<const char*>(std::memchr(start, needle[0], lastStart + 1 - start));
    } else {
        hit = FindByPair(start, lastStart, needle, folded);
    }
    return hit == nullptr ? kNotFound : static_cast<std::size_t>(hit - haystack.data());
}

bool HasCaseMatesBeyondAscii(std::string_view asciiNeedle) {
    return std::any_of(asciiNeedle.begin(), asciiNeedle.end(),
                       [](char c) { return HasCaseMateBeyondAscii(c); });
}

// True when a search without regard to case must look at characters: the needle is valid
// UTF-8 and holds a character beyond ASCII, or an ASCII letter with a case mate beyond it.
// Any other needle finds exactly what FindFolded finds.
bool UsesTextRule(std::string_view needle) {
    if (ascii::IsAscii(needle)) {
        return HasCaseMatesBeyondAscii(needle);
    }
    return IsValidUtf8(needle);
}

Match ByteMatch(std::size_t at, std::size_t length) {
    return at == kNotFound ? Match{} : Match{at, length};
}

// Bytes of the whole characters at `at` of `haystack` that match `needle` character by
// character under the text rule, or 0. Both keys are looked up as the scan goes.
std::size_t CaselessLengthAt(std::string_view haystack, std::size_t at, std::string_view needle) {
    std::size_t h = at;
    for (std::size_t n = 0; n < needle.size();) {
        if (h >= haystack.size()) {
            return 0;
        }
        const Utf8Char want = DecodeUtf8(needle, n);
        const Utf8Char got = DecodeUtf8(haystack, h);
        if (!got.valid || (got.codePoint != want.codePoint &&
                           CaselessKey(got.codePoint) != CaselessKey(want.codePoint))) {
            return 0;
        }
        n += want.length;
        h += got.length;
    }
    return h - at;
}

constexpr bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The first offset in [at, end) holding one of the bytes `list` names (and `wanted` marks),
// or `end`. One byte is looked for by memchr, up to four sixteen offsets at a time.
std::size_t FirstOfBytes(std::string_view haystack, std::size_t at, std::size_t end,
                         std::string_view list, const bool (&wanted)[256]) {
    const char* const data = haystack.data();
    if (list.size() == 1 && at < end) {
        const void* hit = std::memchr(data + at, list[0], end - at);
        return hit == nullptr ? end
                              : static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    }
#if defined(__SSE2__)
    constexpr std::size_t kLanes = 4;
    if (!list.empty() && list.size() <= kLanes) {
        __m128i lanes[kLanes];
        for (std::size_t k = 0; k < kLanes; ++k) {
            lanes[k] = _mm_set1_epi8(list[std::min(k, list.size() - 1)]);
        }
        for (; at < end && end - at >= 16; at += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            __m128i any = _mm_cmpeq_epi8(block, lanes[0]);
            for (std::size_t k = 1; k < kLanes; ++k) {
                any = _mm_or_si128(any, _mm_cmpeq_epi8(block, lanes[k]));
            }
            if (const int bits = _mm_movemask_epi8(any); bits != 0) {
                return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
            }
        }
    }
#endif
    while (at < end && !wanted[static_cast<unsigned char>(data[at])]) {
        ++at;
    }
    return std::min(at, end);
}

}  // namespace

std::size_t FindExact(std::string_view haystack, std::string_view needle, std::size_t from) {
    return Search(haystack, needle, from, false);
}

std::size_t FindFolded(std::string_view haystack, std::string_view needle, std::size_t from) {
    return Search(haystack, needle, from, true);
}

Match FindCaseless(std::string_view haystack, std::string_view needle, std::size_t from) {
    if (!UsesTextRule(needle)) {
        return ByteMatch(FindFolded(haystack, needle, from), needle.size());
    }
    for (std::size_t at = from; at < haystack.size(); ++at) {
        if (IsContinuationByte(haystack[at])) {
            continue;  // an occurrence begins on a whole character
        }
        if (const std::size_t length = CaselessLengthAt(haystack, at, needle); length != 0) {
            return {at, length};
        }
    }
    return {};
}

Match Find(std::string_view haystack, std::string_view needle, std::size_t from,
           bool caseSensitive) {
    if (caseSensitive) {
        return ByteMatch(FindExact(haystack, needle, from), needle.size());
    }
    return FindCaseless(haystack, needle, from);
}

CaselessPattern::CaselessPattern(std::string_view needle)
    : m_needle(needle),
      m_textRule(UsesTextRule(needle)),
      m_ascii(ascii::IsAscii(needle)),
      m_maxMatchLength(needle.size()) {
    if (!m_textRule) {
        return;
    }
    m_maxMatchLength = 0;
    for (std::size_t n = 0; n < needle.size();) {
        const Utf8Char c = DecodeUtf8(needle, n);
        const std::u32string members = CaselessClass(c.codePoint);
        std::size_t longest = 0;
        for (const char32_t member : members) {
            longest = std::max(longest, Utf8Length(member));
            std::string bytes;
            AppendUtf8(bytes, member);
            if (n == 0 && !m_firstBytes[static_cast<unsigned char>(bytes[0])]) {
                m_firstBytes[static_cast<unsigned char>(bytes[0])] = true;
                m_firstByteList.push_back(bytes[0]);
            }
            if (m_ascii && member >= 0x80 &&
                !m_mateLeadBytes[static_cast<unsigned char>(bytes[0])]) {
                m_mateLeadBytes[static_cast<unsigned char>(bytes[0])] = true;
                m_mateLeads.push_back(bytes[0]);
            }
        }
        m_members += members;
        m_setEnd.push_back(m_members.size());
        m_maxMatchLength += longest;
        n += c.length;
    }
}

std::size_t CaselessPattern::MatchLengthAt(std::string_view haystack, std::size_t at) const {
    std::size_t h = at;
    std::size_t setBegin = 0;
    for (const std::size_t setEnd : m_setEnd) {
        if (h >= haystack.size()) {
            return 0;
        }
        const Utf8Char got = DecodeUtf8(haystack, h);
        const auto begin = m_members.begin() + static_cast<std::ptrdiff_t>(setBegin);
        const auto end = m_members.begin() + static_cast<std::ptrdiff_t>(setEnd);
        if (!got.valid || std::find(begin, end, got.codePoint) == end) {
            return 0;
        }
        h += got.length;
        setBegin = setEnd;
    }
    return h - at;
}

// An ASCII needle with 's' or 'k': FindFolded finds the occurrences made of ASCII letters;
// one that holds 'ſ' or the Kelvin sign holds its lead byte and begins at most
// MaxMatchLength() - 1 bytes before it, so only such places before the byte match are tried,
// each once.
Match CaselessPattern::FindAsciiWithMates(std::string_view haystack, std::size_t from) const {
    const std::size_t byBytes = FindFolded(haystack, m_needle, from);
    const std::size_t before = byBytes == kNotFound ? haystack.size() : byBytes;
    const std::size_t end = std::min(haystack.size(), before + m_maxMatchLength);
    const auto nextLead = [&](std::size_t at) {
        return FirstOfBytes(haystack, at, end, m_mateLeads, m_mateLeadBytes);
    };
    std::size_t tried = from;  // every start before it was tried
    for (std::size_t lead = nextLead(from); lead < end; lead = nextLead(lead + 1)) {
        const std::size_t reach = lead + 1 >= m_maxMatchLength ? lead + 1 - m_maxMatchLength : 0;
        for (std::size_t at = std::max(tried, reach); at <= lead && at < before; ++at) {
            if (const std::size_t length = MatchLengthAt(haystack, at); length != 0) {
                return {at, length};
            }
        }
        tried = std::max(tried, lead + 1);
    }
    return ByteMatch(byBytes, m_needle.size());
}

Match CaselessPattern::Find(std::string_view haystack, std::size_t from) const {
    if (!m_textRule) {
        return ByteMatch(FindFolded(haystack, m_needle, from), m_needle.size());
    }
    if (from >= haystack.size()) {
        return {};
    }
    if (m_ascii) {
        return FindAsciiWithMates(haystack, from);
    }
    const auto nextCandidate = [&](std::size_t at) {
        return FirstOfBytes(haystack, at, haystack.size(), m_firstByteList, m_firstBytes);
    };
    for (std::size_t at = nextCandidate(from); at < haystack.size(); at = nextCandidate(at + 1)) {
        if (const std::size_t length = MatchLengthAt(haystack, at); length != 0) {
            return {at, length};
        }
    }
    return {};
}

}  // namespace quendal
