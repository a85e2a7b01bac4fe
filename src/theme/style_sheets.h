#pragma once

#include <QString>

// The style sheets of the interface; their colours come from theme/palette.h.
namespace theme {

// The whole application: thin, quiet scroll bars and the tool tips.
QString applicationStyleSheet();
// The file list's scroll bar over the file pane: a darker handle under the pointer.
QString listScrollBarStyleSheet();

// Round icon buttons: on the bottom bar, on a file row, on the primary-coloured header.
QString barButtonStyleSheet();
QString rowButtonStyleSheet();
QString headerButtonStyleSheet();

// Text buttons in the primary colour, as dialog actions are.
QString dialogButtonStyleSheet();
// The find bar's small glyph buttons.
QString findButtonStyleSheet();
// Single-line fields on a dialog's card.
QString fieldStyleSheet();
// A short confirmation drawn like a tool tip.
QString confirmationStyleSheet();
// A text edit that leaves its background to the widget's own painting.
QString clearTextEditStyleSheet();

} // namespace theme
