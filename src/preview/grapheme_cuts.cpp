#include "preview/grapheme_cuts.h"

#include <QChar>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace markdown {

namespace {

bool isEmojiModifier(char32_t cp)
{
    return cp >= 0x1F3FB && cp <= 0x1F3FF;
}

bool isTag(char32_t cp)
{
    return cp >= 0xE0020 && cp <= 0xE007F;
}

// Hangul written in jamo: a leading consonant joins what follows, vowels and trailing
// consonants join what comes before.
bool isHangulLeading(char16_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0xA960 && c <= 0xA97F);
}

bool isHangulFollowing(char16_t c)
{
    return (c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF);
}

} // namespace

bool canCutBeforeJoining(QStringView text, qsizetype i, bool oddFlags)
{
    const char16_t c = text[i].unicode();
    const char16_t before = text[i - 1].unicode();
    if (QChar::isLowSurrogate(c))
        return false;
    if (QChar::isHighSurrogate(c)) {
        if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
            return true;
        const char32_t cp = QChar::surrogateToUcs4(c, text[i + 1].unicode());
        if (isEmojiModifier(cp) || isTag(cp) || QChar::isMark(cp))
            return false;
        if (isRegionalIndicatorAt(text, i))
            return !oddFlags;
        return QChar::category(before) != QChar::Other_Format;   // after a joiner
    }
    // Marks, joiners and the variation selectors extend the cluster before them; a
    // joiner or an Arabic number sign (format characters) binds to the one after it.
    if (QChar::isMark(c) || c == 0x200C || c == 0x200D || c == 0xFF9E || c == 0xFF9F
        || QChar::category(before) == QChar::Other_Format)
        return false;
    return !(isHangulFollowing(c) || isHangulLeading(before));
}

qsizetype clusterBoundaryAtOrBefore(QStringView text, qsizetype at)
{
    if (at <= 0)
        return 0;
    if (at >= text.size())
        return text.size();
    // A cluster is short: the text around the point tells where it begins.
    constexpr qsizetype kAround = 64;
    const qsizetype from = std::max<qsizetype>(0, at - kAround);
    const qsizetype to = std::min(text.size(), at + kAround);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data() + from, to - from);
    finder.setPosition(at - from);
    qsizetype cut = at;
    if (!finder.isAtBoundary())
        cut = from + std::max<qsizetype>(0, finder.toPreviousBoundary());
    while (cut > 0 && text[cut].isLowSurrogate())
        --cut;
    return cut;
}

} // namespace markdown
