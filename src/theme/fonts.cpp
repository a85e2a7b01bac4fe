/*
 * Builds fonts of the application family and picks an installed emoji family.
 */
#include "theme/fonts.h"

#include <QFontDatabase>

namespace theme {

QFont appFont(qreal pixelSize, QFont::Weight weight)
{
    QFont font(kAppFontFamily);
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    return font;
}

QString colourEmojiFamily()
{
    // Looked up at the first call only: a font registered later does not change the answer.
    static const QString family = [] {
        for (const QString &name : kColourEmojiFamilies) {
            if (QFontDatabase::hasFamily(name))
                return name;
        }
        return QString();
    }();
    return family;
}

} // namespace theme
