#pragma once

#include <QStringView>
#include <QTextOption>

namespace theme {

// How a paragraph of text wraps. Past this many characters without a blank, a paragraph
// wraps anywhere: breaking at word boundaries scans the rest of such a run for every
// line, so its cost grows with the square of the run (a pasted data URI, a base64 block).
inline constexpr qsizetype kLongestWord = 2000;

bool hasLongWord(QStringView text);

inline QTextOption::WrapMode wrapModeFor(QStringView text)
{
    return hasLongWord(text) ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

} // namespace theme
