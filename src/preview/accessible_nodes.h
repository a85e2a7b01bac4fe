#pragma once

#include "markdown/block_model.h"

#include <QAccessible>
#include <QPointF>
#include <QRectF>

#include <vector>

namespace markdown {

class MarkdownView;
struct LaidBlock;

// What the screen-reader tree may read of the view.
struct PreviewAccess
{
    static quint64 generation(const MarkdownView &v);
    static std::size_t blockCount(const MarkdownView &v);
    static Block block(const MarkdownView &v, std::size_t i);
    // Lays the block out first when it is not yet.
    static const LaidBlock *laid(MarkdownView &v, std::size_t i);
    // Block coordinates to viewport coordinates.
    static QPointF origin(const MarkdownView &v, std::size_t i);
    static QRectF blockRect(const MarkdownView &v, std::size_t i);
    static qreal codeScroll(const MarkdownView &v, std::size_t i, int run);
    static int slotAt(const MarkdownView &v, const QPoint &viewportPos);
    // The block that shows the header row of the table whose rows block i shows.
    static std::size_t tableHeadSlot(const MarkdownView &v, std::size_t i);
    // The selection when it lies in the given run: anchor and cursor.
    static bool selection(const MarkdownView &v, std::size_t i, int run, int *anchor, int *cursor);
    static void select(MarkdownView &v, std::size_t i, int run, int anchor, int cursor);
    static void clearSelection(MarkdownView &v);
    static void scrollTo(MarkdownView &v, std::size_t i, qreal y);
};

// The accessible elements of one parse, registered with Qt's cache and removed from
// it when the text changes; top-level blocks are built when first asked for.
struct NodeCache
{
    quint64 generation = 0;
    std::vector<QAccessibleInterface *> top;
    std::vector<QAccessible::Id> ids;

    void clear();
};

// The elements of one top-level block, below the given parent.
QAccessibleInterface *buildBlockNodes(MarkdownView *view, std::size_t slot, NodeCache &cache,
                                      QAccessibleInterface *parent);

} // namespace markdown
