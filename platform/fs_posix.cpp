// POSIX implementation of the platform layer (Linux: openat and friends, renameat2,
// O_TMPFILE, leases, copy_file_range, sync_file_range, syncfs, extended attributes).
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dos_attrib.h"
#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/mask.h"

namespace quendal::platform {
namespace {

constexpr mode_t kAllWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

std::error_code LastError() {
    return ErrorFromErrno(errno);
}

// The outcome of a system call returning 0 or -1, as an error value.
std::error_code Checked(long rc) {
    return rc == 0 ? std::error_code() : LastError();
}

// Takes the exclusive lock of the open file `fd` without waiting: kLocked while another
// holds it (the lock of a journal's writer, and of whoever removes or undoes its run).
std::error_code LockNow(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return {};
    }
    return errno == EWOULDBLOCK ? make_error_code(Errc::kLocked) : LastError();
}

std::string_view BaseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    // memrchr: the run asks this of every name it reads a word of, and rfind goes a byte
    // at a time.
    const void* slash = path.empty() ? nullptr : memrchr(path.data(), '/', path.size());
    return slash == nullptr
               ? path
               : path.substr(
                     static_cast<std::size_t>(static_cast<const char*>(slash) - path.data()) + 1);
}

// A name to hand to the *at calls: never empty, never a path.
// Held in the object itself up to NAME_MAX bytes, the longest name an entry can have: the
// run hands every file's name to several calls, and a copy on the heap for each showed in
// its profile.
class AtName {
  public:
    explicit AtName(std::string_view name) {
        if (name.empty()) {
            name = ".";
        }
        if (name.size() < sizeof m_held) {
            std::memcpy(m_held, name.data(), name.size());
            m_held[name.size()] = '\0';
            m_text = m_held;
        } else {
            m_long.assign(name);
            m_text = m_long.c_str();
        }
    }
    AtName(const AtName&) = delete;
    AtName& operator=(const AtName&) = delete;

    [[nodiscard]] const char* c_str() const { return m_text; }

  private:
    char m_held[NAME_MAX + 1];
    std::string m_long;
    const char* m_text;
};

// The path through which the extended attributes of an entry are reached relative to an
// open folder: the folder's own /proc entry, then the name.
std::string ProcPath(int dirFd, std::string_view name) {
    std::string path = "/proc/self/fd/" + std::to_string(dirFd) + "/";
    path.append(name);
    return path;
}

// The extended attribute read relative to an open folder (Linux 6.13: getxattrat; writes go
// through an entry handle, EntryHandle), by number where the C library does not name it. Every
// architecture but alpha numbers system calls added since Linux 5.1 alike.
#if defined(__alpha__)
constexpr long kXattrAtBase = -1;  // numbered otherwise there: never called
#else
constexpr long kXattrAtBase = 463;
#endif
constexpr long kGetXattrAt = kXattrAtBase + 1;
struct XattrArgs {  // struct xattr_args of <linux/xattr.h>
    std::uint64_t value;
    std::uint32_t size;
    std::uint32_t flags;
};
// Cleared once the kernel says it has no such calls; then the /proc path serves.
std::atomic<bool> xattrAtCalls{kXattrAtBase > 0};

// The result of `atCall` (a *xattrat call: -1 and errno on failure) while the kernel has
// such calls, else of `procCall`, the same call through the folder's /proc path. A kernel
// without them says ENOSYS; a system call filter that does not know them may say EPERM,
// which the /proc path then tells from a real refusal.
template <typename AtCall, typename ProcCall>
long XattrCall(AtCall atCall, ProcCall procCall) {
    if (!xattrAtCalls.load(std::memory_order_relaxed)) {
        return procCall();
    }
    const long result = atCall();
    if (result >= 0 || (errno != ENOSYS && errno != EPERM)) {
        return result;
    }
    const int atError = errno;
    const long fallback = procCall();
    if (atError == ENOSYS || fallback >= 0) {
        xattrAtCalls.store(false, std::memory_order_relaxed);
    }
    return fallback;
}

}  // namespace

void UseProcPathsForStoredWords(bool procPaths) {
    xattrAtCalls.store(!procPaths && kXattrAtBase > 0, std::memory_order_relaxed);
}

namespace {

int AtFlags(bool followLink) {
    return followLink ? 0 : AT_SYMLINK_NOFOLLOW;
}

// The stored word's bytes of the entry `name` of the open folder `dirFd` (getxattr's
// rules); the link is followed only when `followLink`.
ssize_t GetStoredAt(int dirFd, std::string_view name, bool followLink, char* buffer,
                    std::size_t size) {
    const AtName at(name);
    return XattrCall(
        [&] {
            XattrArgs args{reinterpret_cast<std::uintptr_t>(buffer),
                           static_cast<std::uint32_t>(size), 0};
            return syscall(kGetXattrAt, dirFd, at.c_str(), AtFlags(followLink), kDosAttributeName,
                           &args, sizeof args);
        },
        [&]() -> long {
            const std::string path = ProcPath(dirFd, name);
            return followLink ? getxattr(path.c_str(), kDosAttributeName, buffer, size)
                              : lgetxattr(path.c_str(), kDosAttributeName, buffer, size);
        });
}

EntryStatus StatusFromStat(const struct stat& st) {
    EntryStatus status;
    status.device = static_cast<std::uint64_t>(st.st_dev);
    status.inode = static_cast<std::uint64_t>(st.st_ino);
    status.size = static_cast<std::int64_t>(st.st_size);
    status.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                        static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    status.mode = static_cast<std::uint32_t>(st.st_mode);
    status.owner = static_cast<std::uint32_t>(st.st_uid);
    status.group = static_cast<std::uint32_t>(st.st_gid);
    status.names = static_cast<std::uint64_t>(st.st_nlink);
    status.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 +
                       static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    return status;
}

// Reads the whole value of the stored word through `get` (getxattr and its kin, called as
// get(buffer, size)); its length, or -1 with errno set.
template <typename Get>
ssize_t ReadWholeStoredWord(Get get, std::string& bytes) {
    // A word is a few bytes: read on the stack, so that the string holds only what came.
    char first[256];
    ssize_t length = get(first, sizeof first);
    if (length >= 0) {
        bytes.assign(first, static_cast<std::size_t>(length));
        return length;
    }
    for (int attempt = 1; attempt < 4 && errno == ERANGE; ++attempt) {
        const ssize_t size = get(nullptr, 0);  // it grew since: ask its size, then again
        if (size < 0) {
            break;
        }
        bytes.resize(static_cast<std::size_t>(size) + 1);
        length = get(bytes.data(), bytes.size());
        if (length >= 0) {
            bytes.resize(static_cast<std::size_t>(length));
            return length;
        }
    }
    const int error = errno;
    bytes.clear();
    errno = error;
    return -1;
}

// The stored word's bytes of the entry `name` of the open folder `dirFd`: the link is
// followed only when `followLink`, so a name swapped for a link is never.
ssize_t ReadStoredBytesAt(int dirFd, std::string_view name, bool followLink, std::string& bytes) {
    return ReadWholeStoredWord(
        [&](char* buffer, std::size_t size) {
            return GetStoredAt(dirFd, name, followLink, buffer, size);
        },
        bytes);
}

ssize_t ReadStoredBytesOf(int fd, std::string& bytes) {
    return ReadWholeStoredWord(
        [&](char* buffer, std::size_t size) {
            return fgetxattr(fd, kDosAttributeName, buffer, size);
        },
        bytes);
}

// The raw state of an entry of `mode` whose stored word read gave `length` (-1, errno set:
// none, none storable, or an error) and `bytes`.
Result<RawAttributes> RawAttributesRead(std::uint32_t mode, ssize_t length, std::string bytes) {
    RawAttributes raw;
    raw.mode = mode & 07777;
    if (length >= 0) {
        raw.hasStored = true;
        raw.stored = std::move(bytes);
    } else if (errno == ENOTSUP) {
        raw.storable = false;
    } else if (errno != ENODATA) {
        return LastError();
    }
    return raw;
}

// The bits of kStoredAttributes that the stored bytes hold, or nullopt when they do not
// read (no form of dos_attrib.h, or an attribute field that holds nothing).
std::optional<std::uint16_t> StoredBits(std::string_view bytes) {
    const std::optional<DosAttrib> word = ParseDosAttrib(bytes);
    if (!word || !word->attributesValid) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(word->attributes & kStoredAttributes);
}

// The outcome of reading the stored word: present; absent (or not readable as a word);
// not supported by the file system; or the file could not be examined at all.
enum class Stored { kPresent, kAbsent, kUnsupported, kNoFile };

// Interprets a read that returned `length` (errno set when negative).
Stored InterpretStoredRead(const std::string& bytes, ssize_t length, std::uint16_t& word) {
    if (length < 0 && errno == ENOTSUP) {
        return Stored::kUnsupported;
    }
    if (length < 0 && errno != ENODATA && errno != ERANGE) {
        return Stored::kNoFile;
    }
    const std::optional<std::uint16_t> bits =
        length >= 0 ? StoredBits(bytes) : std::optional<std::uint16_t>();
    if (!bits) {
        return Stored::kAbsent;
    }
    word = *bits;
    return Stored::kPresent;
}

std::optional<std::uint16_t> StoredWordAt(int dirFd, std::string_view name, bool followLink) {
    std::string bytes;
    const ssize_t length = ReadStoredBytesAt(dirFd, name, followLink, bytes);
    return length >= 0 ? StoredBits(bytes) : std::nullopt;
}

// What a write does to the stored word: nothing, write these bytes, or refuse the write:
// a word of an unknown form, or bits to store where the file system keeps no words.
struct StoredWordWrite {
    bool unknown = false;
    bool unstorable = false;
    std::optional<std::string> bytes;
};

// The bits a word stored anew holds: those of `wanted`, but hidden only where the user
// gives it. A name that begins with '.' reads as hidden, and storing that would keep the
// file hidden once a rename takes the dot away.
std::uint16_t BitsStoredAnew(std::uint16_t current, std::uint16_t wanted, bool nameHidden) {
    auto bits = static_cast<std::uint16_t>(wanted & kStoredAttributes);
    if (nameHidden && (current & kAttrHidden) != 0) {
        bits = static_cast<std::uint16_t>(bits & ~kAttrHidden);
    }
    return bits;
}

// The rule of Folder::WriteAttributes for the stored word, given the bytes found (nullopt:
// none), whether the file system keeps extended attributes and whether the name itself
// reads as hidden.
StoredWordWrite PlanStoredWordWrite(std::optional<std::string_view> stored, bool storable,
                                    std::uint16_t current, std::uint16_t wanted, bool nameHidden) {
    const auto changed = static_cast<std::uint16_t>(current ^ wanted);
    if (!storable) {
        // Read-only lives in the permission bits alone there; the other bits cannot be kept.
        const bool wordBitsChange = (changed & kStoredAttributes & ~kAttrReadOnly) != 0;
        return {false, wordBitsChange, std::nullopt};
    }
    if (!stored) {
        return {false, false, DosAttribText(BitsStoredAnew(current, wanted, nameHidden))};
    }
    const std::optional<DosAttrib> word = ParseDosAttrib(*stored);
    if (!word) {
        return {true, false, std::nullopt};
    }
    if (!word->attributesValid) {  // as if there were none: every bit is stored
        return {false, false,
                RewriteDosAttrib(*stored, (word->attributes & ~kStoredAttributes) |
                                              BitsStoredAnew(current, wanted, nameHidden))};
    }
    const std::uint32_t bits = changed & kStoredAttributes;
    const std::uint32_t field = (word->attributes & ~bits) | (wanted & bits);
    if (field == word->attributes) {
        return {};
    }
    return {false, false, RewriteDosAttrib(*stored, field)};
}

// The permission bits `mode` gets when a write gives it `wanted`'s read-only bit: set
// removes every write bit, clear adds the owner's.
std::uint32_t ModeWithReadOnly(std::uint32_t mode, std::uint16_t wanted) {
    return (wanted & kAttrReadOnly) != 0 ? (mode & ~kAllWriteBits) : (mode | S_IWUSR);
}

// The number of fchmodat2 (Linux 6.6), where the C library does not name it yet.
#if defined(__alpha__)
constexpr long kFchmodat2 = -1;  // numbered otherwise there: never called
#else
constexpr long kFchmodat2 = 452;
#endif
std::atomic<bool> fchmodat2Call{kFchmodat2 > 0};

// An entry opened for its attribute state alone (O_PATH): its mode and stored word are
// read and written on this very file, whatever its name holds meanwhile, and a link is
// never gone through unless the caller follows it on purpose.
class EntryHandle {
  public:
    EntryHandle() = default;
    ~EntryHandle() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    EntryHandle(const EntryHandle&) = delete;
    EntryHandle& operator=(const EntryHandle&) = delete;

    // Opens the entry `name` of the folder `dirFd`, its link followed only when
    // `followLink`: kNotAFile for a link, kReplacedSinceListed when `expectedInode` (0:
    // any) is not the file the name holds now.
    [[nodiscard]] std::error_code Open(int dirFd, std::string_view name, bool followLink,
                                       std::uint64_t expectedInode) {
        const int flags = O_PATH | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
        m_fd = openat(dirFd, AtName(name).c_str(), flags);
        if (m_fd < 0) {
            return LastError();
        }
        if (fstat(m_fd, &m_stat) != 0) {
            return LastError();
        }
        if (S_ISLNK(m_stat.st_mode)) {
            return make_error_code(Errc::kNotAFile);
        }
        if (expectedInode != 0 && static_cast<std::uint64_t>(m_stat.st_ino) != expectedInode) {
            return make_error_code(Errc::kReplacedSinceListed);
        }
        return {};
    }

    [[nodiscard]] const struct stat& Stat() const { return m_stat; }

    // The stored word's bytes: their length, or -1 with errno set (ENODATA: none). Through
    // the descriptor's /proc entry, which leads to this very file: the *xattrat calls refuse
    // an O_PATH descriptor with an empty path.
    [[nodiscard]] ssize_t ReadStored(std::string& bytes) const {
        const std::string path = ProcPath();
        return ReadWholeStoredWord(
            [&](char* buffer, std::size_t size) {
                return getxattr(path.c_str(), kDosAttributeName, buffer, size);
            },
            bytes);
    }

    // Writes the stored word `value`, or removes it (nullopt); 0, or -1 with errno set.
    [[nodiscard]] long WriteStored(const std::optional<std::string>& value) const {
        const std::string path = ProcPath();
        if (!value) {
            return removexattr(path.c_str(), kDosAttributeName);
        }
        return setxattr(path.c_str(), kDosAttributeName, value->data(), value->size(), 0);
    }

    // True when the file's permission bits are `mode` now.
    [[nodiscard]] bool ModeIs(std::uint32_t mode) const {
        struct stat now;
        return fstat(m_fd, &now) == 0 && (now.st_mode & 07777) == (mode & 07777);
    }

    // Gives the file the permission bits `mode`; 0, or -1 with errno set.
    [[nodiscard]] long ChangeMode(std::uint32_t mode) const {
        if (fchmodat2Call.load(std::memory_order_relaxed)) {
            const long result = syscall(kFchmodat2, m_fd, "", mode & 07777, AT_EMPTY_PATH);
            if (result == 0 || (errno != ENOSYS && errno != EPERM)) {
                return result;
            }
            if (errno == ENOSYS) {
                fchmodat2Call.store(false, std::memory_order_relaxed);
            }
        }
        // The descriptor's /proc entry leads to this very file, never through a link.
        return chmod(ProcPath().c_str(), static_cast<mode_t>(mode & 07777));
    }

  private:
    [[nodiscard]] std::string ProcPath() const { return "/proc/self/fd/" + std::to_string(m_fd); }

    int m_fd = -1;
    struct stat m_stat {};
};

// The raw state `entry` has, its stored word read as `length` gave it (-1, errno set).
RawAttributes RawAttributesOf(const EntryHandle& entry, ssize_t length, std::string bytes) {
    RawAttributes raw;
    raw.mode = entry.Stat().st_mode & 07777;
    raw.hasStored = length >= 0;
    raw.stored = std::move(bytes);
    raw.storable = !(length < 0 && errno == ENOTSUP);
    return raw;
}

// Opens `entry` as EntryHandle::Open does and reads the raw state it has now into `state`.
std::error_code OpenWithState(int dirFd, std::string_view name, bool followLink,
                              std::uint64_t expectedInode, EntryHandle& entry,
                              RawAttributes& state) {
    if (const std::error_code error = entry.Open(dirFd, name, followLink, expectedInode)) {
        return error;
    }
    std::string bytes;
    const ssize_t length = entry.ReadStored(bytes);
    if (length < 0 && errno != ENODATA && errno != ENOTSUP) {
        return LastError();
    }
    state = RawAttributesOf(entry, length, std::move(bytes));
    return {};
}

// True when the write from `from` to `to` takes the file's last write permission bit: the
// stored word must go first then, while the file still lets it be written.
bool TakesWritePermission(const RawAttributes& from, const RawAttributes& to) {
    return (from.mode & kAllWriteBits) != 0 && (to.mode & kAllWriteBits) == 0;
}

// Writes the state `to` over `from`, which `entry` has now: only what differs, the half
// that needs write permission first (the word before a mode that takes the last write
// bit, else the mode first). When the second half fails, the first is put back: nothing
// is left half made.
std::error_code WriteBothHalves(const EntryHandle& entry, const RawAttributes& from,
                                const RawAttributes& to) {
    const bool modeChanges = from.mode != to.mode;
    const bool wordChanges = from.hasStored != to.hasStored || from.stored != to.stored;
    // The mode is looked at once more right before it is changed: a change of another
    // program's since the state was read (a moment ago, but the word may have been read in
    // between) wins. Only the instant between two system calls is left to chance.
    const auto writeMode = [&](const RawAttributes& state) {
        const RawAttributes& before = &state == &to ? from : to;
        if (!entry.ModeIs(before.mode)) {
            return make_error_code(Errc::kChangedSinceRead);
        }
        return Checked(entry.ChangeMode(state.mode));
    };
    const auto writeWord = [&](const RawAttributes& state) {
        return Checked(
            entry.WriteStored(state.hasStored ? std::optional(state.stored) : std::nullopt));
    };
    if (!modeChanges || !wordChanges) {
        return modeChanges ? writeMode(to) : wordChanges ? writeWord(to) : std::error_code();
    }
    const bool wordFirst = TakesWritePermission(from, to);
    if (const std::error_code error = wordFirst ? writeWord(to) : writeMode(to)) {
        return error;
    }
    std::error_code second = InjectedFault(FaultPoint::kAttributeSecondHalf);
    if (!second) {
        second = wordFirst ? writeMode(to) : writeWord(to);
    }
    if (second) {
        IgnoreFailure(wordFirst ? writeWord(from) : writeMode(from));  // the first error tells
    }
    return second;
}

// True when the stored word of the open file `fd` says read-only.
bool StoredReadOnly(int fd) {
    std::string bytes;
    if (ReadStoredBytesOf(fd, bytes) < 0) {
        return false;
    }
    const std::optional<std::uint16_t> bits = StoredBits(bytes);
    return bits && (*bits & kAttrReadOnly) != 0;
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
        word |= *stored & kStoredAttributes;
    } else if (S_ISREG(st.st_mode)) {
        word |= kAttrArchive;
    }
    return word;
}

// What a directory entry is, links followed; nullopt for anything that is neither a
// regular file nor a real folder.
enum class EntryKind { kFile, kLinkToFile, kFolder };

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
        return EntryKind::kLinkToFile;
    }
    if (S_ISREG(st.st_mode)) {
        return EntryKind::kFile;
    }
    if (S_ISDIR(st.st_mode)) {
        return EntryKind::kFolder;
    }
    return std::nullopt;
}

// Lease breaks arrive as SIGIO, whose default action ends the process; the program asks
// for them with F_GETLEASE instead.
void IgnoreLeaseSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current = {};
        if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            signal(SIGIO, SIG_IGN);
        }
    });
}

}  // namespace

std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {"", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool IsHiddenName(std::string_view path) {
    const std::string_view name = BaseName(path);
    return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

// ---- Folder ----

Folder::~Folder() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

Folder::Folder(int fd) : m_fd(fd) {
    static std::atomic<std::uint64_t> serials{0};
    m_serial = ++serials;
    struct stat st;
    if (fstat(fd, &st) == 0) {
        m_device = static_cast<std::uint64_t>(st.st_dev);
        m_inode = static_cast<std::uint64_t>(st.st_ino);
    }
}

Folder::Folder(Folder&& other) noexcept
    : m_fd(other.m_fd), m_device(other.m_device), m_inode(other.m_inode), m_serial(other.m_serial) {
    other.m_fd = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = other.m_fd;
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_serial = other.m_serial;
        other.m_fd = -1;
    }
    return *this;
}

Result<Folder> Folder::Open(const std::string& path) {
    const int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return LastError();
    }
    return Folder(fd);
}

Result<Folder> Folder::OpenSubfolder(std::string_view name) const {
    const int fd =
        openat(m_fd, AtName(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link where a folder was listed reads as "no such folder".
        return errno == ELOOP ? make_error_code(Errc::kPathNotFound) : LastError();
    }
    return Folder(fd);
}

Result<Folder> Folder::Duplicate() const {
    const int fd = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return LastError();
    }
    return Folder(fd);
}

namespace {

// Adds the entry of `kind` to `found` unless it carries a special bit (hidden, system)
// that `filter` lacks; those bits are looked at only then.
void AddListed(int dirFd, const dirent& entry, EntryKind kind, std::uint16_t filter,
               std::vector<DirEntry>& found) {
    const std::string_view name = entry.d_name;
    std::uint16_t attributes = kind == EntryKind::kFolder ? kAttrDirectory : 0;
    if ((filter & (kAttrHidden | kAttrSystem)) != (kAttrHidden | kAttrSystem)) {
        if (IsHiddenName(name)) {
            attributes |= kAttrHidden;
        }
        if (const auto stored = StoredWordAt(dirFd, name, true)) {
            attributes |= *stored & (kAttrHidden | kAttrSystem);
        }
        if ((attributes & (kAttrHidden | kAttrSystem)) & ~filter) {
            return;
        }
    }
    found.push_back({std::string(name), attributes, kind == EntryKind::kLinkToFile,
                     static_cast<std::uint64_t>(entry.d_ino)});
}

// The entries of a folder, read with readdir on a descriptor of its own (readdir moves the
// position), closed however the listing ends, an exception included.
class EntryStream {
  public:
    EntryStream() = default;
    ~EntryStream() {
        if (m_dir != nullptr) {
            closedir(m_dir);
        }
    }
    EntryStream(const EntryStream&) = delete;
    EntryStream& operator=(const EntryStream&) = delete;

    // Opens the stream of the folder `folderFd`.
    std::error_code Open(int folderFd) {
        const int fd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return LastError();
        }
        m_dir = fdopendir(fd);
        if (m_dir == nullptr) {
            const std::error_code error = LastError();
            close(fd);
            return error;
        }
        return {};
    }

    // The next entry, or null at the end and when the folder cannot be read further:
    // Failure() then tells why. readdir answers both with null, and tells an error only
    // by errno, which whatever ran since the last entry may have set.
    const dirent* Next() {
        if (const std::error_code injected = InjectedFault(FaultPoint::kListRead)) {
            m_failure = injected;
            return nullptr;
        }
        errno = 0;
        const dirent* entry = readdir(m_dir);
        if (entry == nullptr && errno != 0) {
            m_failure = LastError();
        }
        return entry;
    }

    [[nodiscard]] std::error_code Failure() const { return m_failure; }

  private:
    DIR* m_dir = nullptr;
    std::error_code m_failure;
};

}  // namespace

Result<std::vector<DirEntry>> Folder::List(std::string_view mask, std::uint16_t filter,
                                           bool foldersOnly) const {
    EntryStream stream;
    if (const std::error_code error = stream.Open(m_fd)) {
        return error;
    }
    const bool wantFolders = (filter & kAttrDirectory) != 0;
    const MaskMatcher matcher(mask);
    std::vector<DirEntry> found;
    while (const dirent* entry = stream.Next()) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !matcher.Matches(name)) {
            continue;
        }
        const std::optional<EntryKind> kind = KindOf(m_fd, *entry);
        if (!kind || (*kind == EntryKind::kFolder && !wantFolders) ||
            (*kind != EntryKind::kFolder && foldersOnly)) {
            continue;
        }
        AddListed(m_fd, *entry, *kind, filter, found);
    }
    if (stream.Failure()) {
        return stream.Failure();  // a part of a folder is no listing of it
    }
    SortByName(found, [](const DirEntry& entry) -> std::string_view { return entry.name; });
    return found;
}

Result<SplitListing> Folder::ListSplit(std::string_view fileMask, std::uint16_t fileFilter,
                                       std::string_view folderMask,
                                       std::uint16_t folderFilter) const {
    EntryStream stream;
    if (const std::error_code error = stream.Open(m_fd)) {
        return error;
    }
    const MaskMatcher fileMatcher(fileMask);
    const MaskMatcher folderMatcher(folderMask);
    SplitListing found;
    while (const dirent* entry = stream.Next()) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const bool file = fileMatcher.Matches(name);
        const bool folder = folderMatcher.Matches(name);
        // A name only a folder could take: what is known to be no real folder is not
        // looked at (a link never is one).
        if (!file && (!folder || entry->d_type == DT_REG || entry->d_type == DT_LNK)) {
            continue;
        }
        const std::optional<EntryKind> kind = KindOf(m_fd, *entry);
        if (!kind) {
            continue;
        }
        if (*kind == EntryKind::kFolder) {
            if (folder) {
                AddListed(m_fd, *entry, *kind, folderFilter, found.folders);
            }
        } else if (file) {
            AddListed(m_fd, *entry, *kind, fileFilter, found.files);
        }
    }
    if (stream.Failure()) {
        return stream.Failure();
    }
    const auto nameOf = [](const DirEntry& entry) -> std::string_view { return entry.name; };
    SortByName(found.files, nameOf);
    SortByName(found.folders, nameOf);
    return found;
}

std::error_code Folder::ForEachName(const std::function<void(std::string_view name)>& each) const {
    EntryStream stream;
    if (const std::error_code error = stream.Open(m_fd)) {
        return error;
    }
    while (const dirent* entry = stream.Next()) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            each(name);
        }
    }
    return stream.Failure();
}

std::uint64_t Folder::Device() const {
    return m_device;
}

bool Folder::IsRoot() const {
    struct stat here;
    struct stat root;
    return fstat(m_fd, &here) == 0 && stat("/", &root) == 0 && here.st_dev == root.st_dev &&
           here.st_ino == root.st_ino;
}

bool Folder::HasEntry(std::string_view name) const {
    struct stat st;
    return fstatat(m_fd, AtName(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<std::uint16_t> Folder::ReadAttributes(std::string_view name, bool followLink) const {
    std::optional<RawAttributes> raw;
    return ReadAttributesAndRaw(name, followLink, true, raw);
}

Result<std::uint16_t> Folder::ReadAttributesExceptReadOnly(std::string_view name,
                                                           bool followLink) const {
    std::optional<RawAttributes> raw;
    return ReadAttributesAndRaw(name, followLink, false, raw);
}

Result<std::uint16_t> Folder::ReadAttributesAndRaw(std::string_view name, bool followLink,
                                                   bool readOnlyMatters,
                                                   std::optional<RawAttributes>& raw) const {
    raw.reset();
    struct stat st {};
    if (readOnlyMatters) {
        if (fstatat(m_fd, AtName(name).c_str(), &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
            return LastError();
        }
        if (S_ISLNK(st.st_mode)) {
            return make_error_code(Errc::kNotAFile);
        }
    }
    std::string bytes;
    const ssize_t length = ReadStoredBytesAt(m_fd, name, followLink, bytes);
    const int readError = errno;
    const bool absent = length < 0 && (readError == ENODATA || readError == ENOTSUP);
    std::uint16_t stored = 0;
    const Stored kind = InterpretStoredRead(bytes, length, stored);
    if (length >= 0 || absent) {
        raw.emplace();
        raw->mode = readOnlyMatters ? (st.st_mode & 07777) : 0;
        raw->modeKnown = readOnlyMatters;
        raw->hasStored = length >= 0;
        raw->stored = bytes;
        raw->storable = !(length < 0 && readError == ENOTSUP);
    }
    if (readOnlyMatters) {
        return WordFromStat(st, name,
                            kind == Stored::kPresent ? std::optional(stored) : std::nullopt);
    }
    const auto word = static_cast<std::uint16_t>(IsHiddenName(name) ? kAttrHidden : 0);
    switch (kind) {
        case Stored::kPresent:
            return static_cast<std::uint16_t>(word | (stored & kStoredAttributes));
        case Stored::kAbsent:
            return static_cast<std::uint16_t>(word | kAttrArchive);
        case Stored::kUnsupported:
            if (HasEntry(name)) {
                return static_cast<std::uint16_t>(word | kAttrArchive);
            }
            raw.reset();
            return make_error_code(Errc::kFileNotFound);
        case Stored::kNoFile:
            break;
    }
    raw.reset();
    return ErrorFromErrno(readError);
}

std::error_code Folder::WriteAttributes(std::string_view name, bool followLink,
                                        std::uint16_t current, std::uint16_t wanted,
                                        std::uint64_t expectedInode) const {
    QUENDAL_FAULT_POINT(kAttributeWrite);
    EntryHandle entry;
    RawAttributes from;
    if (const std::error_code error =
            OpenWithState(m_fd, name, followLink, expectedInode, entry, from)) {
        return error;
    }
    const bool modeMatters = PlanAttributeWrite(current, wanted).permissions;
    // Another program's change since the caller read the word wins: read-only counts only
    // where this write changes it (a read may have left the mode unexamined).
    const auto compared = static_cast<std::uint16_t>((kStoredAttributes & ~kAttrReadOnly) |
                                                     (modeMatters ? kAttrReadOnly : 0));
    const std::uint16_t now =
        WordFromStat(entry.Stat(), name, from.hasStored ? StoredBits(from.stored) : std::nullopt);
    if ((now & compared) != (current & compared)) {
        return make_error_code(Errc::kChangedSinceRead);
    }
    const StoredWordWrite stored = PlanStoredWordWrite(
        from.hasStored ? std::optional<std::string_view>(from.stored) : std::nullopt, from.storable,
        current, wanted, IsHiddenName(name));
    if (stored.unknown) {
        return make_error_code(Errc::kStoredWordUnknown);
    }
    if (stored.unstorable) {
        return make_error_code(Errc::kWordNotStorable);
    }
    RawAttributes to = from;
    if (modeMatters) {
        to.mode = ModeWithReadOnly(from.mode, wanted) & 07777;
    }
    if (stored.bytes) {
        to.hasStored = true;
        to.stored = *stored.bytes;
    }
    return WriteBothHalves(entry, from, to);
}

std::error_code Folder::RenameNoReplace(std::string_view from, std::string_view to,
                                        std::uint64_t expectedInode) const {
    QUENDAL_FAULT_POINT(kRename);
    const AtName source(from);
    const AtName target(to);
    if (expectedInode != 0) {
        struct stat st;
        if (fstatat(m_fd, source.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return LastError();
        }
        if (static_cast<std::uint64_t>(st.st_ino) != expectedInode) {
            return make_error_code(Errc::kReplacedSinceListed);
        }
    }
    if (renameat2(m_fd, source.c_str(), m_fd, target.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return LastError();
    }
    // The file system refuses the flag: a hard link fails on an existing name, so it is
    // the checked form of the same rename.
    if (linkat(m_fd, source.c_str(), m_fd, target.c_str(), 0) != 0) {
        return LastError();
    }
    if (unlinkat(m_fd, source.c_str(), 0) != 0) {
        const std::error_code error = LastError();
        IgnoreFailure(Checked(unlinkat(m_fd, target.c_str(), 0)));  // the first error is the one
        return error;
    }
    return {};
}

std::error_code Folder::SyncFileSystem() const {
    QUENDAL_FAULT_POINT(kSync);
    return syncfs(m_fd) == 0 ? std::error_code() : LastError();
}

// ---- Path-based calls ----

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::error_code SetCurrentDirectory(const std::string& path) {
    return chdir(path.c_str()) == 0 ? std::error_code() : LastError();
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

std::string AbsolutePath(const std::string& path, const std::string& base) {
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    const std::string from = base.empty() ? CurrentDirectory() : base;
    if (path.empty()) {
        return from;
    }
    return from.empty() || from.back() == '/' ? from + path : from + "/" + path;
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

Result<std::uint16_t> ReadAttributes(const std::string& path) {
    const auto [folderPath, name] = SplitPath(path);
    Result<Folder> folder = Folder::Open(folderPath);
    if (!folder) {
        return folder.error();
    }
    return folder->ReadAttributes(name, true);
}

std::error_code WriteAttributes(const std::string& path, std::uint16_t current,
                                std::uint16_t wanted) {
    const auto [folderPath, name] = SplitPath(path);
    Result<Folder> folder = Folder::Open(folderPath);
    if (!folder) {
        return folder.error();
    }
    return folder->WriteAttributes(name, true, current, wanted);
}

std::error_code RenameNoReplace(const std::string& from, const std::string& to) {
    const auto [fromFolder, fromName] = SplitPath(from);
    const auto [toFolder, toName] = SplitPath(to);
    if (fromFolder != toFolder) {
        return make_error_code(Errc::kPathNotFound);  // a rename never moves a file
    }
    Result<Folder> folder = Folder::Open(fromFolder);
    if (!folder) {
        return folder.error();
    }
    return folder->RenameNoReplace(fromName, toName);
}

bool EntryExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// ---- File ----

File::~File() {
    if (m_fd >= 0) {
        ReleaseLease();
        close(m_fd);
    }
}

File::File(File&& other) noexcept : m_fd(other.m_fd), m_leased(other.m_leased) {
    other.m_fd = -1;
    other.m_leased = false;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ReleaseLease();
            close(m_fd);
        }
        m_fd = other.m_fd;
        m_leased = other.m_leased;
        other.m_fd = -1;
        other.m_leased = false;
    }
    return *this;
}

Result<File> File::OpenEntry(const Folder& folder, std::string_view name, bool followLink,
                             Access access) {
    int flags = (access == Access::kReadWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
    if (!followLink) {
        flags |= O_NOFOLLOW;
    }
    const int fd = openat(folder.m_fd, AtName(name).c_str(), flags);
    if (fd < 0) {
        // ELOOP: a link where a file was listed; ENXIO: a socket or a FIFO without a
        // writer; EISDIR: a folder.
        if (errno == ELOOP || errno == ENXIO || errno == EISDIR) {
            return make_error_code(Errc::kNotAFile);
        }
        return LastError();
    }
    File file(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return LastError();
    }
    if (!S_ISREG(st.st_mode)) {
        return make_error_code(Errc::kNotAFile);
    }
    // Reads and writes block as usual on a regular file; the flag only kept open() safe.
    if (fcntl(fd, F_SETFL, 0) != 0) {
        return LastError();
    }
    // Checked on the open file: the superuser's open succeeds where the bit forbids it.
    if (access == Access::kReadWrite && (st.st_mode & kAllWriteBits) == 0) {
        return make_error_code(Errc::kAccessDenied);
    }
    if (access == Access::kReadWrite && StoredReadOnly(fd)) {
        return make_error_code(Errc::kAccessDenied);
    }
    return file;
}

Result<File> File::OpenForReading(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return LastError();
    }
    return File(fd);
}

Result<File> File::CreateUnnamed(const Folder& folder) {
    QUENDAL_FAULT_POINT(kCreate);
    const int fd = openat(folder.m_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return make_error_code(Errc::kNotSupported);
        }
        return LastError();
    }
    return File(fd);
}

Result<File> File::CreateNew(const Folder& folder, std::string_view name) {
    QUENDAL_FAULT_POINT(kCreate);
    const int fd = openat(folder.m_fd, AtName(name).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return LastError();
    }
    return File(fd);
}

Result<std::int64_t> File::Size() const {
    struct stat st;
    if (fstat(m_fd, &st) != 0) {
        return LastError();
    }
    return static_cast<std::int64_t>(st.st_size);
}

bool File::IsEntry(const Folder& folder, std::string_view name) const {
    struct stat mine;
    struct stat there;
    return fstat(m_fd, &mine) == 0 &&
           fstatat(folder.m_fd, AtName(name).c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

namespace {

// The path the system gives for the open descriptor `fd` (readlink of its /proc entry).
Result<std::string> DescriptorPath(int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = readlink(self.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return LastError();
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

Result<Folder> File::OwnFolder(std::string& name) const {
    const Result<std::string> path = DescriptorPath(m_fd);
    if (!path) {
        return path.error();
    }
    auto [folderPath, ownName] = SplitPath(*path);
    Result<Folder> folder = Folder::Open(folderPath);
    if (!folder) {
        return folder.error();
    }
    if (!IsEntry(*folder, ownName)) {
        return make_error_code(Errc::kFileNotFound);  // moved meanwhile
    }
    name = std::move(ownName);
    return folder;
}

namespace {

// True when the folder `fd` is `start` or lies below it: its chain of parents, followed
// by handle, meets `start`.
bool LiesBelow(int fd, const struct stat& start) {
    int current = dup(fd);
    for (int depth = 0; current >= 0 && depth < 4096; ++depth) {
        struct stat st;
        if (fstat(current, &st) != 0) {
            break;
        }
        if (st.st_dev == start.st_dev && st.st_ino == start.st_ino) {
            close(current);
            return true;
        }
        const int parent = openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat up;
        const bool atTop = parent >= 0 && fstat(parent, &up) == 0 && up.st_dev == st.st_dev &&
                           up.st_ino == st.st_ino;
        close(current);
        current = parent;
        if (atTop) {
            break;  // the root: its parent is itself
        }
    }
    if (current >= 0) {
        close(current);
    }
    return false;
}

}  // namespace

Result<LinkTarget> ResolveLinkBeneath(const Folder& start, const std::string& relativePath,
                                      const Folder& folder, std::string_view name) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd =
        syscall(SYS_openat2, start.Descriptor(), relativePath.c_str(), &how, sizeof how);
    if (fd < 0) {
        switch (errno) {
            case EXDEV:
            case ELOOP:  // a magic link, or a chain too long to follow
                return make_error_code(Errc::kOutsideTree);
            case ENOSYS:
            case E2BIG:
                return make_error_code(Errc::kNotSupported);
            default:
                return LastError();
        }
    }
    const int target = static_cast<int>(fd);
    struct stat resolved;
    struct stat now;
    struct stat top;
    const bool examined = fstat(target, &resolved) == 0;
    const bool same = examined &&
                      fstatat(folder.Descriptor(), AtName(name).c_str(), &now, 0) == 0 &&
                      now.st_dev == resolved.st_dev && now.st_ino == resolved.st_ino;
    const Result<std::string> path = DescriptorPath(target);
    close(target);
    if (!examined || !same) {
        return make_error_code(Errc::kFileNotFound);
    }
    if (!S_ISREG(resolved.st_mode)) {
        return make_error_code(Errc::kNotAFile);
    }
    if (!path) {
        return path.error();
    }
    auto [folderPath, ownName] = SplitPath(*path);
    Result<Folder> own = Folder::Open(folderPath);
    if (!own) {
        return own.error();
    }
    struct stat there;
    if (fstatat(own->Descriptor(), AtName(ownName).c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        there.st_dev != resolved.st_dev || there.st_ino != resolved.st_ino) {
        return make_error_code(Errc::kFileNotFound);  // moved meanwhile
    }
    if (fstat(start.Descriptor(), &top) != 0 || !LiesBelow(own->Descriptor(), top)) {
        return make_error_code(Errc::kOutsideTree);
    }
    LinkTarget result;
    result.folder = std::move(*own);
    result.folderPath = std::move(folderPath);
    result.name = std::move(ownName);
    result.status = StatusFromStat(resolved);
    return result;
}

Result<std::int64_t> File::ReadAt(void* buffer, std::size_t size, std::int64_t offset) const {
    for (;;) {
        const ssize_t got = pread(m_fd, buffer, size, offset);
        if (got >= 0) {
            return static_cast<std::int64_t>(got);
        }
        if (errno != EINTR) {
            return LastError();
        }
    }
}

std::error_code File::WriteAll(std::string_view data) {
    QUENDAL_FAULT_POINT(kWrite);
    while (!data.empty()) {
        const ssize_t put = write(m_fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LastError();
        }
        if (put == 0) {
            return make_error_code(Errc::kDiskFull);
        }
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

std::error_code File::CopyFrom(const File& source, std::int64_t offset, std::int64_t length) {
    QUENDAL_FAULT_POINT(kWrite);
    loff_t from = offset;
    while (length > 0) {
        const ssize_t copied =
            copy_file_range(source.m_fd, &from, m_fd, nullptr, static_cast<std::size_t>(length), 0);
        if (copied > 0) {
            length -= copied;
            continue;
        }
        if (copied == 0) {
            return make_error_code(Errc::kIoDevice);  // the source ended early
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return LastError();
        }
        // No in-kernel copy here: copy through a buffer.
        std::vector<char> buffer(std::size_t{1} << 20);
        while (length > 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::int64_t>(length, buffer.size()));
            const Result<std::int64_t> got = source.ReadAt(buffer.data(), want, from);
            if (!got) {
                return got.error();
            }
            if (*got == 0) {
                return make_error_code(Errc::kIoDevice);
            }
            if (const std::error_code error =
                    WriteAll({buffer.data(), static_cast<std::size_t>(*got)})) {
                return error;
            }
            from += *got;
            length -= *got;
        }
    }
    return {};
}

std::error_code File::CopyMetadataFrom(const File& source) {
    struct stat st;
    struct stat mine;
    if (fstat(source.m_fd, &st) != 0 || fstat(m_fd, &mine) != 0) {
        return LastError();
    }
    // Owner first: changing it clears the set-id bits that fchmod then restores. A new
    // file is ours already, and in our group or the folder's: only what differs is asked.
    const bool ownerKept = (mine.st_uid == st.st_uid && mine.st_gid == st.st_gid) ||
                           fchown(m_fd, st.st_uid, st.st_gid) == 0;
    const std::error_code result =
        ownerKept ? std::error_code() : make_error_code(Errc::kOwnerNotKept);
    // The rest is best effort (see the header), so the results are not looked at.
    IgnoreFailure(Checked(fchmod(m_fd, st.st_mode & 07777)));
    const ssize_t listSize = flistxattr(source.m_fd, nullptr, 0);
    if (listSize <= 0) {
        return result;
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
            IgnoreFailure(
                Checked(fsetxattr(m_fd, name, value.data(), static_cast<std::size_t>(read), 0)));
        }
    }
    return result;
}

namespace {

// Sets the modification time of the file or folder `fd`, leaving its access time.
std::error_code SetModifiedTimeOf(int fd, std::int64_t modifiedNs) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    // Floored: a time before 1970 has a negative second and nanoseconds from 0 up, as the
    // status gives it (tv_nsec must never be negative).
    constexpr std::int64_t kSecond = 1000000000;
    const std::int64_t remainder = ((modifiedNs % kSecond) + kSecond) % kSecond;
    times[1].tv_sec = static_cast<time_t>((modifiedNs - remainder) / kSecond);
    times[1].tv_nsec = static_cast<long>(remainder);
    return futimens(fd, times) == 0 ? std::error_code() : LastError();
}

}  // namespace

std::error_code File::SetModifiedTime(std::int64_t modifiedNs) {
    return SetModifiedTimeOf(m_fd, modifiedNs);
}

std::error_code Folder::SetModifiedTime(std::int64_t modifiedNs) const {
    return SetModifiedTimeOf(m_fd, modifiedNs);
}

Result<std::uint16_t> File::StoredAttributes() const {
    std::string bytes;
    const ssize_t length = ReadStoredBytesOf(m_fd, bytes);
    std::uint16_t word = 0;
    switch (InterpretStoredRead(bytes, length, word)) {
        case Stored::kPresent:
            return word;
        case Stored::kAbsent:
            return make_error_code(Errc::kFileNotFound);
        case Stored::kUnsupported:
            return make_error_code(Errc::kNotSupported);
        case Stored::kNoFile:
            break;
    }
    return LastError();
}

Result<RawAttributes> File::ReadRawAttributes() const {
    struct stat st;
    if (fstat(m_fd, &st) != 0) {
        return LastError();
    }
    std::string bytes;
    const ssize_t length = ReadStoredBytesOf(m_fd, bytes);
    return RawAttributesRead(st.st_mode, length, std::move(bytes));
}

std::error_code File::StoreAttributes(std::uint16_t word) {
    QUENDAL_FAULT_POINT(kAttributeWrite);
    std::string bytes;
    const ssize_t length = ReadStoredBytesOf(m_fd, bytes);
    if (length < 0 && errno != ENODATA) {
        return LastError();
    }
    std::optional<std::string> value;
    if (length < 0) {
        value = DosAttribText(word & kStoredAttributes);
    } else if (const std::optional<DosAttrib> found = ParseDosAttrib(bytes)) {
        value = RewriteDosAttrib(bytes, (found->attributes & ~std::uint32_t{kStoredAttributes}) |
                                            (word & kStoredAttributes));
    }
    if (!value) {
        return make_error_code(Errc::kStoredWordUnknown);
    }
    return Checked(fsetxattr(m_fd, kDosAttributeName, value->data(), value->size(), 0));
}

std::error_code File::TryLock() {
    return LockNow(m_fd);
}

std::error_code File::TakeWriteLease() {
    QUENDAL_FAULT_POINT(kLease);
    IgnoreLeaseSignal();
    if (fcntl(m_fd, F_SETLEASE, F_WRLCK) == 0) {
        m_leased = true;
        return {};
    }
    // EAGAIN: another descriptor of the file is open somewhere.
    if (errno == EAGAIN || errno == EBUSY) {
        return make_error_code(Errc::kAccessDenied);
    }
    return make_error_code(Errc::kNotSupported);  // EINVAL, EACCES (not ours), ENOLCK
}

bool File::LeaseBroken() const {
    return m_leased && fcntl(m_fd, F_GETLEASE) != F_WRLCK;
}

void File::ReleaseLease() {
    if (m_leased) {
        IgnoreFailure(Checked(fcntl(m_fd, F_SETLEASE, F_UNLCK)));  // closing ends it anyway
        m_leased = false;
    }
}

void File::StartWriteback() {
    // A hint: when the file system cannot, the later flush of the whole file system still
    // writes the data.
    IgnoreFailure(Checked(sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE)));
}

std::error_code File::SyncData() {
    QUENDAL_FAULT_POINT(kSync);
    return fdatasync(m_fd) == 0 ? std::error_code() : LastError();
}

std::error_code File::LinkAs(const Folder& folder, std::string_view name) const {
    QUENDAL_FAULT_POINT(kLink);
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    const AtName target(name);
    if (linkat(AT_FDCWD, self.c_str(), folder.m_fd, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return {};
    }
    if (errno != ENOENT) {
        return LastError();
    }
    // No /proc: the descriptor itself (needs CAP_DAC_READ_SEARCH).
    if (linkat(m_fd, "", folder.m_fd, target.c_str(), AT_EMPTY_PATH) == 0) {
        return {};
    }
    return LastError();
}

std::error_code File::Close() {
    ReleaseLease();
    const int fd = m_fd;
    m_fd = -1;
    return close(fd) == 0 ? std::error_code() : LastError();
}

std::error_code ReplaceEntry(const Folder& folder, std::string_view from, std::string_view to) {
    QUENDAL_FAULT_POINT(kRename);
    const int fd = folder.Descriptor();
    return renameat(fd, AtName(from).c_str(), fd, AtName(to).c_str()) == 0 ? std::error_code()
                                                                           : LastError();
}

std::error_code DeleteEntry(const Folder& folder, std::string_view name) {
    QUENDAL_FAULT_POINT(kDelete);
    return unlinkat(folder.Descriptor(), AtName(name).c_str(), 0) == 0 ? std::error_code()
                                                                       : LastError();
}

}  // namespace quendal::platform

// ---- What the journal and undo need ----

namespace quendal::platform {

Result<EntryStatus> Folder::Status(std::string_view name, bool followLink) const {
    struct stat st;
    if (fstatat(m_fd, AtName(name).c_str(), &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        return LastError();
    }
    return StatusFromStat(st);
}

Result<EntryStatus> Folder::OwnStatus() const {
    struct stat st;
    if (fstat(m_fd, &st) != 0) {
        return LastError();
    }
    return StatusFromStat(st);
}

Result<RawAttributes> Folder::ReadRawAttributes(std::string_view name, bool followLink) const {
    const Result<EntryStatus> status = Status(name, followLink);
    if (!status) {
        return status.error();
    }
    std::string bytes;
    const ssize_t length = ReadStoredBytesAt(m_fd, name, followLink, bytes);
    return RawAttributesRead(status->mode, length, std::move(bytes));
}

std::error_code Folder::WriteRawAttributes(std::string_view name, bool followLink,
                                           const RawAttributes& from, const RawAttributes& to,
                                           std::uint64_t expectedInode) const {
    QUENDAL_FAULT_POINT(kAttributeWrite);
    EntryHandle entry;
    RawAttributes now;
    if (const std::error_code error =
            OpenWithState(m_fd, name, followLink, expectedInode, entry, now)) {
        return error;
    }
    // A state read before (ahead, for speed) is never written over a newer one.
    const bool modeAsRead = !from.modeKnown || now.mode == from.mode;
    if (!modeAsRead || now.hasStored != from.hasStored || now.stored != from.stored) {
        return make_error_code(Errc::kChangedSinceRead);
    }
    RawAttributes target = to;
    if (!from.modeKnown || !to.modeKnown) {
        target.mode = now.mode;  // the mode is left as it is
    }
    return WriteBothHalves(entry, now, target);
}

bool StoppedBetweenModeAndWord(const RawAttributes& now, const RawAttributes& from,
                               const RawAttributes& to) {
    if (!to.modeKnown) {
        return false;
    }
    // Either half may come first (WriteBothHalves: the word first where the write takes
    // the last write bit); both orders are recognised, for journals of either.
    RawAttributes modeMade = from;
    modeMade.mode = to.mode;
    RawAttributes wordMade = to;
    wordMade.mode = from.mode;
    const auto halfway = [&](const RawAttributes& state) {
        return now == state && !(state == from) && !(state == to);
    };
    return halfway(modeMade) || halfway(wordMade);
}

RawAttributes RawAttributesAfterWrite(const RawAttributes& before, std::uint16_t current,
                                      std::uint16_t wanted, std::string_view name) {
    const StoredWordWrite stored = PlanStoredWordWrite(
        before.hasStored ? std::optional<std::string_view>(before.stored) : std::nullopt,
        before.storable, current, wanted, IsHiddenName(name));
    if (stored.unknown || stored.unstorable) {
        return before;  // the write is refused whole
    }
    RawAttributes after = before;
    if (PlanAttributeWrite(current, wanted).permissions) {
        after.mode = ModeWithReadOnly(before.mode, wanted) & 07777;
    }
    if (stored.bytes) {
        after.hasStored = true;
        after.stored = *stored.bytes;
    }
    return after;
}

std::uint16_t WordOfRawAttributes(const RawAttributes& raw, std::string_view name) {
    const std::optional<std::uint16_t> stored =
        raw.hasStored ? StoredBits(raw.stored) : std::optional<std::uint16_t>();
    if (raw.modeKnown) {
        struct stat st {};
        st.st_mode = S_IFREG | raw.mode;
        return WordFromStat(st, name, stored);
    }
    const auto word = static_cast<std::uint16_t>(IsHiddenName(name) ? kAttrHidden : 0);
    return static_cast<std::uint16_t>(stored ? word | (*stored & kStoredAttributes)
                                             : word | kAttrArchive);
}

StoredWordState StoredWordOf(const RawAttributes& raw) {
    if (!raw.hasStored) {
        return {};
    }
    if (!ParseDosAttrib(raw.stored)) {
        return {StoredWord::kUnknown, 0};
    }
    const std::optional<std::uint16_t> bits = StoredBits(raw.stored);
    if (!bits) {
        return {};
    }
    return {StoredWord::kReadable, *bits};
}

Result<Folder> Folder::MakeSubfolder(std::string_view name, std::uint32_t mode) const {
    if (mkdirat(m_fd, AtName(name).c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        return LastError();
    }
    return OpenSubfolder(name);
}

std::error_code Folder::RemoveSubfolder(std::string_view name) const {
    return Checked(unlinkat(m_fd, AtName(name).c_str(), AT_REMOVEDIR));
}

std::string Folder::Path() const {
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    std::vector<char> buffer(4096);
    const ssize_t length = readlink(self.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::error_code MakeFolders(const std::string& path) {
    if (path.empty()) {
        return make_error_code(Errc::kPathNotFound);
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? std::error_code() : make_error_code(Errc::kPathNotFound);
    }
    const auto [parent, name] = SplitPath(path);
    if (!parent.empty() && parent != path) {
        if (const std::error_code error = MakeFolders(parent)) {
            return error;
        }
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return LastError();
    }
    return {};
}

std::string FileSystemTop(const std::string& path) {
    struct stat st;
    if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0) {
        return {};
    }
    std::string top = path;
    while (top.size() > 1 && top.back() == '/') {
        top.pop_back();
    }
    while (top != "/") {
        const std::string parent = SplitPath(top).first;
        struct stat above;
        if (stat(parent.c_str(), &above) != 0 || above.st_dev != st.st_dev) {
            break;
        }
        top = parent;
    }
    return top;
}

bool CanCreateIn(const std::string& path) {
    return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::uint32_t UserId() {
    return static_cast<std::uint32_t>(getuid());
}

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

std::uint32_t ProcessId() {
    return static_cast<std::uint32_t>(getpid());
}

std::size_t OpenFilesAllowed() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return SIZE_MAX;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

void AllowMostOpenFiles() noexcept {
    // Enough for every folder and rewrite a run holds at once, and no more: a child that
    // closes every descriptor up to the limit (as some process launchers do) stays quick.
    constexpr rlim_t kEnough = 8192;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kEnough ||
        limit.rlim_cur == limit.rlim_max) {
        return;
    }
    limit.rlim_cur = std::min(limit.rlim_max, kEnough);
    (void)setrlimit(RLIMIT_NOFILE, &limit);
}

Result<EntryStatus> File::Status() const {
    struct stat st;
    if (fstat(m_fd, &st) != 0) {
        return LastError();
    }
    return StatusFromStat(st);
}

Result<File> File::OpenForAppend(const Folder& folder, std::string_view name) {
    const int fd = openat(folder.m_fd, AtName(name).c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return LastError();
    }
    return File(fd);
}

std::error_code MoveEntryOver(const Folder& fromFolder, std::string_view from,
                              const Folder& toFolder, std::string_view to) {
    QUENDAL_FAULT_POINT(kRename);
    return Checked(renameat(fromFolder.Descriptor(), AtName(from).c_str(), toFolder.Descriptor(),
                            AtName(to).c_str()));
}

}  // namespace quendal::platform

// ---- AppendMap ----

namespace quendal::platform {
namespace {

constexpr std::size_t kMapStep = std::size_t{1} << 20;

std::size_t RoundUpToStep(std::size_t length) {
    return (length / kMapStep + 1) * kMapStep;
}

}  // namespace

AppendMap::~AppendMap() {
    if (m_fd >= 0) {
        IgnoreFailure(Close());  // the caller that cares closes it itself
    }
}

AppendMap::AppendMap(AppendMap&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_map(std::exchange(other.m_map, nullptr)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_length(std::exchange(other.m_length, 0)),
      m_released(std::exchange(other.m_released, 0)) {}

AppendMap& AppendMap::operator=(AppendMap&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            IgnoreFailure(Close());
        }
        m_fd = std::exchange(other.m_fd, -1);
        m_map = std::exchange(other.m_map, nullptr);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_length = std::exchange(other.m_length, 0);
        m_released = std::exchange(other.m_released, 0);
    }
    return *this;
}

Result<AppendMap> AppendMap::Open(const Folder& folder, std::string_view name) {
    const int fd = openat(folder.Descriptor(), AtName(name).c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return LastError();
    }
    // One writer at a time, before anything is read or reserved: the holder's mapping
    // must never be cut under it.
    if (const std::error_code locked = LockNow(fd)) {
        IgnoreFailure(Checked(close(fd)));
        return locked;
    }
    // The object is built only once the file is mapped: a failure before that leaves the
    // file as it was (Close would cut it to what this object appended, which is nothing).
    struct stat st;
    std::error_code error = Checked(fstat(fd, &st));
    const auto size = error ? std::size_t{0} : static_cast<std::size_t>(st.st_size);
    char* map = nullptr;
    std::size_t capacity = 0;
    if (!error) {
        error = Reserve(fd, size, map, capacity);
    }
    if (error) {
        IgnoreFailure(Checked(close(fd)));  // the first error is the one
        return error;
    }
    AppendMap log;
    log.m_fd = fd;
    log.m_map = map;
    log.m_capacity = capacity;
    log.m_length = size;
    while (log.m_length > 0 && log.m_map[log.m_length - 1] == 0) {
        --log.m_length;
    }
    // A last line without its end is what a power cut left of a line whose page reached the
    // disk only in part: cleared, so that the next line does not run on from it.
    const std::size_t lineEnd = log.m_length;
    while (log.m_length > 0 && log.m_map[log.m_length - 1] != '\n') {
        --log.m_length;
    }
    std::memset(log.m_map + log.m_length, 0, lineEnd - log.m_length);
    return log;
}

std::error_code AppendMap::Reserve(int fd, std::size_t length, char*& map, std::size_t& capacity) {
    QUENDAL_FAULT_POINT(kJournalAppend);
    if (map != nullptr && length <= capacity) {
        return {};
    }
    const std::size_t wanted = RoundUpToStep(length);
    if (const int rc = posix_fallocate(fd, 0, static_cast<off_t>(wanted)); rc != 0) {
        return ErrorFromErrno(rc);
    }
    void* grown = map == nullptr ? mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                                 : mremap(map, capacity, wanted, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) {
        return LastError();
    }
    map = static_cast<char*>(grown);
    capacity = wanted;
    return {};
}

std::error_code AppendMap::Append(std::string_view data) {
    if (const std::error_code error = Reserve(m_fd, m_length + data.size(), m_map, m_capacity)) {
        return error;
    }
    std::memcpy(m_map + m_length, data.data(), data.size());
    m_length += data.size();
    return {};
}

bool IsLocked(const Folder& folder, std::string_view name) {
    const int fd = openat(folder.Descriptor(), AtName(name).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);  // drops the shared lock just taken, if it was
    return locked;
}

std::error_code AppendMap::Sync() {
    QUENDAL_FAULT_POINT(kJournalSync);
    if (const std::error_code error = Checked(fdatasync(m_fd))) {
        return error;
    }
    // The whole pages written and made durable leave the process (they stay in the system's
    // cache, clean): a journal of a million records would otherwise count its 70 MB in the
    // run's memory. Appends never touch them again.
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t durable = m_length / page * page;
    if (durable > m_released &&
        madvise(m_map + m_released, durable - m_released, MADV_DONTNEED) == 0) {
        m_released = durable;
    }
    return {};
}

std::error_code AppendMap::Close() {
    std::error_code error;
    if (m_map != nullptr && munmap(m_map, m_capacity) != 0) {
        error = LastError();
    }
    m_map = nullptr;
    if (ftruncate(m_fd, static_cast<off_t>(m_length)) != 0 && !error) {
        error = LastError();
    }
    if (close(m_fd) != 0 && !error) {
        error = LastError();
    }
    m_fd = -1;
    return error;
}

}  // namespace quendal::platform
