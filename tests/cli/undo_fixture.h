// What the tests of the journal and undo share: a tree's state as undo must give it back,
// and a fixture that journals into a state folder of its own.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "tests/cli/string_console.h"
#include "tests/support/temp_dir.h"

namespace quendal::test {

// Everything undo must give back about a tree, keyed by relative path: kind, permission
// bits, the stored attribute word, and for files their bytes and modification time. With
// `folderTimes`, folders' modification times too (undo puts them back where every change
// in the folder was taken back), the root's included.
inline std::map<std::string, std::string> Snapshot(const std::string& root,
                                                   bool folderTimes = false) {
    std::map<std::string, std::string> entries;
    if (folderTimes) {
        struct stat st;
        EXPECT_EQ(stat(root.c_str(), &st), 0) << root;
        entries["."] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().string();
        struct stat st;
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        std::string text =
            std::to_string(st.st_mode) + " " + StoredAttribute(path).value_or("<none>");
        if (S_ISREG(st.st_mode) || (folderTimes && S_ISDIR(st.st_mode))) {
            text +=
                " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        }
        if (S_ISREG(st.st_mode)) {
            text += " " + ReadFile(path).value_or("<unread>");
        }
        entries[path.substr(root.size())] = text;
    }
    return entries;
}

// Each test journals into a state folder of its own.
class UndoTest : public ::testing::Test {
  protected:
    UndoTest() {
        const char* old = getenv("XDG_STATE_HOME");
        m_oldState = old == nullptr ? "" : old;
        setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
    }
    ~UndoTest() override { setenv("XDG_STATE_HOME", m_oldState.c_str(), 1); }

    int Batch(const std::vector<std::string>& args) {
        console = StringConsole();
        return cli::BatchMain(args, console);
    }

    std::string RunsPath() const { return state.Path() + "/quendal/runs"; }

    TempDir state;
    TempDir dir;
    StringConsole console;

  private:
    std::string m_oldState;
};

}  // namespace quendal::test
