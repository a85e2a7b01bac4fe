/*
 * Describes a change of text as one replaced range: a position, the characters removed and the
 * count of those added. One function finds the range by trimming what both texts share at each
 * end; the other folds a later edit into an earlier one, for which it needs the text as it stands
 * after the later edit.
 */
#include "markdown/text_edit.h"

#include <algorithm>
#include <cstring>

namespace markdown {

namespace {

qsizetype commonPrefix(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    constexpr qsizetype kBlock = 1024;
    qsizetype i = 0;
    // Whole blocks are compared first; the block that differs, or the short tail, is walked by
    // character below.
    while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock * sizeof(QChar)) == 0)
        i += kBlock;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

qsizetype commonSuffix(QStringView a, QStringView b, qsizetype limit)
{
    constexpr qsizetype kBlock = 1024;
    const QChar *ea = a.data() + a.size();
    const QChar *eb = b.data() + b.size();
    qsizetype i = 0;
    while (i + kBlock <= limit && std::memcmp(ea - i - kBlock, eb - i - kBlock, kBlock * sizeof(QChar)) == 0)
        i += kBlock;
    while (i < limit && ea[-i - 1] == eb[-i - 1])
        ++i;
    return i;
}

} // namespace

TextEdit diffTexts(QStringView before, QStringView after)
{
    const qsizetype prefix = commonPrefix(before, after);
    // The limit keeps the suffix off characters the prefix took: from "aaa" to "aa" the prefix is
    // 2 and the limit 0, giving one "a" removed at 2.
    const qsizetype suffix = commonSuffix(before, after, std::min(before.size(), after.size()) - prefix);
    return {prefix, before.mid(prefix, before.size() - prefix - suffix).toString(), after.size() - prefix - suffix};
}

void mergeEdits(TextEdit &combined, const TextEdit &next, QStringView text)
{
    const qsizetype p = next.position;
    const qsizetype r = next.removed.size();
    const qsizetype s = combined.position;
    const qsizetype e = s + combined.added;   // end of combined's characters before next
    if (p >= s && p + r <= e) {
        // Inside what combined already covers: typing on at the same place.
        combined.added += next.added - r;
        return;
    }
    // The text before next, character by character: outside next's range it is still in text.
    const auto before = [&](qsizetype from, qsizetype to) {
        QString out;
        out.reserve(to - from);
        for (qsizetype i = from; i < to;) {
            if (i < p) {
                const qsizetype n = std::min(to, p) - i;
                out.append(text.mid(i, n));
                i += n;
            } else if (i < p + r) {
                const qsizetype n = std::min(to, p + r) - i;
                out.append(QStringView(next.removed).mid(i - p, n));
                i += n;
            } else {
                // Behind next's range, text is shifted by next.added - r.
                out.append(text.mid(i - r + next.added, to - i));
                i = to;
            }
        }
        return out;
    };
    // The union of both ranges, with any gap between them. Combined at 5 with 3 added, then one
    // character removed at 2: from 2, to 8, added 6 - 1 + 0 = 5.
    const qsizetype from = std::min(s, p);
    const qsizetype to = std::max(e, p + r);
    combined.removed = before(from, s) + combined.removed + before(e, to);
    combined.position = from;
    combined.added = to - from - r + next.added;
}

} // namespace markdown
