#pragma once

#include <QList>
#include <QStringView>
#include <QTextLayout>

namespace markdown {

// Formats that draw the emoji of a text in the system's colour emoji font, every emoji
// sequence (a skin tone, people joined by ZWJ, a flag, a keycap) whole, so that the font
// shows it as one glyph. Emoji next to each other share a range. None when no colour
// emoji font is installed.
//
// The toolkit caches no metrics of a colour font named this way: every layout decodes
// each emoji's picture again (about 0.1 ms apiece). Past kMaxColourEmoji in one text the
// rest are left to the toolkit's own choice of font, so that no text takes long to lay out.
constexpr qsizetype kMaxColourEmoji = 256;
QList<QTextLayout::FormatRange> colourEmojiFormats(QStringView text);

} // namespace markdown
