// Everything a run could change about a folder tree, to compare before and after.
#pragma once

#include <map>
#include <string>

namespace quendal::test {

// One entry: its kind, mode, size, modification and change times, contents (files and
// link targets) and extended attributes, in one comparable text.
using TreeSnapshot = std::map<std::string, std::string>;

// The snapshot of every entry below `root` (the root folder's own entry included, as "."),
// keyed by relative path.
TreeSnapshot SnapshotTree(const std::string& root);

}  // namespace quendal::test
