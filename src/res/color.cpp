/*
 * Maps a stored theme number to its colours; 7 yields number 1.
 */
#include "res/color.h"

ThemeColors themeColors(int number)
{
    switch (number) {
    case 2:
        return {2, theme::kWhite, theme::kCream};
    case 3:
        return {3, theme::kSage, theme::kWhite};
    default:
        return kFirstTheme;
    }
}
