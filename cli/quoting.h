// Names as quendal-batch shows them to a person: one shell word that a terminal shows as it
// is and that gives the exact bytes back, the way GNU ls quotes names (--quoting-style=
// shell-escape). Pure functions on byte strings; no locale, no OS.
//
// The form, read as a POSIX shell (bash, zsh, ksh) reads it:
//  - a name of letters, digits, non-ASCII characters that draw as themselves, and
//    % + , - . / : = @ _ stands as it is:                   notes/a.txt
//  - any other name is quoted; its printable characters go into '...':   'my file.txt'
//  - a quote is written \' between quoted parts:             'it'\''s'
//  - bytes a terminal would act on (C0 controls, DEL, C1 controls, bidi and line
//    separator characters) and bytes that are not UTF-8 go into $'...' with C escapes
//    (\n \t \r \a \b \f \v \e, \xHH for a byte, \uHHHH for a character):  'a'$'\n''b'
//  - the empty name is ''.
// So a shown name never holds a control byte, a blank outside quotes, or the " -> " of a
// change line unquoted, and never breaks a line in two.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quendal::cli {

// `name` (any bytes) as one quoted shell word, as above.
//   Escape("a.txt") == "a.txt";  Escape("a b") == "'a b'";  Escape("a\nb") == "'a'$'\\n''b'"
//   Escape("\xff") == "$'\\xff'";  Escape("\x1b[2J") == "$'\\e''[2J'"
[[nodiscard]] std::string Escape(std::string_view name);

// The bytes a shown word stands for: the inverse of Escape. Accepts every form Escape makes
// and the same forms written differently (plain characters inside quotes, any mix of
// quoted parts, \uHHHH or \xHH for any character); nullopt for anything else (an unclosed
// quote, an unknown escape, a blank or a shell character outside quotes, a \u that names
// a surrogate).
//   Unescape("'a'$'\\n''b'") == "a\nb";  Unescape("'open") == std::nullopt
[[nodiscard]] std::optional<std::string> Unescape(std::string_view shown);

// True when `text` is valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
[[nodiscard]] bool IsValidUtf8(std::string_view text);

// One step through a byte string: the valid UTF-8 character that starts at a position, or
// the one byte there when it starts none (`valid` false, `length` 1).
struct Utf8Unit {
    char32_t codePoint = 0;  // meaningful when `valid`
    std::size_t length = 1;
    bool valid = false;
};

// The unit at `at`, which must be below text.size().
[[nodiscard]] Utf8Unit NextUtf8Unit(std::string_view text, std::size_t at);

// True for a character a terminal may act on instead of drawing it: C0 and C1 controls,
// DEL, the marks, embeddings, overrides and isolates that reorder text (Unicode's
// Bidi_Control: U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069), and the line and
// paragraph separators (U+2028, U+2029).
[[nodiscard]] bool IsTerminalActive(char32_t c);

// `text` with every control byte and every character a terminal could act on written as
// in Escape's $'...' part, but without quotes: for messages, whose words are not names.
//   SafeForTerminal("bad\x1b[31m") == "bad\\e[31m"
[[nodiscard]] std::string SafeForTerminal(std::string_view text);

}  // namespace quendal::cli
