#pragma once

#include <QStringView>

namespace markdown {

// Where a text may be cut so that no character as the user sees it (a grapheme cluster:
// a letter with its marks, an emoji with its skin tone or its ZWJ sequence, a flag) is
// shown in two halves.

// Whether a cut before i keeps every cluster whole. It may refuse a few cuts that would
// do no harm, never one inside a cluster. oddFlags: an odd number of regional indicators
// (the halves of flags) stands right before i.
bool canCutBefore(QStringView text, qsizetype i, bool oddFlags);
// The same, for the characters that may join others (asked for each character of a long
// text: the common cases are answered inline).
bool canCutBeforeJoining(QStringView text, qsizetype i, bool oddFlags);

inline bool canCutBefore(QStringView text, qsizetype i, bool oddFlags)
{
    if (i <= 0 || i >= text.size())
        return true;
    const char16_t c = text[i].unicode();
    const char16_t before = text[i - 1].unicode();
    // Nothing below the combining marks joins a cluster but a line end, and no Chinese
    // character joins the one before it.
    if (c < 0x300 && before < 0x300)
        return !(before == u'\r' && c == u'\n');
    if (c >= 0x3400 && c <= 0x9FFF && before >= 0x3040 && before <= 0x9FFF)
        return true;
    return canCutBeforeJoining(text, i, oddFlags);
}

// Whether a regional indicator begins at i.
inline bool isRegionalIndicatorAt(QStringView text, qsizetype i)
{
    return i >= 0 && i + 1 < text.size() && text[i].unicode() == 0xD83C && text[i + 1].unicode() >= 0xDDE6
        && text[i + 1].unicode() <= 0xDDFF;
}
// The last cluster boundary at or before at, found in the text around it.
qsizetype clusterBoundaryAtOrBefore(QStringView text, qsizetype at);

} // namespace markdown
