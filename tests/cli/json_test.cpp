/*
 * Checks the JSON helpers against exact output: string escaping, Base64 and the one-line object
 * builder. The three meet where text is not valid UTF-8, since an object then carries the escaped
 * text and also a Base64 copy of its bytes.
 */
#include "cli/json.h"

#include <gtest/gtest.h>

#include "cli/quoting.h"

namespace quendal::cli {
namespace {

// Valid non-ASCII text passes through unescaped, but U+009B, a C1 control, and U+202E, which
// reverses text direction, are escaped although their UTF-8 is valid.
TEST(JsonTest, StringsEscapeWhatJsonAndTerminalsNeed) {
    const std::pair<std::string, std::string> cases[] = {
        {"a.txt", R"("a.txt")"},
        {"", R"("")"},
        {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"a\nb\tc\rd\be\f", R"("a\nb\tc\rd\be\f")"},
        {"\x1b[2J\x01\x7f", R"("\u001b[2J\u0001\u007f")"},
        {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
        {"a\xc2\x9b"
         "b\xe2\x80\xae",
         R"("a\u009bb\u202e")"},
        {"\xff"
         "a\xc3",
         "\"\xef\xbf\xbd"
         "a\xef\xbf\xbd\""},  // invalid bytes: U+FFFD
    };
    for (const auto& [text, json] : cases) {
        EXPECT_EQ(JsonString(text), json);
    }
}

TEST(JsonTest, StringsAreValidUtf8WithoutControlBytes) {
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // The braces build a two-byte string from the list, so a zero byte stays in it as
            // data; the two loops cover all 65536 pairs.
            const std::string json =
                JsonString(std::string{static_cast<char>(a), static_cast<char>(b)});
            ASSERT_TRUE(IsValidUtf8(json)) << a << " " << b;
            for (const char c : json) {
                ASSERT_GE(static_cast<unsigned char>(c), 0x20) << a << " " << b;
            }
        }
    }
}

TEST(JsonTest, Base64FollowsRfc4648) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [bytes, encoded] : vectors) {
        EXPECT_EQ(Base64(bytes), encoded);
    }
    // The explicit length keeps the zero byte; from the bare literal the string would be empty.
    EXPECT_EQ(Base64(std::string("\0", 1)), "AA==");
}

TEST(JsonTest, ObjectsKeepFieldOrderAndAddBytesForNamesThatAreNotUtf8) {
    EXPECT_EQ(JsonObject().Line(), "{}");
    // The number is 2^64 - 1, which a signed or floating-point path would garble.
    EXPECT_EQ(JsonObject()
                  .Text("kind", "rename")
                  .Text("old", "a b")
                  .Number("n", 18446744073709551615u)
                  .Boolean("dry_run", true)
                  .Boolean("x", false)
                  .Line(),
              R"({"kind":"rename","old":"a b","n":18446744073709551615,"dry_run":true,"x":false})");
    // Byte 0xff becomes U+FFFD in path, so path_b64 is added to keep the name recoverable: L2Qv
    // decodes to "/d/".
    EXPECT_EQ(JsonObject().Text("path", "/d/\xff.txt").Line(),
              "{\"path\":\"/d/\xef\xbf\xbd.txt\",\"path_b64\":\"L2Qv/y50eHQ=\"}");
}

}  // namespace
}  // namespace quendal::cli
