// Every test of the program journals into a state folder of its own, never the user's:
// XDG_STATE_HOME points at a fresh temporary folder (inherited by started programs).
#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/temp_dir.h"

namespace quendal::test {
namespace {

class StateHome final : public ::testing::Environment {
  public:
    void SetUp() override {
        m_dir = std::make_unique<TempDir>();
        ASSERT_EQ(setenv("XDG_STATE_HOME", m_dir->Path().c_str(), 1), 0);
    }
    void TearDown() override { m_dir.reset(); }

  private:
    std::unique_ptr<TempDir> m_dir;
};

[[maybe_unused]] ::testing::Environment* const kStateHome =
    ::testing::AddGlobalTestEnvironment(new StateHome);

}  // namespace
}  // namespace quendal::test
