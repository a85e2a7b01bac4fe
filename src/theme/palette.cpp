/*
 * Recolours a palette received by value and returns it, so the caller's own palette stays as it
 * was.
 */
#include "theme/palette.h"

namespace theme {

QPalette applicationPalette(QPalette palette)
{
    const QColor primary = color(kPrimary);
    // Without a colour group, setColor sets the role for the active, inactive and disabled states
    // alike.
    palette.setColor(QPalette::Window, color(kWindowBackground));
    palette.setColor(QPalette::Base, color(kWhite));
    palette.setColor(QPalette::Text, color(kText));
    palette.setColor(QPalette::WindowText, color(kText));
    palette.setColor(QPalette::ButtonText, primary);
    palette.setColor(QPalette::Highlight, primary);
    palette.setColor(QPalette::HighlightedText, color(kWhite));
    palette.setColor(QPalette::Link, color(kLink));
    palette.setColor(QPalette::ToolTipBase, color(kToolTip));
    palette.setColor(QPalette::ToolTipText, color(kWhite));
    palette.setColor(QPalette::PlaceholderText, color(kPlaceholder));
    return palette;
}

} // namespace theme
