// A fresh temporary folder per test, removed with everything in it afterwards, and small
// helpers for building real files in it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quendal::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Absolute path of the folder, without a trailing '/'.
    [[nodiscard]] const std::string& Path() const { return m_path; }

    // Path of `relative` inside the folder.
    [[nodiscard]] std::string operator/(const std::string& relative) const;

    // Creates the file (and its parent folders) holding `contents`.
    std::string Write(const std::string& relative, const std::string& contents = "") const;

    // Creates the folder and its parents.
    std::string MakeDir(const std::string& relative) const;

    // Every entry below the folder, as relative paths, sorted ("a/", "a/x.txt").
    [[nodiscard]] std::vector<std::string> Tree() const;

  private:
    std::string m_path;
};

// Whole contents of a file; nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

bool Exists(const std::string& path);
mode_t ModeOf(const std::string& path);
ino_t InodeOf(const std::string& path);
void SetMode(const std::string& path, mode_t mode);

// The raw user.DOSATTRIB value as a byte-level reader (getfattr) sees it, or nullopt.
std::optional<std::string> StoredAttribute(const std::string& path);
void SetStoredAttribute(const std::string& path, const std::string& value);

// True when the running process ignores permission bits (root).
bool RunningAsRoot();

// A tmpfs of `size` (8 MiB unless told) mounted at `path` for as long as the object lives;
// `error` says why there is none (mounting needs root), and the test then skips.
struct TmpfsMount {
    std::string path;
    std::string error;
    TmpfsMount(std::string at, std::string why) : path(std::move(at)), error(std::move(why)) {}
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    ~TmpfsMount();
};
[[nodiscard]] TmpfsMount MountTmpfs(const std::string& path, const std::string& size = "8m");

}  // namespace quendal::test
