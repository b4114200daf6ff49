// The error that ends a run, with the message the user reads.
#pragma once

#include <stdexcept>
#include <string>

namespace quendal {

// A failure that ends the current run. `what()` is the message shown to the user exactly
// as it stands; `Path()` names the file involved (may be empty); `Code()` is the Windows
// system error code behind it, or 0 when the message is all there is.
class RunError : public std::runtime_error {
  public:
    RunError(const std::string& message, std::string path, int code = 0)
        : std::runtime_error(message), m_path(std::move(path)), m_code(code) {}

    [[nodiscard]] const std::string& Path() const { return m_path; }
    [[nodiscard]] int Code() const { return m_code; }

  private:
    std::string m_path;
    int m_code;
};

// The message of an I/O error for a system error code: 2 "File not found", 3 "Invalid
// filename", 4 "Too many open files", 5 "File access denied", 100 "Read beyond end of
// file", 101 "Disk full", 106 "Invalid numeric input", anything else "I/O error <code>".
[[nodiscard]] std::string IoErrorMessage(int code);

// The error as the user reads it: the message with a full stop appended when it is not
// empty and its last byte sorts after '.' (above 0x2E), so that a message ending in '.',
// ' ', '!', ')' or ',' stays as it is. Shared by the window's error box and quendal-batch.
//   ErrorBoxText("I/O error 183") == "I/O error 183.";  ErrorBoxText("Gone!") == "Gone!"
[[nodiscard]] std::string ErrorBoxText(const std::string& message);

// The I/O error for `code` about `path`.
[[nodiscard]] RunError IoError(int code, std::string path);

}  // namespace quendal
