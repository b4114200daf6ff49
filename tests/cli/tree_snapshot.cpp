/*
 * Describes a folder and what lies below it as comparable texts. SnapshotTree walks the tree and
 * calls Describe, which joins the lstat fields, the extended attributes and then a file's contents
 * or a link's target. Links are described themselves, not followed.
 */
#include "tests/cli/tree_snapshot.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quendal::test {
namespace {

std::string Attributes(const std::string& path) {
    std::vector<char> names(4096);
    const ssize_t size = llistxattr(path.c_str(), names.data(), names.size());
    std::string text;
    // The list holds names that each end in a NUL, so a name of 6 characters moves on by 7. A
    // failed listing gives -1 and the loop does not run.
    for (ssize_t at = 0; at < size;) {
        const std::string name(names.data() + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        std::vector<char> value(4096);
        const ssize_t length = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        text += name + "=" + std::string(value.data(), length > 0 ? length : 0) + ";";
    }
    return text;
}

std::string Describe(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return "missing";
    }
    std::ostringstream text;
    // Access time stays out: reading the contents can move it, and snapshots of an untouched tree
    // would then differ.
    text << std::oct << st.st_mode << std::dec << " size " << st.st_size << " mtime "
         << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " ctime " << st.st_ctim.tv_sec << "."
         << st.st_ctim.tv_nsec << " xattrs " << Attributes(path);
    if (S_ISREG(st.st_mode)) {
        text << " contents " << ReadFile(path).value_or("<unreadable>");
    } else if (S_ISLNK(st.st_mode)) {
        text << " link " << std::filesystem::read_symlink(path).string();
    }
    return text.str();
}

}  // namespace

TreeSnapshot SnapshotTree(const std::string& root) {
    namespace fs = std::filesystem;
    TreeSnapshot snapshot;
    snapshot["."] = Describe(root);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        snapshot[fs::relative(it->path(), root).string()] = Describe(it->path().string());
    }
    return snapshot;
}

}  // namespace quendal::test
