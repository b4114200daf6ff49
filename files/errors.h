// The error that ends a run, with the message the user reads.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/errors.h"

namespace quendal {

// A failure that ends the current run. `what()` is the message shown to the user exactly
// as it stands; `Path()` names the file or folder involved (may be empty); `Code()` is the
// error behind it (empty when the message is all there is).
class RunError : public std::runtime_error {
  public:
    RunError(const std::string& message, std::string path, std::error_code code = {})
        : std::runtime_error(message), m_path(std::move(path)), m_code(code) {}

    [[nodiscard]] const std::string& Path() const { return m_path; }
    [[nodiscard]] std::error_code Code() const { return m_code; }

  private:
    std::string m_path;
    std::error_code m_code;
};

// The error as the user reads it: the message with a full stop appended when it is not
// empty and its last byte sorts after '.' (above 0x2E), so that a message ending in '.',
// ' ', '!', ')' or ',' stays as it is. Shared by the window's error box and quendal-batch.
//   ErrorBoxText("I/O error 183") == "I/O error 183.";  ErrorBoxText("Gone!") == "Gone!"
[[nodiscard]] std::string ErrorBoxText(const std::string& message);

// The I/O error for `code` about `path`: its message is the code's (platform/errors.h).
[[nodiscard]] RunError IoError(std::error_code code, std::string path);
[[nodiscard]] inline RunError IoError(platform::Errc code, std::string path) {
    return IoError(make_error_code(code), std::move(path));
}

// "Cannot open file <path>", for a file the run cannot open (for writing).
[[nodiscard]] RunError CannotOpenFile(std::string path, std::error_code code);

}  // namespace quendal
