// The one error value of Quendal: a std::error_code in the program's own category, whose
// values are the Windows system error codes the run's messages are worded by. Every
// failing platform call returns one; files/ and run/ pass it up unchanged.
#pragma once

#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace quendal::platform {

// The conditions the program tells apart, numbered as Windows numbers them.
enum class Errc : int {
    kFileNotFound = 2,
    kPathNotFound = 3,  // also "Invalid filename"
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kLocked = 33,        // another process holds the file's lock
    kNotSupported = 50,  // the file system cannot do it (no O_TMPFILE, no leases)
    kDiskFull = 101,
    kAlreadyExists = 183,
    kNameTooLong = 206,
    kStoredWordUnknown = 276,     // a stored attribute word in a form the program does not read
    kWordNotStorable = 282,       // bits to store where the file system keeps no attribute words
    kChangedMeanwhile = 1006,     // a file changed by another program while the run rewrote it
    kChangedSinceRead = 1010,     // an attribute state another program changed since it was read
    kReplacedSinceListed = 1011,  // another file took the entry's name since it was listed
    kNotOurs = 1012,              // a file of the program's own that another user owns or may write
    kOwnerNotKept = 1307,         // a rewrite cannot give the new file the original's owner
    kOutsideTree = 1921,          // a link whose target lies outside the start folder's tree
    kNotAFile = 1920,             // a FIFO, socket, device or folder where a file was listed
    kIoDevice = 1117,             // anything else
};

}  // namespace quendal::platform

template <>
struct std::is_error_code_enum<quendal::platform::Errc> : std::true_type {};

namespace quendal::platform {

// The category of Errc. message() is the text the user reads: 2 "File not found", 3
// "Invalid filename", 4 "Too many open files", 5 "File access denied", 100 "Read beyond end
// of file", 101 "Disk full", 106 "Invalid numeric input", 276 "The stored attribute word
// (user.DOSATTRIB) is in an unknown form; left as it is", 282 "The file system cannot store
// the attribute word (user.DOSATTRIB)", 1010 "Changed since it was read; left as it is",
// 1011 "Replaced since it was listed; left as it is", 1012 "Belongs to another user or may
// be written by others; not trusted", anything else "I/O error <code>".
[[nodiscard]] const std::error_category& ErrorCategory();

[[nodiscard]] inline std::error_code make_error_code(Errc errc) {
    return {static_cast<int>(errc), ErrorCategory()};
}

// The program's error for an errno value: ENOENT 2, ENOTDIR 3, EMFILE/ENFILE 4,
// EACCES/EPERM/EROFS 5, ENOSPC/EDQUOT 101, EEXIST/ENOTEMPTY 183, ENAMETOOLONG 206,
// anything else 1117. Zero gives no error.
[[nodiscard]] std::error_code ErrorFromErrno(int errnoValue);

// Marks a failure that the program deliberately goes on after; each caller says why.
inline void IgnoreFailure(std::error_code /*error*/) {}

// A value or the error that prevented it.
template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : m_value(std::move(value)) {}           // NOLINT: implicit by design
    Result(std::error_code error) : m_error(error) {}        // NOLINT
    Result(Errc error) : m_error(make_error_code(error)) {}  // NOLINT

    [[nodiscard]] bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] std::error_code error() const { return m_error; }
    [[nodiscard]] T& operator*() { return m_value; }
    [[nodiscard]] const T& operator*() const { return m_value; }
    [[nodiscard]] T value_or(T fallback) const { return ok() ? m_value : fallback; }
    [[nodiscard]] T* operator->() { return &m_value; }
    [[nodiscard]] const T* operator->() const { return &m_value; }

    // A result equals a value it holds, or the error it failed with.
    friend bool operator==(const Result& result, const T& value) {
        return result.ok() && result.m_value == value;
    }
    friend bool operator==(const Result& result, Errc error) {
        return result.m_error == make_error_code(error);
    }

  private:
    T m_value{};
    std::error_code m_error;
};

}  // namespace quendal::platform
