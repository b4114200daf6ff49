// Windows system error codes, the language every failing platform call speaks.
#pragma once

namespace quendal::platform {

inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;  // also "Invalid filename"
inline constexpr int kErrorTooManyOpenFiles = 4;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorDiskFull = 101;
inline constexpr int kErrorAlreadyExists = 183;
inline constexpr int kErrorNameTooLong = 206;
inline constexpr int kErrorIoDevice = 1117;

// The Windows code for an errno value: ENOENT 2, ENOTDIR 3, EMFILE/ENFILE 4,
// EACCES/EPERM/EROFS 5, ENOSPC/EDQUOT 101, EEXIST/ENOTEMPTY 183, ENAMETOOLONG 206,
// anything else 1117.
[[nodiscard]] int ErrorFromErrno(int errnoValue);

}  // namespace quendal::platform
