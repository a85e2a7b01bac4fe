#pragma once

#include <QColor>
#include <QPalette>
#include <QRgb>

// Every colour of the program, named once. Values are 0xAARRGGBB.
namespace theme {

inline constexpr QRgb kWhite = 0xFFFFFFFF;
inline constexpr QRgb kBlack = 0xFF000000;

// The application theme: light, with a blue-grey primary colour.
inline constexpr QRgb kPrimary = 0xFF607D8B;
// The light window background behind the translucent pane colours.
inline constexpr QRgb kWindowBackground = 0xFFF3F3F3;
inline constexpr QRgb kText = 0xFF1F1F1F;
inline constexpr QRgb kLink = 0xFF1E66D0;
inline constexpr QRgb kToolTip = 0xFF616161;
inline constexpr QRgb kPlaceholder = 0xFF9E9E9E;
// Outlined glyphs on light surfaces.
inline constexpr QRgb kIcon = 0xDE1F1F1F;

// The pane colours of the three colour themes; the tinted ones are translucent.
inline constexpr QRgb kSage = 0xC8B8C4AB;
inline constexpr QRgb kCream = 0xC8FFF5E1;
// The file manager pane's fixed background; it does not follow the theme.
inline constexpr QRgb kFilePane = kCream;

// Dialogs and panels.
inline constexpr QRgb kContentCard = 0xFFF4F5F6;
inline constexpr QRgb kScrim = 0x73000000;
inline constexpr QRgb kHint = 0xFF5F6B73;
inline constexpr QRgb kFieldBorder = 0xFFBDBDBD;
// The line that warns of a password sent in clear.
inline constexpr QRgb kWarning = 0xFFB3261E;

// The editor: the text cursor, and the matches of the find bar.
inline constexpr QRgb kCaret = kPrimary;
inline constexpr QRgb kFindMatch = 0x59607D8B;
// The ring around whatever has the keyboard focus.
inline constexpr QRgb kFocusRing = kPrimary;

// The file manager.
inline constexpr QRgb kCloud = 0xFF448AFF;
inline constexpr QRgb kRowHover = 0xFFFFC3C0;
inline constexpr QRgb kRowSubtitle = 0xFF947F7F;

// The preview.
inline constexpr QRgb kPreviewText = 0xDD000000;
inline constexpr QRgb kPreviewLink = 0xFF2196F3;
inline constexpr QRgb kPreviewDivider = 0x1F000000;
inline constexpr QRgb kQuoteTint = 0xFFBBDEFB;

// A colour with its alpha replaced (0 to 255).
inline QColor withAlpha(QRgb color, int alpha)
{
    return QColor(qRed(color), qGreen(color), qBlue(color), alpha);
}

inline QColor color(QRgb rgba)
{
    return QColor::fromRgba(rgba);
}

// The application's palette: base (the style's standard palette) with our colours.
QPalette applicationPalette(QPalette base);

} // namespace theme
