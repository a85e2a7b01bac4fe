/*
 * Looks for an overlong run of characters without a blank.
 */
#include "theme/wrapping.h"

namespace theme {

bool hasLongWord(QStringView text)
{
    // A text this short cannot hold a longer run.
    if (text.size() <= kLongestWord)
        return false;
    qsizetype stretch = 0;
    for (const QChar c : text) {
        stretch = c.isSpace() ? 0 : stretch + 1;
        if (stretch > kLongestWord)
            return true;
    }
    return false;
}

} // namespace theme
