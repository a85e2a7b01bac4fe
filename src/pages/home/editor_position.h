#pragma once

#include <QtGlobal>

// Where a character is, counted two ways that differ by the cuts of long lines before it
// (see editorBlocks): in the editor's document, which holds a separator at each cut, and
// in the editor's text(), which does not. Each count has a type of its own, so that one is
// never passed where the other is meant.
struct DocumentPosition
{
    int value = 0;
    auto operator<=>(const DocumentPosition &) const = default;
};

struct TextPosition
{
    qsizetype value = 0;
    auto operator<=>(const TextPosition &) const = default;
};

// [start, end) of text().
struct TextRange
{
    TextPosition start;
    TextPosition end;
};
