#include "controls/colours.h"

#include <gtest/gtest.h>

namespace quendal {
namespace {

TEST(ColourFromBgr, MapsWindowsColourValues) {
    struct Case {
        std::uint32_t bgr;
        const char* rgb;
    };
    const Case cases[] = {
        {clBlack, "#000000"},    {clNavy, "#000080"},  {clBlue, "#0000ff"},
        {clRed, "#ff0000"},      {8454143, "#ffff80"},  // light yellow, 0x0080FFFF
        {0x00123456, "#563412"},                        // red in the low byte
        {0xFF123456, "#563412"},                        // the top byte does not count
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ColourFromBgr(c.bgr).name(), c.rgb) << std::hex << c.bgr;
    }
}

}  // namespace
}  // namespace quendal
