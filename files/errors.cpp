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

RunError IoError(int code, std::string path) {
    return RunError(IoErrorMessage(code), std::move(path), code);
}

}  // namespace quendal
