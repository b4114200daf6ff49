// POSIX implementation of the platform layer (Linux: renameat2, copy_file_range, xattrs).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/fs.h"
#include "platform/mask.h"

namespace quendal::platform {
namespace {

constexpr std::uint16_t kStoredBits = kAttrHidden | kAttrSystem | kAttrArchive;
constexpr mode_t kAllWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

int LastError() {
    return ErrorFromErrno(errno);
}

std::string_view BaseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Parses the legacy text form "0x<hex>" (Samba's binary form begins with it too).
std::optional<std::uint16_t> ParseStoredWord(const char* value, ssize_t length) {
    if (length < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) {
        return std::nullopt;
    }
    unsigned word = 0;
    bool any = false;
    for (ssize_t i = 2; i < length && i < 10; ++i) {
        const char c = value[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        word = word * 16 + static_cast<unsigned>(digit);
        any = true;
    }
    if (!any) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(word & 0xFFFF);
}

// The outcome of reading the stored word: present; absent (or not readable as a word);
// not supported by the file system; or the file could not be examined at all.
enum class Stored { kPresent, kAbsent, kUnsupported, kNoFile };

Stored ReadStoredWord(const std::string& path, std::uint16_t& word) {
    char value[64];
    const ssize_t length = getxattr(path.c_str(), kDosAttributeName, value, sizeof value);
    if (length < 0 && errno == ENOTSUP) {
        return Stored::kUnsupported;
    }
    if (length < 0 && errno != ENODATA && errno != ERANGE) {
        return Stored::kNoFile;
    }
    const std::optional<std::uint16_t> parsed =
        length > 0 ? ParseStoredWord(value, length) : std::nullopt;
    if (!parsed) {
        return Stored::kAbsent;
    }
    word = *parsed;
    return Stored::kPresent;
}

std::optional<std::uint16_t> ReadStoredWord(const std::string& path) {
    std::uint16_t word = 0;
    return ReadStoredWord(path, word) == Stored::kPresent ? std::optional(word) : std::nullopt;
}

std::string FormatStoredWord(std::uint16_t word) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(word));
    return std::string(text, static_cast<std::size_t>(length));
}

std::uint16_t WordFromStat(const struct stat& st, std::string_view name,
                           std::optional<std::uint16_t> stored) {
    std::uint16_t word = 0;
    if (S_ISDIR(st.st_mode)) {
        word |= kAttrDirectory;
    }
    if ((st.st_mode & kAllWriteBits) == 0) {
        word |= kAttrReadOnly;
    }
    if (IsHiddenName(name)) {
        word |= kAttrHidden;
    }
    if (stored) {
        word |= *stored & kStoredBits;
    } else if (S_ISREG(st.st_mode)) {
        word |= kAttrArchive;
    }
    return word;
}

// What a directory entry is, links followed; nullopt for anything that is neither a
// regular file nor a real folder.
enum class EntryKind { kFile, kFolder };

std::optional<EntryKind> KindOf(int dirFd, const dirent& entry) {
    if (entry.d_type == DT_REG) {
        return EntryKind::kFile;
    }
    if (entry.d_type == DT_DIR) {
        return EntryKind::kFolder;
    }
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
        return std::nullopt;
    }
    struct stat st;
    if (fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    if (S_ISLNK(st.st_mode)) {
        // A link to a file counts as the file; a link to a folder is never followed.
        if (fstatat(dirFd, entry.d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) {
            return std::nullopt;
        }
        return EntryKind::kFile;
    }
    if (S_ISREG(st.st_mode)) {
        return EntryKind::kFile;
    }
    if (S_ISDIR(st.st_mode)) {
        return EntryKind::kFolder;
    }
    return std::nullopt;
}

std::string JoinForSystem(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path.append(name);
    return path;
}

}  // namespace

bool IsHiddenName(std::string_view path) {
    const std::string_view name = BaseName(path);
    return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

std::optional<std::uint16_t> ReadAttributes(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return WordFromStat(st, BaseName(path), ReadStoredWord(path));
}

std::optional<std::uint16_t> ReadFileAttributesExceptReadOnly(const std::string& path) {
    std::uint16_t stored = 0;
    std::uint16_t word = IsHiddenName(path) ? kAttrHidden : 0;
    switch (ReadStoredWord(path, stored)) {
        case Stored::kPresent:
            return static_cast<std::uint16_t>(word | (stored & kStoredBits));
        case Stored::kAbsent:
            return static_cast<std::uint16_t>(word | kAttrArchive);
        case Stored::kUnsupported:  // the failed read told nothing of the file itself
            if (EntryExists(path)) {
                return static_cast<std::uint16_t>(word | kAttrArchive);
            }
            break;
        case Stored::kNoFile:
            break;
    }
    return std::nullopt;
}

int WriteAttributes(const std::string& path, std::uint16_t current, std::uint16_t wanted) {
    const std::uint16_t changed = current ^ wanted;
    if (changed & kAttrReadOnly) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            return LastError();
        }
        const mode_t mode =
            (wanted & kAttrReadOnly) ? (st.st_mode & ~kAllWriteBits) : (st.st_mode | S_IWUSR);
        if (chmod(path.c_str(), mode & 07777) != 0) {
            return LastError();
        }
    }
    if (changed & kStoredBits) {
        const std::string value = FormatStoredWord(wanted & kStoredBits);
        if (setxattr(path.c_str(), kDosAttributeName, value.data(), value.size(), 0) != 0) {
            return LastError();
        }
    }
    return 0;
}

int SearchDirectory(const std::string& folder, std::string_view mask, std::uint16_t filter,
                    std::vector<DirEntry>& out, bool foldersOnly) {
    const std::string where = folder.empty() ? std::string(".") : folder;
    DIR* dir = opendir(where.c_str());
    if (dir == nullptr) {
        return LastError();
    }
    const bool wantFolders = (filter & kAttrDirectory) != 0;
    const bool examineSpecialBits =
        (filter & (kAttrHidden | kAttrSystem)) != (kAttrHidden | kAttrSystem);
    const MaskMatcher matcher(mask);
    std::vector<DirEntry> found;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !matcher.Matches(name)) {
            continue;
        }
        const std::optional<EntryKind> kind = KindOf(dirfd(dir), *entry);
        if (!kind || (*kind == EntryKind::kFolder && !wantFolders) ||
            (*kind == EntryKind::kFile && foldersOnly)) {
            continue;
        }
        std::uint16_t attributes = *kind == EntryKind::kFolder ? kAttrDirectory : 0;
        if (examineSpecialBits) {
            if (IsHiddenName(name)) {
                attributes |= kAttrHidden;
            }
            if (const auto stored = ReadStoredWord(JoinForSystem(where, name))) {
                attributes |= *stored & (kAttrHidden | kAttrSystem);
            }
            if ((attributes & (kAttrHidden | kAttrSystem)) & ~filter) {
                continue;
            }
        }
        found.push_back({std::string(name), attributes});
    }
    closedir(dir);
    std::sort(found.begin(), found.end(),
              [](const DirEntry& a, const DirEntry& b) { return NameLess(a.name, b.name); });
    out.insert(out.end(), std::make_move_iterator(found.begin()),
               std::make_move_iterator(found.end()));
    return 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EntryExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return LastError();
    }
    // The file system refuses the flag: a hard link fails on an existing name, so it is
    // the checked form of the same rename.
    if (link(from.c_str(), to.c_str()) != 0) {
        return LastError();
    }
    if (unlink(from.c_str()) != 0) {
        const int error = LastError();
        unlink(to.c_str());
        return error;
    }
    return 0;
}

int SetCurrentDirectory(const std::string& path) {
    return chdir(path.c_str()) == 0 ? 0 : LastError();
}

std::string CurrentDirectory() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    return AbsolutePathFrom(CurrentDirectory(), path);
}

std::string AbsolutePathFrom(const std::string& base, const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    return path.empty() ? base : JoinForSystem(base, path);
}

std::optional<std::string> RealPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::optional<std::string> ResolveLinks(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) {
        return path;
    }
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

int DeleteFile(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & kAllWriteBits) == 0) {
        return kErrorAccessDenied;
    }
    return unlink(path.c_str()) == 0 ? 0 : LastError();
}

File::~File() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

File::File(File&& other) noexcept : m_fd(other.m_fd), m_written(other.m_written) {
    other.m_fd = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = other.m_fd;
        m_written = other.m_written;
        other.m_fd = -1;
    }
    return *this;
}

File File::Open(const std::string& path, int flags, int& error) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    error = fd < 0 ? LastError() : 0;
    return fd < 0 ? File() : File(fd);
}

File File::OpenForReadWrite(const std::string& path, int& error) {
    File file = Open(path, O_RDWR, error);
    if (!file.IsOpen()) {
        return file;
    }
    // Checked on the open file: the superuser's open succeeds where the bit forbids it.
    struct stat st;
    if (fstat(file.m_fd, &st) != 0) {
        error = LastError();
        return File();
    }
    if ((st.st_mode & kAllWriteBits) == 0) {
        error = kErrorAccessDenied;
        return File();
    }
    return file;
}

File File::OpenForReading(const std::string& path, int& error) {
    return Open(path, O_RDONLY, error);
}

File File::CreateNew(const std::string& path, int& error) {
    return Open(path, O_WRONLY | O_CREAT | O_EXCL, error);
}

std::int64_t File::Size(int& error) const {
    struct stat st;
    if (fstat(m_fd, &st) != 0) {
        error = LastError();
        return -1;
    }
    return st.st_size;
}

std::int64_t File::ReadAt(void* buffer, std::size_t size, std::int64_t offset, int& error) const {
    for (;;) {
        const ssize_t got = pread(m_fd, buffer, size, offset);
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            error = LastError();
            return -1;
        }
    }
}

int File::WriteAll(std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = write(m_fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LastError();
        }
        if (put == 0) {
            return kErrorDiskFull;
        }
        data.remove_prefix(static_cast<std::size_t>(put));
        m_written += put;
    }
    return 0;
}

int File::CopyFrom(const File& source, std::int64_t offset, std::int64_t length) {
    loff_t from = offset;
    while (length > 0) {
        const ssize_t copied =
            copy_file_range(source.m_fd, &from, m_fd, nullptr, static_cast<std::size_t>(length), 0);
        if (copied > 0) {
            length -= copied;
            m_written += copied;
            continue;
        }
        if (copied == 0) {
            return kErrorIoDevice;  // the source ended early
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return LastError();
        }
        // No in-kernel copy here: copy through a buffer.
        std::vector<char> buffer(1 << 20);
        while (length > 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::int64_t>(length, buffer.size()));
            int error = 0;
            const std::int64_t got = source.ReadAt(buffer.data(), want, from, error);
            if (got < 0) {
                return error;
            }
            if (got == 0) {
                return kErrorIoDevice;
            }
            if (const int rc = WriteAll({buffer.data(), static_cast<std::size_t>(got)}); rc != 0) {
                return rc;
            }
            from += got;
            length -= got;
        }
    }
    return 0;
}

void File::CopyMetadataFrom(const File& source) {
    struct stat st;
    if (fstat(source.m_fd, &st) != 0) {
        return;
    }
    // Owner first: changing it clears the set-id bits that fchmod then restores.
    if (fchown(m_fd, st.st_uid, st.st_gid) != 0) {
        (void)fchown(m_fd, static_cast<uid_t>(-1), st.st_gid);
    }
    (void)fchmod(m_fd, st.st_mode & 07777);
    const ssize_t listSize = flistxattr(source.m_fd, nullptr, 0);
    if (listSize <= 0) {
        return;
    }
    std::vector<char> names(static_cast<std::size_t>(listSize));
    const ssize_t got = flistxattr(source.m_fd, names.data(), names.size());
    std::vector<char> value;
    for (ssize_t at = 0; at < got;) {
        const char* name = names.data() + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        const ssize_t size = fgetxattr(source.m_fd, name, nullptr, 0);
        if (size < 0) {
            continue;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t read = fgetxattr(source.m_fd, name, value.data(), value.size());
        if (read >= 0) {
            (void)fsetxattr(m_fd, name, value.data(), static_cast<std::size_t>(read), 0);
        }
    }
}

std::optional<std::uint16_t> File::StoredAttributes() const {
    char value[64];
    const ssize_t length = fgetxattr(m_fd, kDosAttributeName, value, sizeof value);
    if (length <= 0) {
        return std::nullopt;
    }
    return ParseStoredWord(value, length);
}

int File::StoreAttributes(std::uint16_t word) {
    const std::string value = FormatStoredWord(word & kStoredBits);
    return fsetxattr(m_fd, kDosAttributeName, value.data(), value.size(), 0) == 0 ? 0 : LastError();
}

int File::Close() {
    const int fd = m_fd;
    m_fd = -1;
    return close(fd) == 0 ? 0 : LastError();
}

int ReplaceFile(const std::string& replacement, const std::string& target) {
    return rename(replacement.c_str(), target.c_str()) == 0 ? 0 : LastError();
}

}  // namespace quendal::platform
