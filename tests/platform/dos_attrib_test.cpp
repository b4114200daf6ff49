// The stored attribute word's forms, as bytes: the words below are laid out as Samba and
// Wine write them (hex bytes, fields separated by '|').
#include "platform/dos_attrib.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace quendal::platform {
namespace {

// Bytes from hex pairs; blanks and '|' only separate them for the reader.
std::string Bytes(std::string_view hex) {
    std::string bytes;
    std::string pair;
    // A digit waits in pair until its partner comes, and separators do not reset it, so "0 5"
    // gives the single byte 0x05. An odd digit at the end would be dropped without notice.
    for (const char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            continue;
        }
        pair.push_back(c);
        if (pair.size() == 2) {
            bytes.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
            pair.clear();
        }
    }
    return bytes;
}

constexpr std::uint64_t kCreated = 0x01D9A1B2C3D4E5F6ULL;
// The same number as kCreated, lowest byte first. The two have to change together, since the
// tables compare times parsed from these bytes with kCreated.
constexpr const char* kCreatedHex = "f6 e5 d4 c3 b2 a1 d9 01";

// Samba 4.17 after `setmode f +hsr`: empty text, version 5, ATTRIB | CREATE_TIME, 0x07.
const std::string kVersion5 =
    Bytes(std::string("00 00 | 05 00 05 00 | 00 00 | 11 00 00 00 | 07 00 00 00 | ") + kCreatedHex);
// Older Samba: the text "0x20" first, version 3.
const std::string kVersion3 =
    Bytes(std::string("30 78 32 30 00 00 | 03 00 03 00 | 00 00 | 11 00 00 00 | 20 00 00 00 |"
                      " 00 00 00 00 | 05 00 00 00 00 00 00 00 | 00 10 00 00 00 00 00 00 | ") +
          kCreatedHex + " | 01 02 03 04 05 06 07 08");
// Eight 0x11 bytes stand ahead of the creation time, so a parser that took the wrong one of the
// two fields would not give kCreated.
const std::string kVersion4 =
    Bytes(std::string("00 00 | 04 00 04 00 | 00 00 | 51 00 00 00 | 22 00 00 00 |"
                      " 11 11 11 11 11 11 11 11 | ") +
          kCreatedHex);
// Version 1 has no flags word: its attributes, 0x24, come straight after the header at offset 8,
// where versions 2, 4 and 5 here have their flags.
const std::string kVersion1 =
    Bytes(std::string("00 00 | 01 00 01 00 | 00 00 | 24 00 00 00 | 00 00 00 00 |"
                      " 00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00 | ") +
          kCreatedHex + " | 00 00 00 00 00 00 00 00");
// The attributes are at offset 12, behind the flags. The final four bytes are the name "n", its
// NUL and two bytes of padding, which bring the length from 62 to 64.
const std::string kVersion2 =
    Bytes(std::string("00 00 | 02 00 02 00 | 00 00 | 01 00 00 00 | 02 00 00 00 | 00 00 00 00 |"
                      " 00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00 | ") +
          kCreatedHex + " | 00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00 | 6e 00 | 00 00");

TEST(DosAttribTest, ReadsEveryForm) {
    struct Case {
        const char* what;
        std::string bytes;
        DosAttrib expected;
    };
    // The expected values are the version (0 for plain text), the attributes, whether the
    // attribute field counts as set, and the creation time. In version 5 the flags decide the last
    // two: flags 0x10 give false and the time 1, flags 0x01 give true and leave the 09 bytes
    // unread as a time. Strings with a NUL are built with a length, because the literal would
    // otherwise end at the NUL.
    const Case cases[] = {
        {"text", "0x22", {0, 0x22, true, std::nullopt}},
        {"text with its NUL", std::string("0x22\0", 5), {0, 0x22, true, std::nullopt}},
        {"text, capital X and every digit", "0XfFfFfFfF", {0, 0xFFFFFFFF, true, std::nullopt}},
        {"version 1", kVersion1, {1, 0x24, true, kCreated}},
        {"version 2", kVersion2, {2, 0x02, true, kCreated}},
        {"version 3 behind its text", kVersion3, {3, 0x20, true, kCreated}},
        {"version 4", kVersion4, {4, 0x22, true, kCreated}},
        {"version 5", kVersion5, {5, 0x07, true, kCreated}},
        {"version 5, attribute field without its flag",
         Bytes("00 00 05 00 05 00 00 00 10 00 00 00 07 00 00 00 01 00 00 00 00 00 00 00"),
         {5, 0x07, false, 1}},
        {"version 5 without a creation time",
         Bytes("00 00 05 00 05 00 00 00 01 00 00 00 20 00 00 00 09 09 09 09 09 09 09 09"),
         {5, 0x20, true, std::nullopt}},
        {"version 5 with three bytes of padding",
         kVersion5 + std::string(3, '\0'),
         {5, 0x07, true, kCreated}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseDosAttrib(c.bytes), c.expected) << c.what;
    }
}

TEST(DosAttribTest, RefusesWhatNoWriterWrites) {
    // The version stands twice in the header, so 5 beside 4 is refused, and so are 6, 0xFFFF and 0
    // although their copies agree. Three zero bytes after a version 5 word pass as padding in the
    // test above; four zeros or a single "x" do not.
    const std::string cases[] = {
        "",
        std::string(1, '\0'),
        "0x",
        "22",
        "0x2g",
        "0x22 ",
        "0x123456789",                                  // more than 32 bits
        std::string("0x22\0\0", 6),                     // a NUL too many for text
        std::string("abc\0", 4) + kVersion5.substr(1),  // leading text that is no word
        kVersion5.substr(0, kVersion5.size() - 1),      // cut short
        kVersion5 + std::string(4, '\0'),               // more than padding after it
        kVersion5 + "x",                                // something after it
        Bytes("00 00 05 00 04 00 00 00 11 00 00 00 07 00 00 00 00 00 00 00 00 00 00 00"),
        Bytes("00 00 06 00 06 00 00 00 11 00 00 00 07 00 00 00 00 00 00 00 00 00 00 00"),
        Bytes("00 00 ff ff ff ff 00 00 11 00 00 00 07 00 00 00 00 00 00 00 00 00 00 00"),
        Bytes("00 00 00 00 00 00 00 00 11 00 00 00 07 00 00 00 00 00 00 00 00 00 00 00"),
        kVersion2.substr(0, kVersion2.size() - 4),  // the name without its NUL
    };
    for (const std::string& bytes : cases) {
        EXPECT_EQ(ParseDosAttrib(bytes), std::nullopt) << testing::PrintToString(bytes);
        // What cannot be parsed must not be rewritten either, or contents of an unknown form would
        // be replaced.
        EXPECT_EQ(RewriteDosAttrib(bytes, 0x20), std::nullopt) << testing::PrintToString(bytes);
    }
}

TEST(DosAttribTest, WritesBackInTheFormFound) {
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        std::uint32_t attributes;
        std::string expected;
    };
    // The replace calls patch one attribute byte: offset 8 in version 1, offset 12 in version 2.
    // In version 3 the text shrinks from "0x20" to "0x2", which with its NUL takes 4 bytes instead
    // of 5. The version then moves from offset 6 to 4 and the flags from 12 to 8, and the
    // alignment zeros before both are gone.
    const Case cases[] = {
        {"no word: text without NUL", std::nullopt, 0x21, "0x21"},
        {"text stays text", "0x20", 0x22, "0x22"},
        {"text keeps its NUL", std::string("0x20\0", 5), 0x0, std::string("0x0\0", 4)},
        {"capital X and leading zeros are written plainly", "0X0020", 0x20, "0x20"},
        {"version 5: only the attribute field changes", kVersion5, 0x20,
         Bytes(std::string("00 00 05 00 05 00 00 00 11 00 00 00 20 00 00 00 ") + kCreatedHex)},
        {"version 5 gains the flag of its attribute field",
         Bytes("00 00 05 00 05 00 00 00 10 00 00 00 07 00 00 00 01 00 00 00 00 00 00 00"), 0x21,
         Bytes("00 00 05 00 05 00 00 00 11 00 00 00 21 00 00 00 01 00 00 00 00 00 00 00")},
        {"version 4 keeps its itime", kVersion4, 0x01,
         Bytes(std::string("00 00 04 00 04 00 00 00 51 00 00 00 01 00 00 00 "
                           "11 11 11 11 11 11 11 11 ") +
               kCreatedHex)},
        {"version 1", kVersion1, 0x20, std::string(kVersion1).replace(8, 1, 1, '\x20')},
        {"version 2 keeps its name and padding", kVersion2, 0x06,
         std::string(kVersion2).replace(12, 1, 1, '\x06')},
        {"version 3: its text names the new field, the fields move to stay aligned", kVersion3, 0x2,
         Bytes(std::string("30 78 32 00 | 03 00 03 00 | 11 00 00 00 | 02 00 00 00 |"
                           " 00 00 00 00 | 05 00 00 00 00 00 00 00 | 00 10 00 00 00 00 00 00 | ") +
               kCreatedHex + " | 01 02 03 04 05 06 07 08")},
    };
    for (const Case& c : cases) {
        // An absent word goes in as nullopt. An empty string would not do, since the test above
        // expects it to be refused.
        const std::optional<std::string> written =
            c.stored ? RewriteDosAttrib(std::string_view(*c.stored), c.attributes)
                     : RewriteDosAttrib(std::nullopt, c.attributes);
        ASSERT_TRUE(written.has_value()) << c.what;
        EXPECT_EQ(testing::PrintToString(*written), testing::PrintToString(c.expected)) << c.what;
        const std::optional<DosAttrib> read = ParseDosAttrib(*written);
        ASSERT_TRUE(read.has_value()) << c.what;
        EXPECT_EQ(read->attributes, c.attributes) << c.what;
        if (c.stored) {
            // The stored word is parsed and dereferenced unchecked, so a new case needs a stored
            // word that ParseDosAttrib accepts.
            EXPECT_EQ(read->version, ParseDosAttrib(*c.stored)->version) << c.what;
            EXPECT_EQ(read->createTime, ParseDosAttrib(*c.stored)->createTime) << c.what;
        }
    }
}

}  // namespace
}  // namespace quendal::platform
