#include "files/errors.h"

namespace quendal {

std::string IoErrorMessage(int code) {
    switch (code) {
        case 2:
            return "File not found";
        case 3:
            return "Invalid filename";
        case 4:
            return "Too many open files";
        case 5:
            return "File access denied";
        case 100:
            return "Read beyond end of file";
        case 101:
            return "Disk full";
        case 106:
            return "Invalid numeric input";
        default:
            return "I/O error " + std::to_string(code);
    }
}

std::string ErrorBoxText(const std::string& message) {
    if (message.empty() || static_cast<unsigned char>(message.back()) <= 0x2E) {
        return message;
    }
    return message + '.';
}

RunError IoError(int code, std::string path) {
    return RunError(IoErrorMessage(code), std::move(path), code);
}

}  // namespace quendal
