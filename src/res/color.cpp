#include "res/color.h"

namespace {
constexpr QRgb kSage = 0xC8B8C4AB;
constexpr QRgb kCream = 0xC8FFF5E1;
constexpr QRgb kWhite = 0xFFFFFFFF;
} // namespace

ThemeColors themeColors(int number)
{
    switch (number) {
    case 2:
        return {2, kWhite, kCream};
    case 3:
        return {3, kSage, kWhite};
    default:
        return {1, kSage, kCream};
    }
}
