#include "files/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace quendal {
namespace {

TEST(ErrorBoxTextTest, AppendsAFullStopAfterBytesThatSortAfterIt) {
    struct Case {
        std::string message;
        std::string shown;
    };
    const Case cases[] = {
        {"I/O error 183", "I/O error 183."},  // '3' is 0x33
        {"File not found", "File not found."},
        {"Cannot open file /d/a.txt", "Cannot open file /d/a.txt."},
        {"Done.", "Done."},          // already ends in a full stop (0x2E)
        {"Trailing ", "Trailing "},  // blank, 0x20
        {"Gone!", "Gone!"},          // 0x21
        {"(code)", "(code)"},        // 0x29
        {"a,", "a,"},                // 0x2C
        {"minus-", "minus-"},        // 0x2D
        {"slash/", "slash/."},       // 0x2F is the first that gets one
        {"digit 7", "digit 7."},
        {"caf\xC3\xA9", "caf\xC3\xA9."},  // bytes above 0x7F sort after it too
        {std::string("\xE9"), std::string("\xE9.")},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorBoxText(c.message), c.shown) << '"' << c.message << '"';
    }
}

TEST(IoErrorTest, MessagesByCode) {
    const std::pair<int, const char*> cases[] = {
        {2, "File not found"},
        {3, "Invalid filename"},
        {4, "Too many open files"},
        {5, "File access denied"},
        {100, "Read beyond end of file"},
        {101, "Disk full"},
        {106, "Invalid numeric input"},
        {183, "I/O error 183"},
        {1117, "I/O error 1117"},
    };
    for (const auto& [code, message] : cases) {
        const std::error_code errorCode(code, platform::ErrorCategory());
        const RunError error = IoError(errorCode, "/d/f");
        EXPECT_STREQ(error.what(), message) << code;
        EXPECT_EQ(error.Code(), errorCode);
        EXPECT_EQ(error.Path(), "/d/f");
    }
}

}  // namespace
}  // namespace quendal
