// The file-system calls Quendal relies on, with the semantics of the Windows file API
// that the program's behaviour is defined by. One implementation per OS (fs_posix.cpp).
//
// The run works through handles: it opens a folder once, lists it, and does every
// operation on that folder's entries relative to the open folder, never following a link
// it did not list as one. Full paths exist only for messages and for the few path-based
// calls kept for the window and for tests.
//
// Every failing call reports an error of errors.h, never errno. Names are byte strings.
// Nothing here throws except std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace quendal::platform {

// Bits of the 16-bit attribute word.
inline constexpr std::uint16_t kAttrReadOnly = 0x01;
inline constexpr std::uint16_t kAttrHidden = 0x02;
inline constexpr std::uint16_t kAttrSystem = 0x04;
inline constexpr std::uint16_t kAttrVolumeLabel = 0x08;
inline constexpr std::uint16_t kAttrDirectory = 0x10;
inline constexpr std::uint16_t kAttrArchive = 0x20;

// The bits the stored word holds for this program. Read-only also lives in the permission
// bits: a file is read-only when either says so, and a write changes both.
inline constexpr std::uint16_t kStoredAttributes =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

// Name of the extended attribute that stores the word, in any form Samba or Wine writes
// (dos_attrib.h); a file without one gets the legacy text form ("0x22", no NUL).
inline constexpr const char* kDosAttributeName = "user.DOSATTRIB";

// The longest name, in bytes, that the file systems the program meets take (NAME_MAX).
inline constexpr std::size_t kMaxNameBytes = 255;

// The folder part of `path` ("" for the current directory, "/" for the root) and its name
// part.  SplitPath("/d/a.txt") == {"/d", "a.txt"};  SplitPath("a") == {"", "a"}
[[nodiscard]] std::pair<std::string, std::string> SplitPath(const std::string& path);

// True when the name part of `path` begins with '.' and is neither "." nor "..": such a
// file is hidden whatever its stored word says.  IsHiddenName("/d/.profile") == true
[[nodiscard]] bool IsHiddenName(std::string_view path);

// What writing the word `wanted` over `current` changes: the permission bits when
// read-only changes, the stored word when any bit it holds changes (only those bits; a
// stored word that holds them already is not written again). The stored word is also
// written, with every bit of `wanted`, when the file has none yet (or one whose attribute
// field holds nothing), even where no bit changes, so that every reader agrees afterwards.
// The real write and the dry run both follow this one rule.
struct AttributeWrite {
    bool permissions = false;
    bool storedWord = false;
};
[[nodiscard]] constexpr AttributeWrite PlanAttributeWrite(std::uint16_t current,
                                                          std::uint16_t wanted) {
    const auto changed = static_cast<std::uint16_t>(current ^ wanted);
    return {(changed & kAttrReadOnly) != 0, (changed & kStoredAttributes) != 0};
}

// The word a file has after that write, given its word `before` without the hidden bit
// that a leading dot gives (which no write can take away), whether it had a stored word
// that reads (`stored`) and whether its name begins with a dot (`nameHidden`): without a
// word, the write stores hidden, system and archive as `wanted` has them, except a hidden
// bit that only the name gave; with one, the bits that change.
[[nodiscard]] constexpr std::uint16_t WordAfterWrite(std::uint16_t before, std::uint16_t current,
                                                     std::uint16_t wanted, bool stored,
                                                     bool nameHidden) {
    constexpr auto kWordOnly = static_cast<std::uint16_t>(kStoredAttributes & ~kAttrReadOnly);
    const auto changed = static_cast<std::uint16_t>((current ^ wanted) & kStoredAttributes);
    auto taken = static_cast<std::uint16_t>(stored ? changed : (changed | kWordOnly));
    if (!stored && nameHidden && (current & kAttrHidden) != 0) {
        taken = static_cast<std::uint16_t>(taken & ~kAttrHidden);
    }
    return static_cast<std::uint16_t>((before & ~taken) | (wanted & taken));
}

// What tells one version of an entry from another: which file it is, its size and its
// last change of contents, and its permission bits (with the file type).
struct EntryStatus {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;  // nanoseconds since the epoch
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;     // user id
    std::uint32_t group = 0;     // group id
    std::int64_t changedNs = 0;  // the inode's last change (ctime), nanoseconds
    std::uint64_t names = 1;     // how many names (hard links) the file has

    // Same file, same size, same time: nothing was written to it since.
    [[nodiscard]] bool SameVersion(const EntryStatus& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modifiedNs == other.modifiedNs;
    }

    // SameVersion, and not even its metadata changed: a write whose author put the
    // modification time back still moves the change time.
    [[nodiscard]] bool Untouched(const EntryStatus& other) const {
        return SameVersion(other) && changedNs == other.changedNs;
    }
};

// The attribute state exactly as it is kept: the permission bits and the stored word's raw
// bytes (or none). Restoring it restores the attribute word bit for bit.
struct RawAttributes {
    std::uint32_t mode = 0;  // permission bits only (07777)
    bool modeKnown = true;   // false: the mode was not read (nor is it restored)
    bool hasStored = false;
    std::string stored;
    // False where the file system keeps no extended attributes (it was asked): read-only
    // then lives in the permission bits alone. Not part of the state itself.
    bool storable = true;

    friend bool operator==(const RawAttributes& a, const RawAttributes& b) {
        return a.mode == b.mode && a.modeKnown == b.modeKnown && a.hasStored == b.hasStored &&
               a.stored == b.stored;
    }
};

// How the stored word of a raw state reads: none (no word, or one whose attribute field
// holds nothing), readable (with the bits of kStoredAttributes it holds), or in a form
// this program does not read, which no write overwrites (Errc::kStoredWordUnknown).
enum class StoredWord { kNone, kReadable, kUnknown };
struct StoredWordState {
    StoredWord kind = StoredWord::kNone;
    std::uint16_t bits = 0;
};
[[nodiscard]] StoredWordState StoredWordOf(const RawAttributes& raw);

// The raw state the entry `name` has after Folder::WriteAttributes from `current` to
// `wanted`, given its state `before`: the same rule as the write, so that no read is
// needed (the stored word in the form it had, or the text form when there was none). A
// write the platform refuses whole (a stored word of an unknown form, bits to store where
// the file system keeps no words) leaves `before`.
[[nodiscard]] RawAttributes RawAttributesAfterWrite(const RawAttributes& before,
                                                    std::uint16_t current, std::uint16_t wanted,
                                                    std::string_view name);

// True when `now` is what an attribute write from `from` to `to` leaves when it is stopped
// between its two halves (a power cut): one of the mode and the stored word is that of
// `to`, the other still that of `from` (Folder::WriteAttributes writes the word first
// where it takes the last write bit, else the mode first); a state that is neither.
[[nodiscard]] bool StoppedBetweenModeAndWord(const RawAttributes& now, const RawAttributes& from,
                                             const RawAttributes& to);

// The attribute word Folder::ReadAttributes gives for a regular file named `name` whose
// raw state is `raw` (with raw.modeKnown false: the word ReadAttributesExceptReadOnly
// gives), worked out without reading: what a state the run foresees will read as.
[[nodiscard]] std::uint16_t WordOfRawAttributes(const RawAttributes& raw, std::string_view name);

// One entry found by Folder::List.
struct DirEntry {
    std::string name;
    std::uint16_t attributes = 0;  // kAttrDirectory for folders; see Folder::List
    bool link = false;             // a symbolic link to a regular file
    std::uint64_t inode = 0;       // as the listing tells it (the entry itself, not followed)
};

// A folder's files and subfolders, each in the order of Folder::List.
struct SplitListing {
    std::vector<DirEntry> files;
    std::vector<DirEntry> folders;
};

// An open folder, closed when the object goes. Move-only.
class Folder {
  public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens the folder `path` names ("" is the current directory), following links as a
    // user's path does. 3 when it is no folder.
    [[nodiscard]] static Result<Folder> Open(const std::string& path);

    // Opens the subfolder `name` of this folder without following a link: a name that is a
    // link (or was swapped for one since it was listed) fails with 3, so a walk never
    // leaves its tree.
    [[nodiscard]] Result<Folder> OpenSubfolder(std::string_view name) const;

    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }

    // A number no other handle opened by this process has had: tells handles apart
    // without keeping a pointer to them. A moved handle keeps its number.
    [[nodiscard]] std::uint64_t Serial() const { return m_serial; }

    // Another handle of the same open folder.
    [[nodiscard]] Result<Folder> Duplicate() const;

    // Lists the entries whose names match `mask` under the Windows wildcard rules
    // (mask.h), in the stable order of SortNames, skipping "." and "..". Only regular
    // files and folders are seen: FIFOs, sockets, devices, dangling links and links to
    // folders never are; a link to a file counts as that file (with `link` set). Like the
    // Windows search, an entry that carries one of the special bits hidden, system or
    // directory that `filter` lacks is skipped; hidden and system are only examined when
    // the filter lacks them. Entries that cannot be examined are skipped; with
    // `foldersOnly`, so are files (before sorting, which is the point). An error when the
    // folder cannot be read to its end: a part of it is never given as the folder.
    [[nodiscard]] Result<std::vector<DirEntry>> List(std::string_view mask, std::uint16_t filter,
                                                     bool foldersOnly = false) const;
    // The files List(fileMask, fileFilter) gives and the folders List(folderMask,
    // folderFilter, true) gives, from one reading of the folder.
    [[nodiscard]] Result<SplitListing> ListSplit(std::string_view fileMask,
                                                 std::uint16_t fileFilter,
                                                 std::string_view folderMask,
                                                 std::uint16_t folderFilter) const;

    // Gives `each` the name of every entry ("." and ".." aside), of any kind, in the order
    // the system keeps them, one at a time: a folder of any size is gone through in little
    // memory. An error when the folder cannot be read (names given before it stand).
    [[nodiscard]] std::error_code ForEachName(
        const std::function<void(std::string_view name)>& each) const;

    // The device that holds the folder, to tell file systems apart, and the folder's inode
    // there: together they tell which folder it is.
    [[nodiscard]] std::uint64_t Device() const;
    [[nodiscard]] std::uint64_t Inode() const { return m_inode; }

    // True when this is the root folder "/", however it was named.
    [[nodiscard]] bool IsRoot() const;

    // True when the entry `name` exists, of any kind (a dangling link included).
    [[nodiscard]] bool HasEntry(std::string_view name) const;

    // The attribute word of the entry `name` (a link is followed when `followLink`, else a
    // link reads as "cannot be examined"): read-only when no write permission bit is set or
    // the stored word says so; hidden when the name begins with '.' or the stored word says
    // so; system and archive from the stored word, and archive also for a regular file that
    // has no stored word (or one that does not read: it counts as absent); directory for a
    // folder.
    [[nodiscard]] Result<std::uint16_t> ReadAttributes(std::string_view name,
                                                       bool followLink) const;

    // The same without examining the permission bits (read-only reads as the stored word
    // alone says) and without a stat: one extended-attribute read, for edits that leave
    // read-only alone.
    [[nodiscard]] Result<std::uint16_t> ReadAttributesExceptReadOnly(std::string_view name,
                                                                     bool followLink) const;

    // Changes the word of `name` from `current` (as read) to `wanted` as
    // PlanAttributeWrite says: set read-only removes every write bit, clear adds the
    // owner's; the stored word gets the bits that change, in the form it was found in,
    // every other bit and field kept (a file without one gets the text form with every bit
    // of `wanted` but a hidden bit that only a leading dot gave); a stored word that holds
    // them already is not written.
    // It acts on what was checked: the entry is opened once (O_PATH, a link followed only
    // with `followLink`, otherwise refused with kNotAFile), must be the file
    // `expectedInode` names (0: any; else kReplacedSinceListed), and its word must still be
    // `current` (read-only compared only where it changes): another program's change since
    // wins (kChangedSinceRead), nothing written. The half that needs write permission goes
    // first (setting read-only: the word, then the mode; otherwise the mode first); when
    // the second half fails, the first is put back. Refused whole before anything is
    // touched: a stored word of an unknown form (kStoredWordUnknown), bits to store where
    // the file system keeps no extended attributes (kWordNotStorable; read-only alone goes
    // to the permission bits there). The directory and volume bits are never written.
    [[nodiscard]] std::error_code WriteAttributes(std::string_view name, bool followLink,
                                                  std::uint16_t current, std::uint16_t wanted,
                                                  std::uint64_t expectedInode = 0) const;

    // Renames the entry `from` to `to` in this folder without ever replacing an existing
    // entry (183). A new name that differs only in case is an ordinary rename. With
    // `expectedInode`, the entry (not followed) must still be that file, checked right
    // before the rename: another file saved in its place meanwhile is left as it is
    // (kReplacedSinceListed).
    [[nodiscard]] std::error_code RenameNoReplace(std::string_view from, std::string_view to,
                                                  std::uint64_t expectedInode = 0) const;

    // The status of the entry `name` (a link followed only when `followLink`).
    [[nodiscard]] Result<EntryStatus> Status(std::string_view name, bool followLink) const;

    // The status of this folder itself (its owner and mode tell who may change it).
    [[nodiscard]] Result<EntryStatus> OwnStatus() const;

    // Sets this folder's modification time (nanoseconds since the epoch, before it too, as
    // EntryStatus gives them); the access time stays. Needs the folder's owner (or the right
    // to act as one).
    [[nodiscard]] std::error_code SetModifiedTime(std::int64_t modifiedNs) const;

    // ReadAttributes (or, without `readOnlyMatters`, ReadAttributesExceptReadOnly), which
    // also gives the raw state the word was read from, in the same system calls: `raw` is
    // set unless the stored word could not be read whole; its mode is known only when
    // `readOnlyMatters`.
    [[nodiscard]] Result<std::uint16_t> ReadAttributesAndRaw(
        std::string_view name, bool followLink, bool readOnlyMatters,
        std::optional<RawAttributes>& raw) const;

    // The raw attribute state of `name`, and its restoration (only what differs is
    // written: the permission bits when both states know them, the stored word, or its
    // removal). The write acts on what was checked, as WriteAttributes does: one handle of
    // the entry, `expectedInode`, and the state there still `from` (its mode compared only
    // when known) or kChangedSinceRead; its halves in the same order, the first put back
    // when the second fails.
    [[nodiscard]] Result<RawAttributes> ReadRawAttributes(std::string_view name,
                                                          bool followLink) const;
    [[nodiscard]] std::error_code WriteRawAttributes(std::string_view name, bool followLink,
                                                     const RawAttributes& from,
                                                     const RawAttributes& to,
                                                     std::uint64_t expectedInode = 0) const;

    // Opens the subfolder `name`, creating it first (with `mode`) when it does not exist.
    // A link there is refused (3), as OpenSubfolder refuses it.
    [[nodiscard]] Result<Folder> MakeSubfolder(std::string_view name, std::uint32_t mode) const;

    // Removes the empty subfolder `name`.
    [[nodiscard]] std::error_code RemoveSubfolder(std::string_view name) const;

    // The path of this open folder as the system names it now, or "" when unknown.
    [[nodiscard]] std::string Path() const;

    // Makes every change of this folder's file system durable (one flush for all of them).
    [[nodiscard]] std::error_code SyncFileSystem() const;

    [[nodiscard]] int Descriptor() const { return m_fd; }

  private:
    explicit Folder(int fd);
    friend class File;
    int m_fd = -1;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    std::uint64_t m_serial = 0;
};

// The file a symbolic link leads to, in its own folder.
struct LinkTarget {
    Folder folder;           // the folder the file lies in
    std::string folderPath;  // its path, as the system names it
    std::string name;        // the file's name there
    EntryStatus status;      // the file itself
};

// Where the link `name` of `folder` leads, found by the kernel from `start` along
// `relativePath` (the link's path below `start`, "dir/sub/link") without ever leaving
// `start`: no absolute target, no ".." above it, no /proc link on the way (openat2 with
// RESOLVE_BENEATH and RESOLVE_NO_MAGICLINKS), however long the chain of links. The answer
// is the very file that `name` of `folder` leads to now, in a folder below `start`.
// Errors: kOutsideTree when the way leaves `start` (an absolute target too, even one that
// names a file inside); kNotAFile when it leads to anything but a regular file;
// kFileNotFound when it leads nowhere, or `relativePath` no longer names the link of
// `folder` (it was moved meanwhile); kNotSupported without openat2.
//   start /t/q, q/a/l -> ../b/t       gives  folder /t/q/b, name "t"
//   start /t/q, q/a/l -> ../../etc/x  fails  kOutsideTree
[[nodiscard]] Result<LinkTarget> ResolveLinkBeneath(const Folder& start,
                                                    const std::string& relativePath,
                                                    const Folder& folder, std::string_view name);

// Creates the folder `path` and every missing folder above it (private: 0700).
[[nodiscard]] std::error_code MakeFolders(const std::string& path);

// The top folder of the file system that holds the existing folder `path`: the highest
// folder above it (itself included) on the same device. "" when it cannot be told.
[[nodiscard]] std::string FileSystemTop(const std::string& path);

// True when this process may create entries in the existing folder `path` (write and
// search permission, and a file system not mounted read-only). Nothing is written.
[[nodiscard]] bool CanCreateIn(const std::string& path);

// The user the process runs as.
[[nodiscard]] std::uint32_t UserId();

// The value of the environment variable `name`, or nullopt when it is unset.
[[nodiscard]] std::optional<std::string> Environment(const char* name);

// The id of this process, to tell runs that start in the same second apart.
[[nodiscard]] std::uint32_t ProcessId();

// How many files the process may hold open at once (its soft limit; SIZE_MAX when there
// is none). A walk that opens folders ahead of its turn stays well below it.
[[nodiscard]] std::size_t OpenFilesAllowed();

// Raises the process's soft limit of open files towards its hard limit, to 8 192 at most
// (what a run can use), as programs that hold many folders open do; never lowers it. Best
// effort. Debian's login sessions start at 1 024.
void AllowMostOpenFiles() noexcept;

// True when `path` names an existing folder (following links).
[[nodiscard]] bool IsDirectory(const std::string& path);

// Moves the process's current directory. Only the window does this.
[[nodiscard]] std::error_code SetCurrentDirectory(const std::string& path);

// The process's current directory, or "" when it cannot be told.
[[nodiscard]] std::string CurrentDirectory();

// `path` made absolute against `base` (or the current directory when `base` is empty),
// without resolving links or "..".
[[nodiscard]] std::string AbsolutePath(const std::string& path, const std::string& base = "");

// Path-based forms of the folder operations, for the window and for tests: the folder
// part of `path` is opened (links followed) and the name's link is followed too.
[[nodiscard]] Result<std::uint16_t> ReadAttributes(const std::string& path);
[[nodiscard]] std::error_code WriteAttributes(const std::string& path, std::uint16_t current,
                                              std::uint16_t wanted);
[[nodiscard]] std::error_code RenameNoReplace(const std::string& from, const std::string& to);
[[nodiscard]] bool EntryExists(const std::string& path);

// The one canonical path of the existing entry `path` (realpath): every link, ".", ".." and
// repeated '/' resolved. nullopt when it names nothing or cannot be resolved.
//   RealPath("//") == "/";  RealPath("/tmp/..") == "/"
[[nodiscard]] std::optional<std::string> RealPath(const std::string& path);

// An open file, closed when the object goes. Move-only.
class File {
  public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    enum class Access { kRead, kReadWrite };

    // Opens the entry `name` of `folder` without blocking (a FIFO swapped in never hangs
    // the run) and without following a link unless `followLink` (it was listed as a link
    // to a file). Anything but a regular file fails with kNotAFile. With kReadWrite, a file
    // whose read-only attribute is set (no write permission bit, or the stored word says
    // so) is refused with 5 (access denied), even for the superuser.
    [[nodiscard]] static Result<File> OpenEntry(const Folder& folder, std::string_view name,
                                                bool followLink, Access access);

    // Opens `path` for reading (links followed); for tests and tools.
    [[nodiscard]] static Result<File> OpenForReading(const std::string& path);

    // A new file in `folder` that has no name yet (O_TMPFILE): nothing can see or move it,
    // and it goes when closed unless linked. kNotSupported where the file system has none.
    [[nodiscard]] static Result<File> CreateUnnamed(const Folder& folder);

    // Creates `name` in `folder` new and empty for writing; never opens or truncates an
    // existing entry (183 when one is there). New files start private (0600).
    [[nodiscard]] static Result<File> CreateNew(const Folder& folder, std::string_view name);

    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }

    // Size in bytes (64-bit).
    [[nodiscard]] Result<std::int64_t> Size() const;

    // True when `name` in `folder` (not followed) is this very file.
    [[nodiscard]] bool IsEntry(const Folder& folder, std::string_view name) const;

    // The folder this file lies in and its name there, found from the open file itself
    // (for a file opened through a link). The name is checked to be this file.
    [[nodiscard]] Result<Folder> OwnFolder(std::string& name) const;

    // Reads up to `size` bytes at `offset`; returns the count (0 at the end). Retries
    // interrupted reads.
    [[nodiscard]] Result<std::int64_t> ReadAt(void* buffer, std::size_t size,
                                              std::int64_t offset) const;

    // Appends all of `data` at the end of what was written so far; a short write is an
    // error (101 when the disk is full).
    [[nodiscard]] std::error_code WriteAll(std::string_view data);

    // Copies `length` bytes of `source` starting at `offset` to the end of this file, in
    // the kernel where it can.
    [[nodiscard]] std::error_code CopyFrom(const File& source, std::int64_t offset,
                                           std::int64_t length);

    // Gives this file the owner and group, permission bits and extended attributes of
    // `source`. kOwnerNotKept when the owner or the group cannot be given (an ordinary
    // user's copy of another user's file): the copy must not take the file's place then.
    // The rest is best effort: a file system that refuses an extended attribute still
    // gets the new contents.
    [[nodiscard]] std::error_code CopyMetadataFrom(const File& source);

    // Sets the file's modification time (nanoseconds since the epoch, before it too, as
    // EntryStatus gives them); the access time stays.
    [[nodiscard]] std::error_code SetModifiedTime(std::int64_t modifiedNs);

    // The bits of kStoredAttributes the stored word holds; 2 when there is none or it does
    // not read.
    [[nodiscard]] Result<std::uint16_t> StoredAttributes() const;

    // The file's raw attribute state (as Folder::ReadRawAttributes reads an entry's).
    [[nodiscard]] Result<RawAttributes> ReadRawAttributes() const;

    // Stores the bits of kStoredAttributes of `word` in the stored word, in the form it has
    // (every other bit and field kept), or in the text form when there is none.
    // Errc::kStoredWordUnknown, nothing written, when it is in a form that does not read.
    [[nodiscard]] std::error_code StoreAttributes(std::uint16_t word);

    // The status of this open file.
    [[nodiscard]] Result<EntryStatus> Status() const;

    // Opens the entry `name` of `folder` (never a link) for appending, creating it (0600)
    // when it does not exist.
    [[nodiscard]] static Result<File> OpenForAppend(const Folder& folder, std::string_view name);

    // Takes the lock an AppendMap of the file holds (flock), for as long as this object
    // holds the file: kLocked, without waiting, while another holder has it.
    [[nodiscard]] std::error_code TryLock();

    // Takes a write lease: refused (5) while any other descriptor of the file is open
    // anywhere; kNotSupported where leases cannot be had (a file system without them, a
    // file of another owner without the capability). While held, LeaseBroken() tells
    // whether another program has opened the file since.
    [[nodiscard]] std::error_code TakeWriteLease();
    [[nodiscard]] bool LeaseBroken() const;
    void ReleaseLease();

    // Starts writing this file's data to the disk without waiting (writeback).
    void StartWriteback();

    // Waits until this file's data is on the disk (fdatasync).
    [[nodiscard]] std::error_code SyncData();

    // Gives this unnamed file the name `name` in `folder` (never replacing an entry: 183).
    [[nodiscard]] std::error_code LinkAs(const Folder& folder, std::string_view name) const;

    // Closes the file, reporting a failure of the close itself (delayed write errors).
    [[nodiscard]] std::error_code Close();

  private:
    explicit File(int fd) : m_fd(fd) {}
    int m_fd = -1;
    bool m_leased = false;
};

// A file appended to through a shared mapping of it: an append is a copy into memory, no
// system call, and what was appended is in the system's cache at once, so a killed
// process loses none of it. Space is reserved in steps (a full disk fails the append that
// needs the step, never a later write), so the file may end in zero bytes past what was
// appended until Close cuts them off. Move-only.
class AppendMap {
  public:
    AppendMap() = default;
    ~AppendMap();
    AppendMap(AppendMap&& other) noexcept;
    AppendMap& operator=(AppendMap&& other) noexcept;
    AppendMap(const AppendMap&) = delete;
    AppendMap& operator=(const AppendMap&) = delete;

    // Opens the entry `name` of `folder` (never a link), creating it (0600) when missing;
    // appends go after its contents, zero bytes at its end not counted (what a killed
    // process left of its last step). The contents are lines: a last one without its '\n'
    // (the part of a line a power cut left) is cleared to zero bytes, and appends go in its
    // place. The file is locked while the object holds it (flock, dropped by the system
    // however the process ends): kLocked, touching nothing, when another holder has it.
    [[nodiscard]] static Result<AppendMap> Open(const Folder& folder, std::string_view name);

    [[nodiscard]] std::error_code Append(std::string_view data);

    // Makes what was appended durable, and lets the whole pages of it leave the process's
    // memory (they stay in the system's cache).
    [[nodiscard]] std::error_code Sync();

    // Cuts the reserved space off and closes the file.
    [[nodiscard]] std::error_code Close();

  private:
    // Grows the mapping `map` of `fd` (null: none yet) of `capacity` bytes to hold `length`,
    // reserving the space on disk first.
    static std::error_code Reserve(int fd, std::size_t length, char*& map, std::size_t& capacity);

    int m_fd = -1;
    char* m_map = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_length = 0;
    std::size_t m_released = 0;  // the bytes from the start no longer in the process's memory
};

// True when another process (or another open of it) holds the file `name` of `folder` as
// an AppendMap (its lock); false too when there is no such file.
[[nodiscard]] bool IsLocked(const Folder& folder, std::string_view name);

// Puts the entry `from` of `folder` in the place of `to` in one atomic step (the one
// rename that replaces an existing file).
[[nodiscard]] std::error_code ReplaceEntry(const Folder& folder, std::string_view from,
                                           std::string_view to);

// Moves the entry `from` of `fromFolder` over `to` of `toFolder` in one atomic step, on one
// file system, replacing what is there.
[[nodiscard]] std::error_code MoveEntryOver(const Folder& fromFolder, std::string_view from,
                                            const Folder& toFolder, std::string_view to);

// Deletes the entry `name` of `folder`.
[[nodiscard]] std::error_code DeleteEntry(const Folder& folder, std::string_view name);

}  // namespace quendal::platform
