/*
 * Gives the program's error codes their texts and turns errno values into those codes.
 * ErrorFromErrno picks an Errc and wraps it through make_error_code, which attaches the single
 * category object from ErrorCategory; message() is later reached through that category.
 */
#include "platform/errors.h"

#include <cerrno>

namespace quendal::platform {
namespace {

class Category final : public std::error_category {
  public:
    [[nodiscard]] const char* name() const noexcept override { return "quendal"; }

    [[nodiscard]] std::string message(int code) const override {
        // The cases are plain numbers, as some codes with a text, such as 100 and 106, have no
        // Errc enumerator. An enumerator without a case takes the default: kAlreadyExists reads
        // "I/O error 183".
        switch (code) {
            case 2:
                return "File not found";
            case 3:
                return "Invalid filename";
            case 4:
                return "Too many open files";
            case 5:
                return "File access denied";
            case 33:
                return "File locked by another process";
            case 100:
                return "Read beyond end of file";
            case 101:
                return "Disk full";
            case 106:
                return "Invalid numeric input";
            case 276:
                return "The stored attribute word (user.DOSATTRIB) is in an unknown form; left "
                       "as it is";
            case 282:
                return "The file system cannot store the attribute word (user.DOSATTRIB)";
            case 1006:
                return "File changed while it was rewritten";
            case 1010:
                return "Changed since it was read; left as it is";
            case 1011:
                return "Replaced since it was listed; left as it is";
            case 1012:
                return "Belongs to another user or may be written by others; not trusted";
            case 1307:
                return "Cannot keep the file's owner";
            case 1921:
                return "The link leads outside the folder";
            default:
                std::string text = "I/O error ";
                text += std::to_string(code);
                return text;
        }
    }
};

// Several errno values share one result, so the original errno cannot be recovered from it. Zero
// must be caught by the caller, as here it would become kIoDevice.
Errc ErrcFromErrno(int errnoValue) {
    switch (errnoValue) {
        case ENOENT:
            return Errc::kFileNotFound;
        case ENOTDIR:
            return Errc::kPathNotFound;
        case EMFILE:
        case ENFILE:
            return Errc::kTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
            return Errc::kAccessDenied;
        case ENOSPC:
        case EDQUOT:
            return Errc::kDiskFull;
        // POSIX lets a system report a folder that is not empty with either of these two.
        case EEXIST:
        case ENOTEMPTY:
            return Errc::kAlreadyExists;
        case ENAMETOOLONG:
            return Errc::kNameTooLong;
        default:
            return Errc::kIoDevice;
    }
}

}  // namespace

const std::error_category& ErrorCategory() {
    // Error categories compare by address, so every code must refer to this one object for
    // equality to work.
    static const Category category;
    return category;
}

std::error_code ErrorFromErrno(int errnoValue) {
    // A default error code counts as no error, which is what Result::ok() tests.
    if (errnoValue == 0) {
        return {};
    }
    return make_error_code(ErrcFromErrno(errnoValue));
}

}  // namespace quendal::platform
