#include "fuzz/case_reference.h"

#include <unicode/uchar.h>

#include <clocale>
#include <cwctype>

#include "fuzz/fuzz_support.h"

namespace quendal::fuzz {
namespace {

wctrans_t g_toTitle = nullptr;

// The lower case of the upper case ('ſ' is 's' and the Kelvin sign 'k', as in the
// regular expression engine), but for Turkish 'İ' and 'ı', which Unicode's simple case
// folding leaves alone (their foldings are Turkish only or take two characters).
char32_t CaselessKey(char32_t c) {
    if (c == U'\u0130' || c == U'\u0131') {
        return c;
    }
    return SimpleLower(SimpleUpper(c));
}

}  // namespace

void UseUnicodeCaseTables() {
    Expect(std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr, "the C.UTF-8 locale is missing");
    g_toTitle = std::wctrans("totitle");
    Expect(g_toTitle != nullptr, "the C.UTF-8 locale has no title case map");
}

char32_t SimpleUpper(char32_t c) {
    return static_cast<char32_t>(std::towupper(static_cast<wint_t>(c)));
}

char32_t SimpleLower(char32_t c) {
    return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
}

char32_t SimpleTitle(char32_t c) {
    return static_cast<char32_t>(std::towctrans(static_cast<wint_t>(c), g_toTitle));
}

bool IsLetterOfAnyScript(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

bool IsCasedCharacter(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED) != 0;
}

bool IsCombining(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0;
}

bool SameIgnoringCase(const Unit& a, const Unit& b) {
    if (!a.valid || !b.valid) {
        return a.valid == b.valid && a.bytes == b.bytes;
    }
    return a.code == b.code || CaselessKey(a.code) == CaselessKey(b.code);
}

}  // namespace quendal::fuzz
