// Fonts of the window layouts, which name a family and a height in pixels.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace quendal {

// A font of `family` at `pixelHeight` pixels. Where the family is not installed, the
// system's sans-serif face stands in at the same pixel height.
// Example: LayoutFont("Tahoma", 11) is Tahoma 11 px, or DejaVu Sans 11 px without it.
[[nodiscard]] QFont LayoutFont(const QString& family, int pixelHeight);

}  // namespace quendal
