/*
 * Builds real files for the tests and looks at them directly through the system, so results are
 * checked independently of the code under test. TempDir makes a uniquely named folder, resolves
 * relative paths against it and removes it when destroyed. Setup helpers throw when they fail, so
 * a test does not go on with a half-built tree, while the read helpers return an empty optional
 * for what they cannot read.
 */
#include "tests/support/temp_dir.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quendal::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quendal-test-XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer, so afterwards pattern holds the real
    // path. On failure the constructor throws, and the destructor does not run.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    // A destructor must not throw, so every call here takes an error code and the clean-up goes as
    // far as it can.
    std::error_code ignored;
    // Read-only folders inside would stop the removal for a user that is not root.
    for (auto it = fs::recursive_directory_iterator(m_path, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Links are left out because changing permissions follows them and could reach a folder
        // outside this one.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(m_path, ignored);
}

std::string TempDir::operator/(const std::string& relative) const {
    return m_path + "/" + relative;
}

std::string TempDir::Write(const std::string& relative, const std::string& contents) const {
    const std::string path = *this / relative;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string TempDir::MakeDir(const std::string& relative) const {
    const std::string path = *this / relative;
    fs::create_directories(path);
    return path;
}

std::vector<std::string> TempDir::Tree() const {
    std::vector<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(m_path);
         it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = it->path().lexically_relative(m_path).string();
        // is_directory follows links, so without the second check a link to a folder would be
        // listed with a slash like a real one.
        if (it->is_directory() && !it->is_symlink()) {
            relative += '/';
        }
        entries.push_back(relative);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream contents;
    // An empty file inserts nothing and sets the stream's fail bit, but str() still gives an empty
    // string, so it stays distinct from an unreadable file.
    contents << in.rdbuf();
    return contents.str();
}

bool Exists(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        throw std::runtime_error("cannot stat " + path);
    }
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky.
    return st.st_mode & 07777;
}

ino_t InodeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        throw std::runtime_error("cannot stat " + path);
    }
    return st.st_ino;
}

void SetMode(const std::string& path, mode_t mode) {
    if (chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("cannot chmod " + path);
    }
}

std::optional<std::string> StoredAttribute(const std::string& path) {
    char value[256];
    // The value comes without a terminating null, so the returned length sets its end. One longer
    // than the buffer makes the call fail and gives nullopt.
    const ssize_t length = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
    if (length < 0) {
        return std::nullopt;
    }
    return std::string(value, static_cast<std::size_t>(length));
}

void SetStoredAttribute(const std::string& path, const std::string& value) {
    // Flags of 0 create the attribute or replace an existing one.
    if (setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) != 0) {
        throw std::runtime_error("cannot set user.DOSATTRIB on " + path);
    }
}

bool RunningAsRoot() {
    return geteuid() == 0;
}

TmpfsMount::~TmpfsMount() {
    // An empty error means the mount succeeded, so only then is there something to undo.
    // MNT_DETACH takes it away even while files on it are still open.
    if (error.empty()) {
        umount2(path.c_str(), MNT_DETACH);
    }
}

TmpfsMount MountTmpfs(const std::string& path, const std::string& size) {
    if (!RunningAsRoot()) {
        return {path, "mounting a tmpfs needs root"};
    }
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
        return {path, std::string("cannot mount a tmpfs here: ") + std::strerror(errno)};
    }
    // The braces build the result in place. The type cannot be copied, and a temporary destroyed
    // here would unmount the folder at once.
    return {path, ""};
}

}  // namespace quendal::test
