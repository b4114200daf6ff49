/*
 * Builds a pixel-sized font whose family list ends in the generic sans-serif name.
 */
#include "controls/fonts.h"

namespace quendal {

QFont LayoutFont(const QString& family, int pixelHeight) {
    QFont font;
    font.setFamilies(QStringList{family, QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    return font;
}

}  // namespace quendal
