// Colours as the window layouts give them: 32-bit values 0x00BBGGRR (red in the low byte).
#pragma once

#include <QColor>

#include <cstdint>

namespace quendal {

inline constexpr std::uint32_t clBlack = 0x00000000;
inline constexpr std::uint32_t clNavy = 0x00800000;
inline constexpr std::uint32_t clBlue = 0x00FF0000;
inline constexpr std::uint32_t clRed = 0x000000FF;

// The colour of a 0x00BBGGRR value; the top byte is ignored.
// Example: ColourFromBgr(clNavy) is #000080, ColourFromBgr(8454143) is #FFFF80.
[[nodiscard]] inline QColor ColourFromBgr(std::uint32_t value) {
    return QColor(static_cast<int>(value & 0xFFU), static_cast<int>((value >> 8) & 0xFFU),
                  static_cast<int>((value >> 16) & 0xFFU));
}

}  // namespace quendal
