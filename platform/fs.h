// The file-system calls Quendal relies on, with the semantics of the Windows file API
// that the program's behaviour is defined by. One implementation per OS (fs_posix.cpp).
//
// Every failing call reports a Windows system error code (see errors.h), never errno, so
// the messages the user reads are the same on every OS. Paths are byte strings; "" as a
// folder means the current directory. Nothing here throws except std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendal::platform {

// Bits of the 16-bit attribute word.
inline constexpr std::uint16_t kAttrReadOnly = 0x01;
inline constexpr std::uint16_t kAttrHidden = 0x02;
inline constexpr std::uint16_t kAttrSystem = 0x04;
inline constexpr std::uint16_t kAttrVolumeLabel = 0x08;
inline constexpr std::uint16_t kAttrDirectory = 0x10;
inline constexpr std::uint16_t kAttrArchive = 0x20;

// Name of the extended attribute that stores hidden, system and archive, in the legacy
// text form ("0x22", no NUL) that Samba and Wine read and write.
inline constexpr const char* kDosAttributeName = "user.DOSATTRIB";

// True when the name part of `path` begins with '.' and is neither "." nor "..": such a
// file is hidden whatever its stored word says.  IsHiddenName("/d/.profile") == true
[[nodiscard]] bool IsHiddenName(std::string_view path);

// The attribute word of `path` (symbolic links are followed): read-only when no write
// permission bit is set; hidden when the name begins with '.' or the stored word says so;
// system and archive from the stored word, and archive also for a regular file that has no
// stored word; directory for a folder. nullopt when the file cannot be examined.
[[nodiscard]] std::optional<std::uint16_t> ReadAttributes(const std::string& path);

// The attribute word of the regular file `path` without examining its read-only bit (it
// reads as clear) and without a stat: one extended-attribute read, for edits that leave
// read-only alone. nullopt when the file cannot be examined.
[[nodiscard]] std::optional<std::uint16_t> ReadFileAttributesExceptReadOnly(
    const std::string& path);

// Changes the attribute word of `path` from `current` (as ReadAttributes just returned it)
// to `wanted`, touching only what differs: the permission bits when read-only changes (set
// removes every write bit, clear adds the owner's), the stored word when hidden, system or
// archive change. Nothing is written when the two agree. The directory and volume bits are
// never written. Returns 0 or an error code.
[[nodiscard]] int WriteAttributes(const std::string& path, std::uint16_t current,
                                  std::uint16_t wanted);

// One entry found by SearchDirectory.
struct DirEntry {
    std::string name;
    std::uint16_t attributes = 0;  // kAttrDirectory for folders; see SearchDirectory
};

// Lists the entries of `folder` whose names match `mask` under the Windows wildcard rules
// (mask.h), in the stable order of SortNames, skipping "." and "..". Only regular files and
// folders are seen: FIFOs, sockets, devices, dangling links and links to folders never
// are; a link to a file counts as that file. Like the Windows search, an entry that
// carries one of the special bits hidden, system or directory that `filter` lacks is
// skipped; hidden and system are only examined when the filter lacks them. Entries that
// cannot be examined are skipped; with `foldersOnly`, so are files (before sorting, which
// is the point). Returns 0, or an error code when the folder cannot be read (nothing is
// added then).
[[nodiscard]] int SearchDirectory(const std::string& folder, std::string_view mask,
                                  std::uint16_t filter, std::vector<DirEntry>& out,
                                  bool foldersOnly = false);

// True when `path` names an existing folder (following links).
[[nodiscard]] bool IsDirectory(const std::string& path);

// True when `path` names an entry of any kind, a dangling link included.
[[nodiscard]] bool EntryExists(const std::string& path);

// Renames `from` to `to` without ever replacing an existing entry (EEXIST gives 183). A
// new name that differs only in case is an ordinary rename. Returns 0 or an error code.
[[nodiscard]] int RenameNoReplace(const std::string& from, const std::string& to);

// Moves the process's current directory. Returns 0 or an error code.
int SetCurrentDirectory(const std::string& path);

// The process's current directory, or "" when it cannot be told.
[[nodiscard]] std::string CurrentDirectory();

// `path` made absolute against the current directory, without resolving links or "..".
[[nodiscard]] std::string AbsolutePath(const std::string& path);

// `path` made absolute against `base` instead, without resolving links or "..": an
// absolute path stays as it is, "" gives `base`.
//   AbsolutePathFrom("/data", "x/..") == "/data/x/..";  AbsolutePathFrom("/data", "/y") == "/y"
[[nodiscard]] std::string AbsolutePathFrom(const std::string& base, const std::string& path);

// The one canonical path of the existing entry `path` (realpath): every link, ".", ".." and
// repeated '/' resolved. nullopt when it names nothing or cannot be resolved.
//   RealPath("//") == "/";  RealPath("/tmp/..") == "/"
[[nodiscard]] std::optional<std::string> RealPath(const std::string& path);

// The path of the file `path` finally names, following every symbolic link; `path` itself
// when it is no link. nullopt when it cannot be resolved.
[[nodiscard]] std::optional<std::string> ResolveLinks(const std::string& path);

// Deletes the file `path`; refuses a read-only file with 5 as Windows does.
[[nodiscard]] int DeleteFile(const std::string& path);

// An open file, closed when the object goes. Move-only.
class File {
  public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing file for reading and writing. A file whose read-only attribute is
    // set is refused with 5 (access denied), even for the superuser.
    [[nodiscard]] static File OpenForReadWrite(const std::string& path, int& error);

    // Opens an existing file for reading only.
    [[nodiscard]] static File OpenForReading(const std::string& path, int& error);

    // Creates `path` new and empty for writing; never opens or truncates an existing
    // entry (183 when one is there).
    [[nodiscard]] static File CreateNew(const std::string& path, int& error);

    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }

    // Size in bytes (64-bit), or -1 with `error` set.
    [[nodiscard]] std::int64_t Size(int& error) const;

    // Reads up to `size` bytes at `offset`; returns the count (0 at the end) or -1 with
    // `error` set. Retries interrupted reads.
    [[nodiscard]] std::int64_t ReadAt(void* buffer, std::size_t size, std::int64_t offset,
                                      int& error) const;

    // Appends all of `data` at the end of what was written so far; a short write is an
    // error (101 when the disk is full). Returns 0 or an error code.
    [[nodiscard]] int WriteAll(std::string_view data);

    // Copies `length` bytes of `source` starting at `offset` to the end of this file,
    // in the kernel where it can. Returns 0 or an error code.
    [[nodiscard]] int CopyFrom(const File& source, std::int64_t offset, std::int64_t length);

    // Gives this file the permission bits, owner (where allowed), and extended attributes
    // of `source`; failures are ignored, since the content is what matters.
    void CopyMetadataFrom(const File& source);

    // Reads the stored attribute word, if any.
    [[nodiscard]] std::optional<std::uint16_t> StoredAttributes() const;

    // Stores `word` as the attribute word. Returns 0 or an error code.
    [[nodiscard]] int StoreAttributes(std::uint16_t word);

    // Closes the file, reporting a failure of the close itself (delayed write errors).
    [[nodiscard]] int Close();

  private:
    explicit File(int fd) : m_fd(fd) {}
    // open(2) with close-on-exec; new files start private (0600) until their metadata is set.
    static File Open(const std::string& path, int flags, int& error);
    int m_fd = -1;
    std::int64_t m_written = 0;
};

// Puts `replacement` in the place of `target` in one atomic step (the one rename that
// replaces an existing file). Returns 0 or an error code.
[[nodiscard]] int ReplaceFile(const std::string& replacement, const std::string& target);

}  // namespace quendal::platform
