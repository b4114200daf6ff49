/*
 * Turns byte strings into single shell words and back, and spells out terminal-active characters
 * in message text. Walks over raw names and text step through NextUtf8Unit, one character or one
 * bad byte at a time, and advance by the unit's length. Escape sorts each unit into a kind and
 * hands it to QuotedWord, while Unescape lets a WordReader collect the bytes part by part. The two
 * sides must agree: what IsPlain leaves bare and what EscapeSequence writes has to be readable by
 * WordReader.
 */
#include "cli/quoting.h"

#include <cstdint>
#include <cstdio>

namespace quendal::cli {
namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

// Decodes by the lead byte, then checks the result. A failure returns the default unit, invalid
// and one byte long, so a caller that adds `length` gets past the bad byte and tries again at the
// next: C3 41 gives the invalid byte C3, then 'A'.
Utf8Unit NextUtf8Unit(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length = 0;
    char32_t codePoint = 0;
    // The least code point this length may carry; anything lower is an overlong form. C0 80
    // decodes to 0, below 0x80, and is refused.
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, smallest = 0x10000;
    } else {
        return {};
    }
    if (at + length > text.size()) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!IsContinuation(byte)) {
            return {};
        }
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    // The bit arithmetic can land on a surrogate (ED A0 80 gives 0xD800) or beyond Unicode (F4 90
    // 80 80 gives 0x110000), so both are checked after decoding.
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < smallest || codePoint > 0x10FFFF || surrogate) {
        return {};
    }
    return {codePoint, length, true};
}

bool IsTerminalActive(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

namespace {

// Expects `c` below 0x80, since the cast to char could fold a larger value onto an unrelated
// character. A character added to the list must have no special meaning to a shell outside quotes.
bool IsPlainAscii(char32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("%+,-./:=@_").find(static_cast<char>(c)) != std::string_view::npos;
}

// A unit that stands unquoted in a shown name.
bool IsPlain(const Utf8Unit& unit) {
    if (!unit.valid) {
        return false;
    }
    return unit.codePoint < 0x80 ? IsPlainAscii(unit.codePoint) : !IsTerminalActive(unit.codePoint);
}

// A unit that must be written with a C escape.
bool NeedsEscape(const Utf8Unit& unit) {
    return !unit.valid || IsTerminalActive(unit.codePoint);
}

std::string Hex(unsigned value, int digits) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%0*x", digits, value);
    return std::string(text, static_cast<std::size_t>(length));
}

// The C escape of a unit that needs one (see NeedsEscape).
std::string EscapeSequence(std::string_view text, std::size_t at, const Utf8Unit& unit) {
    if (!unit.valid) {
        return "\\x" + Hex(static_cast<unsigned char>(text[at]), 2);
    }
    switch (unit.codePoint) {
        case '\n':
            return "\\n";
        case '\t':
            return "\\t";
        case '\r':
            return "\\r";
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\v':
            return "\\v";
        case 0x1B:
            return "\\e";
        default:
            break;
    }
    if (unit.codePoint < 0x80) {
        return "\\x" + Hex(static_cast<unsigned>(unit.codePoint), 2);
    }
    return "\\u" + Hex(static_cast<unsigned>(unit.codePoint), 4);
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Builds a quoted word from parts of three kinds, opening and closing quotes as the kind
// changes.
class QuotedWord {
  public:
    void Quoted(std::string_view bytes) {
        Switch(Mode::kSingle);
        m_word += bytes;
    }
    void Escaped(const std::string& sequence) {
        Switch(Mode::kDollar);
        m_word += sequence;
    }
    // Single quotes cannot hold a quote, so it goes between quoted parts. For it's the word grows
    // from 'it to 'it'\' to 'it'\''s, and Finish adds the last quote.
    void Quote() {
        Switch(Mode::kNone);
        m_word += "\\'";
    }
    // Call it last: it closes a quote still open. The word is empty here only when no part was
    // added.
    std::string Finish() {
        Switch(Mode::kNone);
        return m_word.empty() ? "''" : m_word;
    }

  private:
    enum class Mode { kNone, kSingle, kDollar };

    // Staying in the same mode writes nothing, so neighbouring units share one pair of quotes. On
    // a change the old quote closes before the new one opens.
    void Switch(Mode mode) {
        if (mode == m_mode) {
            return;
        }
        if (m_mode != Mode::kNone) {
            m_word += '\'';
        }
        if (mode == Mode::kSingle) {
            m_word += '\'';
        } else if (mode == Mode::kDollar) {
            m_word += "$'";
        }
        m_mode = mode;
    }

    std::string m_word;
    Mode m_mode = Mode::kNone;
};

bool AllPlain(std::string_view name) {
    for (std::size_t at = 0; at < name.size();) {
        const Utf8Unit unit = NextUtf8Unit(name, at);
        if (!IsPlain(unit)) {
            return false;
        }
        at += unit.length;
    }
    // An empty name is not plain, which sends Escape on to QuotedWord and its ''.
    return !name.empty();
}

std::optional<unsigned> HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return std::nullopt;
}

// Reads shown words back; each Read* returns false on a malformed word.
class WordReader {
  public:
    explicit WordReader(std::string_view shown) : m_shown(shown) {}

    std::optional<std::string> Read() {
        if (m_shown.empty()) {
            return std::nullopt;
        }
        while (m_at < m_shown.size()) {
            if (!ReadPart()) {
                return std::nullopt;
            }
        }
        return m_bytes;
    }

  private:
    // Chooses the kind of part by the byte at m_at; a branch that succeeds leaves m_at just behind
    // what it consumed. A $ with no quote after it falls through to the bare case, where IsPlain
    // refuses it.
    bool ReadPart() {
        const char c = m_shown[m_at];
        if (c == '\'') {
            return ReadSingle();
        }
        if (c == '$' && m_at + 1 < m_shown.size() && m_shown[m_at + 1] == '\'') {
            m_at += 2;
            return ReadDollar();
        }
        if (c == '\\') {
            if (m_at + 1 == m_shown.size()) {
                return false;
            }
            m_bytes += m_shown[m_at + 1];
            m_at += 2;
            return true;
        }
        const Utf8Unit unit = NextUtf8Unit(m_shown, m_at);
        if (!IsPlain(unit)) {
            return false;
        }
        m_bytes += m_shown.substr(m_at, unit.length);
        m_at += unit.length;
        return true;
    }

    bool ReadSingle() {
        const std::size_t close = m_shown.find('\'', m_at + 1);
        if (close == std::string_view::npos) {
            return false;
        }
        m_bytes += m_shown.substr(m_at + 1, close - m_at - 1);
        m_at = close + 1;
        return true;
    }

    // Starts behind the opening $'. ReadEscape consumes an escaped quote itself, so a quote seen
    // in this loop ends the part; running out of text first means it was never closed.
    bool ReadDollar() {
        while (m_at < m_shown.size()) {
            const char c = m_shown[m_at++];
            if (c == '\'') {
                return true;
            }
            if (c != '\\') {
                m_bytes += c;
            } else if (!ReadEscape()) {
                return false;
            }
        }
        return false;
    }

    bool ReadEscape() {
        if (m_at == m_shown.size()) {
            return false;
        }
        const char c = m_shown[m_at++];
        // The two strings run in parallel: the index of a letter in kNamed picks its byte in
        // kBytes, so e at index 7 gives 0x1B. Keep their order and length the same.
        static constexpr std::string_view kNamed = "ntrabfve\\'\"?";
        static constexpr std::string_view kBytes = "\n\t\r\a\b\f\v\x1b\\'\"?";
        if (const std::size_t named = kNamed.find(c); named != std::string_view::npos) {
            m_bytes += kBytes[named];
            return true;
        }
        if (c == 'x') {
            const std::optional<unsigned> value = ReadHex(2);
            if (!value) {
                return false;
            }
            m_bytes += static_cast<char>(*value);
            return true;
        }
        if (c == 'u') {
            const std::optional<unsigned> value = ReadHex(4);
            if (!value || (*value >= 0xD800 && *value <= 0xDFFF)) {
                return false;
            }
            AppendUtf8(m_bytes, static_cast<char32_t>(*value));
            return true;
        }
        return false;
    }

    // One to `most` hex digits.
    std::optional<unsigned> ReadHex(int most) {
        unsigned value = 0;
        int digits = 0;
        // Stops in front of the first character that is no hex digit and leaves it unread: \x4g
        // gives the byte 4, then g as text.
        while (digits < most && m_at < m_shown.size()) {
            const std::optional<unsigned> digit = HexDigit(m_shown[m_at]);
            if (!digit) {
                break;
            }
            value = value * 16 + *digit;
            ++digits;
            ++m_at;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        return value;
    }

    std::string_view m_shown;
    std::size_t m_at = 0;
    std::string m_bytes;
};

}  // namespace

std::string Escape(std::string_view name) {
    if (AllPlain(name)) {
        return std::string(name);
    }
    QuotedWord word;
    for (std::size_t at = 0; at < name.size();) {
        const Utf8Unit unit = NextUtf8Unit(name, at);
        // Tested first, since an invalid unit has code point 0 and would otherwise be copied into
        // '...' as a raw byte.
        if (NeedsEscape(unit)) {
            word.Escaped(EscapeSequence(name, at, unit));
        } else if (unit.codePoint == '\'') {
            word.Quote();
        } else {
            word.Quoted(name.substr(at, unit.length));
        }
        at += unit.length;
    }
    return word.Finish();
}

std::optional<std::string> Unescape(std::string_view shown) {
    return WordReader(shown).Read();
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Unit unit = NextUtf8Unit(text, at);
        if (!unit.valid) {
            return false;
        }
        at += unit.length;
    }
    return true;
}

// Newlines and tabs are escaped too, so a caller that wants to keep them splits the text first, as
// Reporter::ContentDiff does. A backslash already in the text stays single, so the result cannot
// be reliably read back.
std::string SafeForTerminal(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Unit unit = NextUtf8Unit(text, at);
        if (NeedsEscape(unit)) {
            safe += EscapeSequence(text, at, unit);
        } else {
            safe += text.substr(at, unit.length);
        }
        at += unit.length;
    }
    return safe;
}

}  // namespace quendal::cli
