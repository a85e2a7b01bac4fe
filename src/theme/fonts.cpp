#include "theme/fonts.h"

namespace theme {

QFont appFont(qreal pixelSize, QFont::Weight weight)
{
    QFont font(kAppFontFamily);
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    return font;
}

} // namespace theme
