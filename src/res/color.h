#pragma once

#include <QRgb>

// The primary colour of the application theme.
inline constexpr QRgb kPrimaryColor = 0xFF607D8B;
// The file manager pane's fixed background; it does not follow the theme.
inline constexpr QRgb kFilePaneColor = 0xC8FFF5E1;
// The light window background behind the translucent pane colours.
inline constexpr QRgb kWindowBackground = 0xFFF3F3F3;
// Outlined glyphs on light surfaces.
inline constexpr QRgb kIconColor = 0xDE1F1F1F;

struct ThemeColors
{
    int number;      // what is stored under "theme"
    QRgb textBg;     // preview pane background
    QRgb editBg;     // editor fill
};

// Every number other than 2 and 3 is theme 1.
ThemeColors themeColors(int number);
