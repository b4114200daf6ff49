#include "platform/errors.h"

#include <cerrno>

namespace quendal::platform {

int ErrorFromErrno(int errnoValue) {
    switch (errnoValue) {
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
            return kErrorAccessDenied;
        case ENOSPC:
        case EDQUOT:
            return kErrorDiskFull;
        case EEXIST:
        case ENOTEMPTY:
            return kErrorAlreadyExists;
        case ENAMETOOLONG:
            return kErrorNameTooLong;
        default:
            return kErrorIoDevice;
    }
}

}  // namespace quendal::platform
