#include "preview/colour_emoji.h"

#include "theme/fonts.h"

#include <QRawFont>
#include <QTextCharFormat>

#include <algorithm>
#include <iterator>

namespace markdown {

namespace {

// The characters of the Basic Multilingual Plane that show as emoji by themselves
// (Unicode's Emoji_Presentation). Others there, such as ❤ or ☺, are emoji only with
// U+FE0F after them. Above it, every pictograph the colour font has is taken as emoji.
struct Range
{
    char16_t first;
    char16_t last;
};
constexpr Range kEmojiPresentation[] = {
    {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615},
    {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE},
    {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5},
    {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C},
    {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
};
constexpr char16_t kFirstPresentation = 0x231A;
constexpr char16_t kLastPresentation = 0x2B55;

constexpr char32_t kVariationText = 0xFE0E;
constexpr char32_t kVariationEmoji = 0xFE0F;
constexpr char32_t kKeycap = 0x20E3;
constexpr char32_t kZeroWidthJoiner = 0x200D;

bool isPictographPlane(char32_t cp)
{
    return cp >= 0x1F000 && cp <= 0x1FAFF;
}

bool showsAsEmoji(char32_t cp)
{
    if (isPictographPlane(cp))
        return true;
    if (cp < kFirstPresentation || cp > kLastPresentation)
        return false;
    const auto *it = std::upper_bound(std::begin(kEmojiPresentation), std::end(kEmojiPresentation), cp,
                                      [](char32_t c, const Range &r) { return c < r.first; });
    return it != std::begin(kEmojiPresentation) && cp <= std::prev(it)->last;
}

// What a ZWJ sequence may join: arrows to stars in the plane of the basic symbols
// (♀, ♂, ❤, ⚕, ✈), and the pictographs.
bool joinsAfterZwj(char32_t cp)
{
    return (cp >= 0x2190 && cp <= 0x2BFF) || isPictographPlane(cp);
}

// Where a character may begin an emoji, or lie inside one that began just before it:
// everything else is passed over with one comparison.
bool mayTouchEmoji(char16_t c)
{
    return c == kKeycap || (c >= kFirstPresentation && c <= kLastPresentation) || (c >= 0xD83C && c <= 0xD83E)
        || c == kVariationEmoji;
}

char32_t codePointAt(QStringView text, qsizetype i)
{
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[i], text[i + 1]);
    return text[i].unicode();
}

qsizetype width(char32_t cp)
{
    return QChar::requiresSurrogates(cp) ? 2 : 1;
}

const QRawFont &colourFont()
{
    // Kept for the life of the process: a font going after the font database would not go cleanly.
    static const QRawFont *font = [] {
        QFont f;
        f.setFamilies({theme::colourEmojiFamily()});
        f.setStyleStrategy(QFont::NoFontMerging);
        return new QRawFont(QRawFont::fromFont(f));
    }();
    return *font;
}

QTextCharFormat colourFormat()
{
    // Without merging, the whole sequence goes to the colour font: with it, the variation
    // selector and the joiner, which the font has no glyph of, would go to another font and
    // split the sequence there.
    QTextCharFormat format;
    format.setFontFamilies(QStringList{theme::colourEmojiFamily()});
    format.setFontStyleStrategy(QFont::NoFontMerging);
    return format;
}

// The emoji sequence that begins at start, and whether it shows in colour.
struct Sequence
{
    qsizetype end = 0;
    bool colour = false;
};

Sequence sequenceAt(QStringView text, qsizetype start)
{
    const qsizetype n = text.size();
    const char32_t base = codePointAt(text, start);
    qsizetype i = start + width(base);
    bool emojiStyle = false;
    bool textStyle = false;
    bool keycap = false;
    bool joined = false;   // a skin tone, a tag, another emoji after a joiner, a flag's second half
    const auto regional = [](char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; };
    if (regional(base) && i < n && regional(codePointAt(text, i))) {
        i += 2;
        joined = true;
    }
    while (i < n) {
        const char32_t cp = codePointAt(text, i);
        if (cp == kVariationEmoji) {
            emojiStyle = true;
            ++i;
        } else if (cp == kVariationText) {
            textStyle = true;
            ++i;
        } else if (cp == kKeycap) {
            keycap = true;
            ++i;
        } else if ((cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F)) {
            joined = true;
            i += 2;
        } else if (cp == kZeroWidthJoiner && i + 1 < n && joinsAfterZwj(codePointAt(text, i + 1))) {
            joined = true;
            i += 1 + width(codePointAt(text, i + 1));
        } else {
            break;
        }
    }
    // A digit, "#" or "*" is an emoji only as a keycap.
    const bool emoji = base < 0x80 ? keycap : emojiStyle || keycap || joined || showsAsEmoji(base);
    return {i, emoji && !textStyle && colourFont().supportsCharacter(base)};
}

} // namespace

QList<QTextLayout::FormatRange> colourEmojiFormats(QStringView text)
{
    QList<QTextLayout::FormatRange> ranges;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && !mayTouchEmoji(text[i].unicode()))
        ++i;
    if (i == n || theme::colourEmojiFamily().isEmpty())
        return ranges;
    static const QTextCharFormat format = colourFormat();
    qsizetype done = 0;   // the text before this is placed
    qsizetype coloured = 0;
    for (; i < n && coloured < kMaxColourEmoji; ++i) {
        const char16_t c = text[i].unicode();
        if (!mayTouchEmoji(c))
            continue;
        // A variation selector or a keycap mark belongs to the character before it.
        qsizetype start = i;
        if ((c == kVariationEmoji || c == kKeycap) && i > 0)
            start = text[i - 1].isLowSurrogate() && i > 1 ? i - 2 : i - 1;
        if (start < done)
            continue;
        const Sequence s = sequenceAt(text, start);
        done = s.end;
        if (s.colour) {
            if (!ranges.isEmpty() && ranges.back().start + ranges.back().length == int(start))
                ranges.back().length = int(s.end) - ranges.back().start;
            else
                ranges.append({int(start), int(s.end - start), format});
            ++coloured;
        }
        i = std::max(i, s.end - 1);
    }
    return ranges;
}

} // namespace markdown
