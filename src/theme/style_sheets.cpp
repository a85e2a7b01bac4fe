/*
 * Builds Qt style sheet strings by putting palette colours and sizes into numbered placeholders.
 * Two private builders hold the rules shared by the scroll bars and by the round buttons, and the
 * public functions for those pass in their own shades and opacities. Nothing is applied to a
 * widget here: the strings are only returned.
 */
#include "theme/style_sheets.h"

#include "theme/metrics.h"
#include "theme/palette.h"

namespace theme {

namespace {

// The alpha byte is dropped, so a translucent colour comes out opaque: kPrimary, 0xFF607D8B, gives
// #607d8b.
QString css(QRgb color)
{
    return QColor::fromRgb(color).name(QColor::HexRgb);
}

// The opacity, from 0 to 1, takes the place of the colour's own alpha. It is written with two
// decimals and a point whatever the locale: kPrimary at 0.1 gives rgba(96,125,139,0.10).
QString css(QRgb color, qreal opacity)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(qRed(color))
        .arg(qGreen(color))
        .arg(qBlue(color))
        .arg(QString::number(opacity, 'f', 2));
}

// Only the hover shade differs between callers. The zero-sized add-line and sub-line take away the
// arrow buttons, and the minimum of 32px keeps the handle of a very long page large enough to
// grab.
QString scrollBarStyleSheet(qreal hoverOpacity)
{
    // Pressed before hover: a handle both pressed and under the pointer shows the hover shade.
    return QStringLiteral(
               "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0; }"
               "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0 2px 2px 2px; }"
               "QScrollBar::handle { background: %1; border-radius: 4px; }"
               "QScrollBar::handle:pressed { background: %2; }"
               "QScrollBar::handle:hover { background: %3; }"
               "QScrollBar::handle:vertical { min-height: 32px; }"
               "QScrollBar::handle:horizontal { min-width: 32px; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(css(kBlack, 0.22), css(kBlack, 0.38), css(kBlack, hoverOpacity));
}

// Filled by position in the functions below, so a change in the order of the fields must be made
// there too. The radius is in pixels; hover, pressed and focus are opacities.
struct RoundButton
{
    int radius;
    QRgb shade;
    qreal hover;
    qreal pressed;
    QRgb focusShade;
    qreal focus;
};

// The focus rule stands last, so a focused button keeps its focus fill while it is hovered or
// pressed. The numbers are made strings first because the arg overload that fills all placeholders
// in one pass takes only strings.
QString roundButtonStyleSheet(const RoundButton &b)
{
    // The focus shows as a ring; a transparent border of the same width keeps the size.
    return QStringLiteral("QToolButton { border: %5px solid transparent; border-radius: %1px; background: transparent;"
                          " outline: none; }"
                          "QToolButton:hover { background: %2; }"
                          "QToolButton:pressed { background: %3; }"
                          "QToolButton:focus { background: %4; border-color: %6; }")
        .arg(QString::number(b.radius), css(b.shade, b.hover), css(b.shade, b.pressed), css(b.focusShade, b.focus),
             QString::number(kFocusRingWidth), css(b.focusShade));
}

} // namespace

QString applicationStyleSheet()
{
    // The arg call belongs to the tool tip part alone, as it binds tighter than the plus; the
    // finished scroll bar rules are not searched for placeholders.
    return scrollBarStyleSheet(0.38)
        + QStringLiteral("QToolTip { color: %1; background: %2; border: none; border-radius: 4px; padding: 4px 8px; }")
              .arg(css(kWhite), css(kToolTip));
}

QString listScrollBarStyleSheet()
{
    return scrollBarStyleSheet(0.35);
}

QString barButtonStyleSheet()
{
    // Gives a hover fill of rgba(0,0,0,0.06) and a focus fill of rgba(96,125,139,0.16) inside a
    // solid 2px ring of #607d8b.
    return roundButtonStyleSheet({20, kBlack, 0.06, 0.12, kPrimary, 0.16});
}

QString rowButtonStyleSheet()
{
    return roundButtonStyleSheet({20, kBlack, 0.07, 0.14, kPrimary, 0.18});
}

QString headerButtonStyleSheet()
{
    // White for the focus as well: a ring in the primary colour would not show on a header of that
    // colour.
    return roundButtonStyleSheet({21, kWhite, 0.16, 0.28, kWhite, 0.22});
}

QString dialogButtonStyleSheet()
{
    // The focus is a ring, not a fill: a filled button would read as a chosen one.
    return QStringLiteral("QPushButton { color: %1; background: transparent; border: %4px solid transparent; outline: none;"
                          " border-radius: 6px; padding: 6px 12px; min-width: 48px; }"
                          "QPushButton:hover { background: %2; }"
                          "QPushButton:pressed { background: %3; }"
                          "QPushButton:focus { border-color: %5; }")
        .arg(css(kPrimary), css(kPrimary, 0.10), css(kPrimary, 0.20), QString::number(kFocusRingWidth), css(kFocusRing));
}

QString findButtonStyleSheet()
{
    return QStringLiteral("QToolButton { color: %1; border: %4px solid transparent; border-radius: 6px; outline: none;"
                          " background: transparent; }"
                          "QToolButton:hover { background: %2; }"
                          "QToolButton:pressed { background: %3; }"
                          "QToolButton:focus { border-color: %5; }")
        .arg(css(kText), css(kPrimary, 0.10), css(kPrimary, 0.20), QString::number(kFocusRingWidth), css(kFocusRing));
}

QString fieldStyleSheet()
{
    // The border is 1px wide in both states, so the text does not shift when the field gets the
    // focus.
    return QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 4px; padding: 2px 8px; }"
                          "QLineEdit:focus { border: 1px solid %3; }")
        .arg(css(kWhite), css(kFieldBorder), css(kPrimary));
}

QString confirmationStyleSheet()
{
    return QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 6px 12px; }")
        .arg(css(kToolTip, 0.92), css(kWhite));
}

QString clearTextEditStyleSheet()
{
    return QStringLiteral("QPlainTextEdit { background: transparent; border: none; }");
}

} // namespace theme
