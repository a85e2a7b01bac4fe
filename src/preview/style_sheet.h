#pragma once

#include <QColor>
#include <QFont>

#include <array>

namespace markdown {

// Fonts and colours of the preview. Text sizes follow the system text scale;
// boxes, insets and spacing do not.
struct StyleSheet
{
    static constexpr qreal kInset = 16;          // around the page
    static constexpr qreal kBlockSpacing = 8;
    static constexpr qreal kMarkerColumn = 28;   // 24 of indent + 4 of gap
    static constexpr qreal kMarkerGap = 4;
    static constexpr qreal kBoxInset = 8;        // code block, block quote
    static constexpr qreal kCellInsetX = 16;
    static constexpr qreal kCellInsetY = 8;
    static constexpr qreal kRuleThickness = 5;
    static constexpr qreal kCornerRadius = 2;

    qreal scale = 1;
    QFont body;
    QFont code;
    QFont tableHeader;
    std::array<QFont, 6> headings;

    QColor text;
    QColor link;
    QColor card;
    QColor divider;
    QColor quoteTint;
    QColor primary;

    static StyleSheet make(qreal textScale);
    const QFont &headingFont(int level) const { return headings[std::size_t(qBound(1, level, 6) - 1)]; }
};

} // namespace markdown
