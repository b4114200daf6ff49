#include "files/errors.h"
#include "files/error_words.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"
#include "text/pattern.h"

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

TEST(ErrorWordsTest, ReasonsInPlainWords) {
    using platform::Errc;
    const std::pair<Errc, const char*> reasons[] = {
        {Errc::kFileNotFound, "no such file"},
        {Errc::kPathNotFound, "invalid file name"},
        {Errc::kTooManyOpenFiles, "too many open files"},
        {Errc::kAccessDenied, "permission denied"},
        {Errc::kNotSupported, "operation not supported"},
        {Errc::kDiskFull, "no space left on device"},
        {Errc::kAlreadyExists, "another file has this name"},
        {Errc::kNameTooLong, "the name is too long for the file system"},
        {Errc::kNotAFile, "not a regular file"},
        {Errc::kIoDevice, "input/output error"},
    };
    for (const auto& [errc, words] : reasons) {
        EXPECT_EQ(ReasonWords(make_error_code(errc)), words) << static_cast<int>(errc);
    }
    EXPECT_EQ(ReasonWords(std::make_error_code(std::errc::timed_out)),
              std::make_error_code(std::errc::timed_out).message());
}

// The window's third line: a refused access names the read-only bit when the file has it,
// and another program otherwise; other codes give their words, no code gives nothing, nor
// does a message that ends with the words already.
TEST(ErrorWordsTest, FailureReasonLooksAtTheFile) {
    using platform::Errc;
    test::TempDir dir;
    const std::string locked = dir.Write("locked.txt", "x");
    const std::string open = dir.Write("open.txt", "x");
    test::SetMode(locked, 0444);
    struct Case {
        RunError error;
        const char* words;
    };
    const Case cases[] = {
        {IoError(Errc::kAccessDenied, locked), "the file is read-only"},
        {IoError(Errc::kAccessDenied, open),
         "another program has the file open or permission is denied"},
        {IoError(Errc::kAccessDenied, ""), "permission denied"},
        {IoError(Errc::kAlreadyExists, open), "another file has this name"},
        {IoError(Errc::kNameTooLong, open), "the name is too long for the file system"},
        {RunError("Stopped.", open), ""},
        // A pattern's limit: its words, unless the message ends with them already.
        {RunError("Cannot replace in " + open, open, make_error_code(PatternLimit::kMatchLimit)),
         "the pattern needs too much backtracking"},
        {RunError("Cannot replace in " + open + ": the pattern needs too much backtracking", open,
                  make_error_code(PatternLimit::kMatchLimit)),
         ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FailureReasonWords(c.error), c.words) << c.error.what();
    }
}

}  // namespace
}  // namespace quendal
