/*
 * Builds the texts and errors that a run ends with.
 */
#include "files/errors.h"

namespace quendal {

std::string ErrorBoxText(const std::string& message) {
    // Unsigned, because where char is signed a byte above 0x7F would compare as negative and the
    // full stop would be left off.
    if (message.empty() || static_cast<unsigned char>(message.back()) <= 0x2E) {
        return message;
    }
    return message + '.';
}

RunError IoError(std::error_code code, std::string path) {
    return RunError(code.message(), std::move(path), code);
}

RunError CannotOpenFile(std::string path, std::error_code code) {
    std::string message = "Cannot open file ";
    message += path;
    return RunError(message, std::move(path), code);
}

}  // namespace quendal
