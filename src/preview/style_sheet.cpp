/*
 * Builds the preview's fonts and colours from the theme constants in one call, multiplying text
 * sizes by the scale before makeFont rounds them to whole pixels.
 */
#include "preview/style_sheet.h"

#include "theme/fonts.h"
#include "theme/palette.h"

#include <QStringList>

#include <cmath>

namespace markdown {

namespace {

QFont makeFont(const QString &family, qreal size, int weight)
{
    QFont f;
    f.setFamilies({family});
    // QFont takes whole pixel sizes above zero, so 13.6 becomes 14 and 0.3 is raised from 0 to 1.
    f.setPixelSize(std::max(1, int(std::lround(size))));
    f.setWeight(QFont::Weight(weight));
    return f;
}

} // namespace

StyleSheet StyleSheet::make(qreal textScale)
{
    StyleSheet s;
    // Zero, negative and NaN scales all fail this test and become 1.
    s.scale = textScale > 0 ? textScale : 1;
    const QString &sans = kAppFontFamily;
    const qreal bodySize = theme::kPreviewBody.size * s.scale;
    s.body = makeFont(sans, bodySize, theme::kPreviewBody.weight);
    // bodySize already includes the scale, so the ratio is applied to it without scaling again.
    s.code = makeFont(theme::kMonospaceFamily, theme::kPreviewCodeRatio * bodySize, theme::kPreviewBody.weight);
    s.code.setStyleHint(QFont::Monospace);
    s.tableHeader = makeFont(sans, theme::kPreviewTableHeader.size * s.scale, theme::kPreviewTableHeader.weight);
    for (std::size_t i = 0; i < s.headings.size(); ++i)
        s.headings[i] = makeFont(sans, theme::kPreviewHeadings[i].size * s.scale, theme::kPreviewHeadings[i].weight);

    s.text = theme::color(theme::kPreviewText);
    s.link = theme::color(theme::kPreviewLink);
    s.card = theme::color(theme::kWhite);
    s.divider = theme::color(theme::kPreviewDivider);
    s.quoteTint = theme::color(theme::kQuoteTint);
    s.primary = theme::color(theme::kPrimary);
    return s;
}

} // namespace markdown
