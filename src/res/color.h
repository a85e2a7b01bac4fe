#pragma once

#include "theme/palette.h"

#include <QRgb>

struct ThemeColors
{
    int number;      // what is stored under "theme"
    QRgb textBg;     // preview pane background
    QRgb editBg;     // editor fill
};

// Theme 1, the one the application state starts with.
inline constexpr ThemeColors kFirstTheme = {1, theme::kSage, theme::kCream};

// Every number other than 2 and 3 is theme 1.
ThemeColors themeColors(int number);
