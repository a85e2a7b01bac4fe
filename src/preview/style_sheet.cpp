#include "preview/style_sheet.h"

#include <QStringList>

#include <cmath>

namespace markdown {

namespace {

QFont makeFont(const QString &family, qreal size, int weight)
{
    QFont f;
    f.setFamilies({family});
    f.setPixelSize(std::max(1, int(std::lround(size))));
    f.setWeight(QFont::Weight(weight));
    return f;
}

} // namespace

StyleSheet StyleSheet::make(qreal textScale)
{
    StyleSheet s;
    s.scale = textScale > 0 ? textScale : 1;
    const QString sans = QStringLiteral("HarmonyOS_Sans");
    const qreal bodySize = 14 * s.scale;
    s.body = makeFont(sans, bodySize, 400);
    s.code = makeFont(QStringLiteral("monospace"), 0.85 * bodySize, 400);
    s.code.setStyleHint(QFont::Monospace);
    s.tableHeader = makeFont(sans, bodySize, 600);
    s.headings = {makeFont(sans, 24 * s.scale, 400), makeFont(sans, 20 * s.scale, 500),
                  makeFont(sans, 16 * s.scale, 400), makeFont(sans, bodySize, 500),
                  makeFont(sans, bodySize, 500), makeFont(sans, bodySize, 500)};

    s.text = QColor::fromRgba(0xDD000000);
    s.link = QColor::fromRgba(0xFF2196F3);
    s.card = QColor::fromRgba(0xFFFFFFFF);
    s.divider = QColor::fromRgba(0x1F000000);
    s.quoteTint = QColor::fromRgba(0xFFBBDEFB);
    s.primary = QColor::fromRgba(0xFF607D8B);
    return s;
}

} // namespace markdown
