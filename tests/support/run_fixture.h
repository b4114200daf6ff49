// A run's test bed: a fresh folder and a test window looking into it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "tests/support/fake_window.h"
#include "tests/support/temp_dir.h"

namespace quendal::test {

class RunFixture : public ::testing::Test {
  protected:
    void SetUp() override { window.lookIn = dir.Path(); }

    // The paths the run reported as processed, relative to the folder.
    [[nodiscard]] std::vector<std::string> Processed() const {
        std::vector<std::string> relative;
        for (const std::string& path : window.processed) {
            relative.push_back(path.substr(dir.Path().size() + 1));
        }
        return relative;
    }

    TempDir dir;
    FakeWindow window;
};

}  // namespace quendal::test
