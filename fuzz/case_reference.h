// Unicode case as the fuzz references see it, from tables the code under test does not use:
// the C library's C.UTF-8 locale maps case (its tables are Unicode's simple mappings), and
// ICU only answers what a character is (letter, cased, combining mark).
#pragma once

#include "fuzz/utf8_reference.h"

namespace quendal::fuzz {

// Selects the C.UTF-8 character tables; call once before anything below. Aborts when the
// locale is missing, since every answer below would then be wrong.
void UseUnicodeCaseTables();

// Unicode simple case mappings, one code point to one.
[[nodiscard]] char32_t SimpleUpper(char32_t c);
[[nodiscard]] char32_t SimpleLower(char32_t c);
[[nodiscard]] char32_t SimpleTitle(char32_t c);

// General category L: a letter of any script.
[[nodiscard]] bool IsLetterOfAnyScript(char32_t c);
// Unicode's Cased property, and the marks (Mn, Me) that sit on the character before them.
[[nodiscard]] bool IsCasedCharacter(char32_t c);
[[nodiscard]] bool IsCombining(char32_t c);

// Two units are the same without regard to case when both are valid and their characters
// are equal or have the same lower case of their upper case ('ſ' is 's', the Kelvin sign
// is 'k'), Turkish 'İ' and 'ı' only themselves; a byte that is not valid UTF-8 is the same
// as that byte alone.
[[nodiscard]] bool SameIgnoringCase(const Unit& a, const Unit& b);

}  // namespace quendal::fuzz
