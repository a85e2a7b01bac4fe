/*
 * Finds the one edit that turns one text into another, and folds successive edits into one. An
 * edit keeps the characters it removed but only the count of those it added. Merging therefore
 * reads the others from the text as it stands after the later edit, so edits must be merged in
 * order.
 */
#include "text/text_edit.h"

#include <algorithm>
#include <cstring>

namespace text {

CommonEnds commonEnds(QStringView a, QStringView b)
{
    // Block by block first: a 20 MB draft is compared whole.
    constexpr qsizetype kBlock = 1024;
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype prefix = 0;
    while (prefix + kBlock <= n && std::memcmp(a.data() + prefix, b.data() + prefix, kBlock * sizeof(QChar)) == 0)
        prefix += kBlock;
    while (prefix < n && a[prefix] == b[prefix])
        ++prefix;
    // The suffix gets only what the prefix left, so they never overlap: "aa" to "aaa" gives prefix
    // 2, suffix 0, one character added at 2.
    const qsizetype limit = n - prefix;
    const QChar *ea = a.data() + a.size();
    const QChar *eb = b.data() + b.size();
    qsizetype suffix = 0;
    while (suffix + kBlock <= limit && std::memcmp(ea - suffix - kBlock, eb - suffix - kBlock, kBlock * sizeof(QChar)) == 0)
        suffix += kBlock;
    while (suffix < limit && ea[-suffix - 1] == eb[-suffix - 1])
        ++suffix;
    return {prefix, suffix};
}

TextEdit diffTexts(QStringView before, QStringView after)
{
    const auto [prefix, suffix] = commonEnds(before, after);
    return {prefix, before.mid(prefix, before.size() - prefix - suffix).toString(), after.size() - prefix - suffix};
}

void mergeEdits(TextEdit &combined, const TextEdit &next, QStringView text)
{
    const qsizetype p = next.position;
    const qsizetype r = next.removed.size();
    const qsizetype s = combined.position;
    const qsizetype e = s + combined.added;   // end of combined's characters before next
    // Such an edit removes only characters that combined added, so combined.removed stays as it
    // is.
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
                // Behind next's range, characters have moved by next.added - r.
                out.append(text.mid(i - r + next.added, to - i));
                i = to;
            }
        }
        return out;
    };
    const qsizetype from = std::min(s, p);
    const qsizetype to = std::max(e, p + r);
    // If combined added 3 at 5 and next removes 1 at 10, the span is 5 to 11: removed gains
    // characters 8 to 11, and added becomes 5.
    combined.removed = before(from, s) + combined.removed + before(e, to);
    combined.position = from;
    combined.added = to - from - r + next.added;
}

} // namespace text
