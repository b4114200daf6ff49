/*
 * Checks that Escape turns a file name into one printable shell word, that Unescape gives the name
 * back, and that bash reads the word the same way. One table of awkward names and their expected
 * spellings feeds both the first test and the bash test. A sweep over byte pairs reaches
 * combinations the table does not list. The last tests pin which spellings Unescape takes or
 * refuses, how SafeForTerminal escapes without quoting, and what counts as valid UTF-8.
 */
#include "cli/quoting.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace quendal::cli {
namespace {

using namespace std::string_literals;

struct Hostile {
    // Raw bytes, which need not be valid UTF-8.
    std::string name;
    std::string shown;
    const char* what;
};

// Names a file can have, and how a person sees them.
const Hostile kHostile[] = {
    {"a.txt", "a.txt", "plain"},
    {"Notes-2024_v1.2+final@home:%=,", "Notes-2024_v1.2+final@home:%=,", "every plain sign"},
    {"/tmp/d/a.txt", "/tmp/d/a.txt", "a path"},
    {"über café.txt", "'über café.txt'", "UTF-8 with a blank"},
    {"日本語", "日本語", "UTF-8 alone stays as it is"},
    {"", "''", "empty"},
    {"a b", "'a b'", "blank"},
    {"a -> b", "'a -> b'", "the separator of a rename line"},
    {"a\nb", "'a'$'\\n''b'", "newline"},
    {"\n", "$'\\n'", "newline alone"},
    {"x\r\t\a\b\f\v", "'x'$'\\r\\t\\a\\b\\f\\v'", "named control escapes"},
    {"\x1b[2J\x1b]0;owned\a", "$'\\e''[2J'$'\\e'']0;owned'$'\\a'", "terminal escape sequences"},
    {"\x01\x7f", "$'\\x01\\x7f'", "other C0 controls and DEL"},
    {"a\xc2\x9b"
     "31m",
     "'a'$'\\u009b''31m'", "C1 CSI as UTF-8"},
    {"evil\xe2\x80\xaetxt.exe", "'evil'$'\\u202e''txt.exe'", "right-to-left override"},
    {"x\xd8\x9cy.txt", "'x'$'\\u061c''y.txt'", "Arabic letter mark, the third bidi mark"},
    {"line\xe2\x80\xa8two", "'line'$'\\u2028''two'", "line separator"},
    {"\xff\xfe.txt", "$'\\xff\\xfe''.txt'", "invalid UTF-8"},
    {"caf\xc3", "'caf'$'\\xc3'", "a cut UTF-8 character"},
    {"\xc0\xaf", "$'\\xc0\\xaf'", "an overlong '/'"},
    {"\xed\xa0\x80", "$'\\xed\\xa0\\x80'", "a surrogate"},
    {"it's", "'it'\\''s'", "a quote"},
    {"'", "\\'", "a quote alone"},
    {"$(rm -rf ~)`id`", "'$(rm -rf ~)`id`'", "shell characters stay quoted"},
    {"a\\b\"c", "'a\\b\"c'", "backslash and double quote"},
    {"*?[]{}!#&;|<>~^", "'*?[]{}!#&;|<>~^'", "globs and operators"},
};

TEST(QuotingTest, HostileNamesAreShownQuotedAndReadBack) {
    for (const Hostile& c : kHostile) {
        // The exact spelling is compared too, because Unescape accepts several spellings of one
        // name and a round trip alone would not pin which one Escape picks.
        EXPECT_EQ(Escape(c.name), c.shown) << c.what;
        EXPECT_EQ(Unescape(c.shown), c.name) << c.what;
    }
}

// What a person could do with a shown name: paste it into a shell.
TEST(QuotingTest, BashReadsTheShownNameAsTheName) {
    std::string script;
    for (const Hostile& c : kHostile) {
        if (c.name.find('\xed') == std::string::npos) {  // bash refuses to make a surrogate
            // The shown name goes in bare, so bash itself parses its quoting. The NUL after each
            // name keeps names that hold newlines apart, and the empty name still leaves one NUL.
            script += "printf '%s\\0' " + c.shown + "\n";
        }
    }
    const std::string file = testing::TempDir() + "/quoting_test.sh";
    FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs(script.c_str(), out);
    // Closing flushes the script to disk before bash opens it.
    std::fclose(out);
    FILE* bash = popen(("LC_ALL=C.UTF-8 bash " + file).c_str(), "r");
    ASSERT_NE(bash, nullptr);
    std::string read;
    std::array<char, 4096> buffer;
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), bash)) > 0;) {
        // Appending by length keeps the NUL separators, which a C string append would stop at.
        read.append(buffer.data(), got);
    }
    ASSERT_EQ(pclose(bash), 0);
    std::string expected;
    for (const Hostile& c : kHostile) {
        if (c.name.find('\xed') == std::string::npos) {
            // The NUL is added as a char; the literal "\0" would append nothing. The filter must
            // match the one used for the script, or the two lists drift apart.
            expected += c.name + '\0';
        }
    }
    EXPECT_EQ(read, expected);
}

TEST(QuotingTest, EveryByteAndPairOfBytesGoesThereAndBack) {
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // Braces make a string of these two bytes; parentheses would take the first as a
            // repeat count.
            const std::string name{static_cast<char>(a), static_cast<char>(b)};
            const std::string shown = Escape(name);
            ASSERT_EQ(Unescape(shown), name) << shown;
            for (const char c : shown) {
                // Where plain char is signed, bytes from 0x80 up are negative and would fail the
                // comparison with 0x20.
                const auto byte = static_cast<unsigned char>(c);
                ASSERT_TRUE(byte >= 0x20 && byte != 0x7f) << shown;
            }
            // Holds for broken input too: a byte that is not part of a valid character has to
            // appear as an ASCII escape, not raw.
            ASSERT_TRUE(IsValidUtf8(shown)) << shown;
        }
    }
}

TEST(QuotingTest, UnescapeReadsOtherSpellingsAndRefusesMalformedWords) {
    const std::pair<std::string, std::string> spellings[] = {
        {"'a''b'", "ab"},    {"$'a b'", "a b"}, {"$'\\x41\\u00e9\\'\\\\'", "Aé'\\"},
        {"$'\\x7'", "\x07"}, {"\\ ", " "},      {"a'b c'd", "ab cd"},
    };
    for (const auto& [shown, name] : spellings) {
        EXPECT_EQ(Unescape(shown), name) << shown;
    }
    // The empty word is refused although '' stands for the empty name, and an unquoted blank or
    // newline is refused because it would end the word.
    for (const std::string& shown : {""s, "'open"s, "$'open"s, "a b"s, "a\nb"s, "$'\\q'"s,
                                     "$'\\x'"s, "$'\\ud800'"s, "trailing\\"s, "$"s, "\xff"s}) {
        EXPECT_EQ(Unescape(shown), std::nullopt) << shown;
    }
}

TEST(QuotingTest, SafeForTerminalEscapesControlsOnly) {
    EXPECT_EQ(SafeForTerminal("File exists"), "File exists");
    EXPECT_EQ(SafeForTerminal("bad\x1b[31m red\n"), "bad\\e[31m red\\n");
    EXPECT_EQ(SafeForTerminal("caf\xc3\xa9 \xff"), "caf\xc3\xa9 \\xff");
}

TEST(QuotingTest, Utf8Validity) {
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
    EXPECT_FALSE(IsValidUtf8("\xc3"));              // cut
    // Decodes to 0x2F, the slash, which fits in one byte.
    EXPECT_FALSE(IsValidUtf8("\xe0\x80\xaf"));      // overlong
    EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));      // surrogate
    // Decodes to 0x110000, one past the last code point.
    EXPECT_FALSE(IsValidUtf8("\xf4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(IsValidUtf8("\x80"));              // lone continuation
}

}  // namespace
}  // namespace quendal::cli
