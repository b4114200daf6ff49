// The walk of a tree deeper than the folders it keeps open: a folder far above the current
// one lets its handle go, and when the walk comes back to it with a subfolder left, it is
// opened again. The order of folders and files, and what is told, stay those of a walk that
// kept every folder open; so does a journaled run, which opens folders ahead of its turn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/effects_stack.h"
#include "run/run.h"
#include "tests/support/run_fixture.h"
#include "tests/support/temp_dir.h"

namespace quendal {
namespace {

using test::TempDir;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Far more levels than the walk keeps open above the current folder.
constexpr int kDepth = 100;

// "d/d/.../d" `level` deep ("" for the start folder).
std::string Chain(int level) {
    std::string path;
    for (int i = 0; i < level; ++i) {
        path += path.empty() ? "d" : "/d";
    }
    return path;
}

std::string Below(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

class DeepWalkTest : public test::RunFixture, public ::testing::WithParamInterface<bool> {
  protected:
    // At every level a file "f", the chain's next folder "d" and a side folder "e" with a
    // file of its own: listed after "d", "e" is reached only on the way back up.
    void SetUp() override {
        RunFixture::SetUp();
        window.includeSubfolders = true;
        window.caseChoice = kCaseUpper;
        for (int level = 0; level <= kDepth; ++level) {
            dir.Write(Below(Chain(level), "f"));
            if (level < kDepth) {
                dir.Write(Below(Chain(level), "e/f"));
            }
        }
    }
};

TEST_P(DeepWalkTest, ComesBackToFoldersFarAboveInPreOrder) {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    for (int level = 0; level <= kDepth; ++level) {
        files.push_back(Below(Chain(level), "F"));  // told under its new name
        if (level > 0) {
            folders.push_back(dir / Chain(level));
        }
    }
    for (int level = kDepth - 1; level >= 0; --level) {
        files.push_back(Below(Chain(level), "e/F"));
        folders.push_back(dir / Below(Chain(level), "e"));
    }
    folders.push_back(dir.Path());  // where the Look-in field goes back to at the end

    TempDir state;
    EffectsOptions options;
    options.journal = GetParam();
    options.runsFolder = state.Path();
    options.startFolder = dir.Path();
    options.durable = false;
    EffectsStack stack(options);
    EXPECT_EQ(RunReplace(window, window, stack.Top()), RunEnd::kDone);
    EXPECT_THAT(Processed(), ElementsAreArray(files));
    EXPECT_THAT(window.shownFolders, ElementsAreArray(folders));
    EXPECT_THAT(window.unreadable, IsEmpty());
    for (int level = 0; level < kDepth; ++level) {
        EXPECT_TRUE(test::Exists(dir / Below(Chain(level), "e/F"))) << level;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, DeepWalkTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Journaled" : "Plain"; });

}  // namespace
}  // namespace quendal
