#pragma once

#include <QString>
#include <QStringView>

namespace text {

// One change of a text: the characters [position, position + removed.size()) of the
// earlier text became the `added` characters at position of the later one. The removed
// characters travel with the change, so that whoever follows the text needs no copy of
// its own to know what was there.
struct TextEdit
{
    qsizetype position = 0;
    QString removed;
    qsizetype added = 0;
};

// How many characters a and b share at their start, and then at their end, the two
// never overlapping.
struct CommonEnds
{
    qsizetype prefix = 0;
    qsizetype suffix = 0;
};
CommonEnds commonEnds(QStringView a, QStringView b);

// The change from before to after, found by comparing both ends.
TextEdit diffTexts(QStringView before, QStringView after);

// Folds next, a change made to the text that combined produced, into combined, so that
// it gives the text after both. text is the text after next.
void mergeEdits(TextEdit &combined, const TextEdit &next, QStringView text);

} // namespace text
