#include "text/search.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quendal {
namespace {

constexpr unsigned char FoldByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}

constexpr bool IsAsciiLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// First byte in [p, end) whose ASCII-folded value is the lower-case letter `lower`.
// For a letter, (b | 0x20) == lower holds exactly for its two cases.
const char* FindLetterEitherCase(const char* p, const char* end, unsigned char lower) {
#if defined(__SSE2__)
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i target = _mm_set1_epi8(static_cast<char>(lower));
    while (end - p >= 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const unsigned ma = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(a, caseBit), target)));
        const unsigned mb = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(b, caseBit), target)));
        const unsigned mask = ma | (mb << 16);
        if (mask != 0) {
            return p + __builtin_ctz(mask);
        }
        p += 32;
    }
#endif
    for (; p < end; ++p) {
        if ((static_cast<unsigned char>(*p) | 0x20) == lower) {
            return p;
        }
    }
    return nullptr;
}

bool EqualFolded(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (FoldByte(static_cast<unsigned char>(a[i])) !=
            FoldByte(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::size_t FindExact(std::string_view haystack, std::string_view needle, std::size_t from) {
    if (needle.empty() || from > haystack.size() || haystack.size() - from < needle.size()) {
        return kNotFound;
    }
    const void* hit =
        memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    return hit == nullptr ? kNotFound : static_cast<const char*>(hit) - haystack.data();
}

std::size_t FindFolded(std::string_view haystack, std::string_view needle, std::size_t from) {
    if (needle.empty() || from > haystack.size() || haystack.size() - from < needle.size()) {
        return kNotFound;
    }
    const unsigned char first = static_cast<unsigned char>(needle[0]);
    const bool firstIsLetter = IsAsciiLetter(first);
    const unsigned char lowerFirst = FoldByte(first);
    const char* p = haystack.data() + from;
    // The last offset at which a whole occurrence still fits.
    const char* lastStart = haystack.data() + haystack.size() - needle.size();
    while (p <= lastStart) {
        const char* candidate =
            firstIsLetter ? FindLetterEitherCase(p, lastStart + 1, lowerFirst)
                          : static_cast<const char*>(std::memchr(p, first, lastStart + 1 - p));
        if (candidate == nullptr) {
            return kNotFound;
        }
        if (EqualFolded(candidate + 1, needle.data() + 1, needle.size() - 1)) {
            return candidate - haystack.data();
        }
        p = candidate + 1;
    }
    return kNotFound;
}

}  // namespace quendal
