/*
 * Presents the blocks of the Markdown preview to screen readers as trees of nodes, one tree for
 * each slot of the view. buildBlockNodes walks a parsed block with TreeBuilder, which numbers the
 * text units in the layout's order. A Node keeps its unit number and looks up text, lines and
 * rectangles in the laid block when asked. Reads of the view's private state go through
 * PreviewAccess. A node remembers the view's generation from when it was built and counts as
 * invalid once that changes. NodeCache holds the registration ids, by which clear() deletes the
 * nodes.
 */
#include "preview/accessible_nodes.h"

#include "preview/block_layout.h"
#include "preview/markdown_view.h"

#include <QPointer>
#include <QScrollBar>
#include <QStringList>
#include <QTextLine>

#include <algorithm>
#include <cmath>

namespace markdown {

// A node stores this number when it is built, and isValid() compares the two to tell whether the
// node still belongs to what the view shows.
quint64 PreviewAccess::generation(const MarkdownView &v)
{
    return v.m_generation;
}

std::size_t PreviewAccess::blockCount(const MarkdownView &v)
{
    return v.m_slots.size();
}

Block PreviewAccess::block(const MarkdownView &v, std::size_t i)
{
    return v.slotBlock(i);
}

// Lays the block out on demand, as a slot may so far hold only a height. The view is not const
// because this can change heights and positions. An index past the end gives null; Node code
// dereferences the result, so isValid() must hold before the call.
const LaidBlock *PreviewAccess::laid(MarkdownView &v, std::size_t i)
{
    if (i >= v.m_slots.size())
        return nullptr;
    if (!v.m_slots[i].laid) {
        // The earlier height is kept for comparison: only a changed height can shift the blocks,
        // so an equal one saves the reflow.
        const qreal before = v.m_slots[i].height;
        v.layOut(i);
        if (v.m_slots[i].height != before)
            v.reflow();
    }
    return v.m_slots[i].laid.get();
}

// Top left corner of a block in viewport coordinates. A slot at y 500 in a view scrolled by 300
// starts at 200 plus the inset.
QPointF PreviewAccess::origin(const MarkdownView &v, std::size_t i)
{
    return {StyleSheet::kInset, v.m_slots[i].y + StyleSheet::kInset - v.verticalScrollBar()->value()};
}

QRectF PreviewAccess::blockRect(const MarkdownView &v, std::size_t i)
{
    return {origin(v, i), QSizeF(v.m_width, v.m_slots[i].height)};
}

// Sideways scroll of a code run; a run without an entry counts as 0.
qreal PreviewAccess::codeScroll(const MarkdownView &v, std::size_t i, int run)
{
    return v.m_slots[i].codeScroll.value(run, 0);
}

int PreviewAccess::slotAt(const MarkdownView &v, const QPoint &viewportPos)
{
    if (v.m_slots.empty())
        return -1;
    return v.slotAt(v.toDocument(viewportPos).y());
}

// Slot 12 holding part 3 gives 9. A slot that is no part is its own head, and so is one whose part
// number exceeds its index, which keeps the unsigned subtraction from wrapping round.
std::size_t PreviewAccess::tableHeadSlot(const MarkdownView &v, std::size_t i)
{
    // A long table's rows are parts of one block, one slot each, the header in the first.
    const MarkdownView::Slot &s = v.m_slots[i];
    return s.isPart && s.part <= i ? i - s.part : i;
}

// The view has a single selection, so at most one slot and run match it. On false the outputs are
// left untouched. The anchor may lie after the cursor, and equal values mean a bare cursor.
bool PreviewAccess::selection(const MarkdownView &v, std::size_t i, int run, int *anchor, int *cursor)
{
    if (v.m_selection.slot != int(i) || v.m_selection.run != run)
        return false;
    *anchor = v.m_selection.anchor;
    *cursor = v.m_selection.cursor;
    return true;
}

// Replaces the view's selection wherever it was. Node passes the first run of a group, with
// offsets counted from the start of that group.
void PreviewAccess::select(MarkdownView &v, std::size_t i, int run, int anchor, int cursor)
{
    v.m_selection = {int(i), run, anchor, cursor};
    v.viewport()->update();
}

void PreviewAccess::clearSelection(MarkdownView &v)
{
    v.m_selection = {};
    v.viewport()->update();
}

// Here y is measured from the top of the block. The scroll bar clamps the value, so a target near
// the end of the document stops at the maximum.
void PreviewAccess::scrollTo(MarkdownView &v, std::size_t i, qreal y)
{
    v.verticalScrollBar()->setValue(int(std::lround(v.m_slots[i].y + y)));
}

namespace {

QString inlineText(const std::vector<Inline> &inlines)
{
    QString out;
    appendInlineText(out, inlines);
    return out;
}

// Collects in reading order, depth first, which is what lets linkRect() find links by their index.
// It does not descend into a link, so no link is listed inside another. The pointers lead into the
// given inlines and are good only as long as those live.
void collectLinks(const std::vector<Inline> &inlines, std::vector<const Inline *> *out)
{
    for (const Inline &in : inlines) {
        if (in.kind == Inline::Kind::Link)
            out->push_back(&in);
        else
            collectLinks(in.children, out);
    }
}

// One element of a top-level block: a heading, paragraph, list, list item, link,
// table, table cell, code block, quote or rule. Elements that show text (a "text
// unit" of the layout) expose it with offsets and character rectangles.
class Node : public QAccessibleInterface,
             public QAccessibleTextInterface,
             public QAccessibleTableInterface,
             public QAccessibleTableCellInterface
{
public:
    Node(MarkdownView *view, quint64 generation, std::size_t slot, QAccessible::Role role)
        : m_view(view), m_generation(generation), m_slot(slot), m_role(role) {}

    // Becomes null when the view is destroyed, so that isValid() fails instead of reading a dead
    // widget.
    QPointer<MarkdownView> m_view;
    quint64 m_generation = 0;
    std::size_t m_slot = 0;
    QAccessible::Role m_role;
    // Parent and children are plain pointers without ownership. Nodes are deleted one by one
    // through their registered ids, so a destructor that freed the children would delete them
    // twice.
    QAccessibleInterface *m_parent = nullptr;
    std::vector<Node *> m_children;
    int m_unit = -1;              // the text unit shown, for text elements
    // A half-open range: a quote whose three paragraphs are units 2, 3 and 4 has begin 2 and end
    // 5.
    int m_unitBegin = 0;          // the units inside, for rectangles
    int m_unitEnd = 0;
    int m_level = 0;              // heading
    bool m_code = false;
    int m_task = 0;               // list item: 0 none, 1 open, 2 done
    QString m_name;               // link text, an ordered list item's number
    std::vector<int> m_textUnits; // list item: the units of its own text, nested lists left out
    QString m_href;               // link
    int m_linkIndex = -1;         // among the links of its parent
    int m_row = -1;               // table cell
    int m_column = -1;
    int m_rows = 0;               // table
    int m_columns = 0;
    bool m_headerRow = false;     // the first row is the header (not in a later piece of a long table)

    // QAccessibleInterface
    bool isValid() const override
    {
        // The view is tested first because both other checks read it. Methods that reach into the
        // layout rely on this test, so it has to come before them.
        return m_view && PreviewAccess::generation(*m_view) == m_generation
            && m_slot < PreviewAccess::blockCount(*m_view);
    }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return m_parent; }
    QAccessibleInterface *child(int index) const override
    {
        return index >= 0 && index < int(m_children.size()) ? m_children[std::size_t(index)] : nullptr;
    }
    int childCount() const override { return int(m_children.size()); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto it = std::find(m_children.begin(), m_children.end(), child);
        return it == m_children.end() ? -1 : int(it - m_children.begin());
    }
    // Takes screen coordinates, as rect() returns them. Only direct children are tried and the
    // first match wins; to get to a link inside a list item, the caller asks the returned child
    // again.
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (Node *c : m_children) {
            if (c->rect().contains(x, y))
                return c;
        }
        return nullptr;
    }
    QAccessible::Role role() const override { return m_role; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        // An invalid node returns here, since the geometry below needs a living view.
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        if (m_unit >= 0) {
            s.selectableText = true;
            s.multiLine = true;
        }
        if (m_task) {
            s.checkable = true;
            s.checked = m_task == 2;
        }
        if (m_role == QAccessible::Link)
            s.linked = true;
        const QRect r = rect();
        // The viewport in screen coordinates, to compare with rect(). An element scrolled out of
        // it is reported as offscreen even when the window itself is in full view.
        const QRect shown(m_view->viewport()->mapToGlobal(QPoint(0, 0)), m_view->viewport()->size());
        s.offscreen = !r.intersects(shown);
        s.invisible = s.offscreen;
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        switch (t) {
        case QAccessible::Name:
            if (m_role == QAccessible::Link)
                return m_name;
            // Names stop at 1000 characters. The full text stays available through the text
            // interface of the element that shows the unit.
            if (m_role == QAccessible::ListItem)
                return itemText().left(1000);
            return m_unit >= 0 ? unitText().left(1000) : QString();
        case QAccessible::Value:
            return m_role == QAccessible::Link ? m_href : QString();
        case QAccessible::Description:
            // Qt's AT-SPI bridge passes neither object attributes nor unknown text
            // attributes: the description is what carries a heading's level and a
            // link's target to every screen reader.
            if (m_role == QAccessible::Heading)
                return MarkdownView::tr("Level %1").arg(m_level);
            return m_role == QAccessible::Link ? m_href : QString();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override {}
    // Unites the rectangles of the runs that belong to the element and moves the result to the
    // screen. A link has no runs of its own and measures its characters in the parent's text
    // instead.
    QRect rect() const override
    {
        if (!isValid())
            return {};
        if (m_role == QAccessible::Link)
            return linkRect();
        const LaidBlock *b = PreviewAccess::laid(*m_view, m_slot);
        QRectF r;
        // A text element with unit 4 looks for runs in [4, 5); a container uses the range of units
        // recorded when it was built.
        const int begin = m_unit >= 0 ? m_unit : m_unitBegin;
        const int end = m_unit >= 0 ? m_unit + 1 : m_unitEnd;
        for (const TextRun &run : b->runs) {
            if (run.unit >= begin && run.unit < end)
                r = r.united(run.rect());
        }
        // Asked for only after laid(), which may change this slot's height and reflow the view; a
        // rectangle taken earlier could be stale.
        const QRectF block = PreviewAccess::blockRect(*m_view, m_slot);
        // An element without runs, such as a rule, takes the whole block's rectangle.
        if (r.isNull())
            r = block;
        else
            r.translate(block.topLeft());
        return toGlobal(r);
    }
    // Each base class has its own address inside the object, so the pointer must be cast to the
    // wanted interface before it turns into void *. Links, lists and quotes keep unit -1 and so
    // offer no text interface.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface && m_unit >= 0)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::TableInterface && m_role == QAccessible::Table)
            return static_cast<QAccessibleTableInterface *>(this);
        if (type == QAccessible::TableCellInterface && (m_role == QAccessible::Cell || m_role == QAccessible::ColumnHeader))
            return static_cast<QAccessibleTableCellInterface *>(this);
        return nullptr;
    }

    // QAccessibleTextInterface: offsets count the unit's text, pieces split by
    // images joined by a line end (the pieces of a long text join without one).
    struct Piece
    {
        int run = -1;
        int start = 0;   // offset of the run's first character
    };
    // Lists the runs of this unit with their offsets in the unit's text. Runs "abc" and "de" split
    // by an image start at 0 and 4, with the line end at 3; if the second continues the first, it
    // starts at 3. The counting has to agree with unitText(), which joins the runs by the same
    // rule.
    std::vector<Piece> pieces() const
    {
        std::vector<Piece> out;
        const LaidBlock *b = PreviewAccess::laid(*m_view, m_slot);
        int offset = 0;
        for (int k = 0; k < int(b->runs.size()); ++k) {
            if (b->runs[std::size_t(k)].unit != m_unit)
                continue;
            if (!out.empty() && !b->runs[std::size_t(k)].continues)
                ++offset;
            out.push_back({k, offset});
            offset += int(b->runs[std::size_t(k)].layout->text().size());
        }
        return out;
    }
    QString unitText() const { return unitText(m_unit); }
    QString unitText(int unit) const
    {
        const LaidBlock *b = PreviewAccess::laid(*m_view, m_slot);
        QString t;
        bool first = true;
        for (const TextRun &run : b->runs) {
            if (run.unit != unit)
                continue;
            if (!first && !run.continues)
                t += u'\n';
            t += run.text();
            first = false;
        }
        return t;
    }
    // What a list item is read as: its number in an ordered list, then its own text. A
    // bullet says nothing the role does not.
    QString itemText() const
    {
        QStringList parts;
        if (!m_name.isEmpty())
            parts.append(m_name);
        // simplified() turns line ends and repeated spaces into single spaces, so that the item
        // reads as one line.
        for (const int unit : m_textUnits)
            parts.append(unitText(unit).simplified());
        // A unit without text would otherwise leave a stray space: "3." with the texts "Buy" and
        // "" gives "3. Buy".
        parts.removeAll(QString());
        return parts.join(u' ');
    }
    // The piece holding an offset and the position inside it.
    bool locate(int offset, Piece *piece, int *pos) const
    {
        const std::vector<Piece> list = pieces();
        if (list.empty())
            return false;
        const LaidBlock *b = PreviewAccess::laid(*m_view, m_slot);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const int length = int(b->runs[std::size_t(list[i].run)].layout->text().size());
            // An offset at a piece's end belongs to that piece: with "abc" at 0 and "de" at 4,
            // offset 3 is the end of the first and 4 the start of the second. Offsets below 0 are
            // clamped to the first piece's start, those past the end to the last piece's end.
            if (offset <= list[i].start + length || i + 1 == list.size()) {
                *piece = list[i];
                *pos = std::clamp(offset - list[i].start, 0, length);
                return true;
            }
        }
        return false;
    }
    // The reference leads into the laid block, so use it at once and do not keep it across a new
    // layout.
    const TextRun &runOf(const Piece &p) const
    {
        return PreviewAccess::laid(*m_view, m_slot)->runs[std::size_t(p.run)];
    }
    QRect toGlobal(const QRectF &viewportRect) const
    {
        return QRect(m_view->viewport()->mapToGlobal(viewportRect.topLeft().toPoint()),
                     viewportRect.size().toSize());
    }

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !isValid())
            return;
        for (const Piece &p : pieces()) {
            int anchor = 0;
            int cursor = 0;
            // setSelection() stores a selection under the first run of a group, with offsets
            // through the whole group. Continued runs add no separator to the unit's text, so
            // adding the first piece's start is enough even when the selection reaches into a
            // later run.
            if (PreviewAccess::selection(*m_view, m_slot, p.run, &anchor, &cursor) && anchor != cursor) {
                *startOffset = p.start + std::min(anchor, cursor);
                *endOffset = p.start + std::max(anchor, cursor);
            }
        }
    }
    // A bare cursor has equal ends and counts as no selection.
    int selectionCount() const override
    {
        int start = 0;
        int end = 0;
        selection(0, &start, &end);
        return start != end ? 1 : 0;
    }
    // The view holds one selection, so adding one replaces what was there.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int) override
    {
        if (isValid())
            PreviewAccess::clearSelection(*m_view);
    }
    // A selection stays inside one run, as with the pointer.
    void setSelection(int, int startOffset, int endOffset) override
    {
        Piece a;
        Piece b;
        int from = 0;
        int to = 0;
        if (!isValid() || !locate(startOffset, &a, &from) || !locate(endOffset, &b, &to))
            return;
        const LaidBlock &laid = *PreviewAccess::laid(*m_view, m_slot);
        const RunGroup group = groupOf(laid, a.run);
        // locate() gives positions inside a run, while the view counts from the start of the
        // group, so the run's own start is added.
        from += runOf(a).start;
        // An end in another group is cut to the end of the first one. With "abc" and "de" split by
        // an image, a request for 1 to 5 selects 1 to 3, that is "bc".
        to = groupOf(laid, b.run).first == group.first ? to + runOf(b).start : group.length;
        PreviewAccess::select(*m_view, m_slot, group.first, from, to);
    }
    int cursorPosition() const override
    {
        if (!isValid())
            return 0;
        for (const Piece &p : pieces()) {
            int anchor = 0;
            int cursor = 0;
            // A selection or cursor elsewhere in the view matches no piece, and the position is
            // then reported as 0.
            if (PreviewAccess::selection(*m_view, m_slot, p.run, &anchor, &cursor))
                return p.start + cursor;
        }
        return 0;
    }
    void setCursorPosition(int position) override
    {
        Piece p;
        int pos = 0;
        if (!isValid() || !locate(position, &p, &pos))
            return;
        pos += runOf(p).start;
        // A selection with equal ends serves as the cursor; any earlier selection in the view
        // goes.
        PreviewAccess::select(*m_view, m_slot, groupOf(*PreviewAccess::laid(*m_view, m_slot), p.run).first, pos, pos);
    }
    QString text(int startOffset, int endOffset) const override
    {
        return isValid() ? unitText().mid(startOffset, endOffset - startOffset) : QString();
    }
    int characterCount() const override { return isValid() ? int(unitText().size()) : 0; }
    // Finds the line and the x positions on both sides of the character, then moves from the run
    // through the block and the viewport to the screen. The offset just past the text has no
    // character and gives an empty rectangle.
    QRect characterRect(int offset) const override
    {
        Piece p;
        int pos = 0;
        if (!isValid() || offset < 0 || offset >= characterCount() || !locate(offset, &p, &pos))
            return {};
        const TextRun &run = runOf(p);
        const QTextLayout &layout = *run.layout;
        if (layout.lineCount() == 0)
            return {};
        // The line end between two pieces is located just after a run's last character. For "abc"
        // that is position 3, so the line is looked up with 2, the last real character.
        const QTextLine line = layout.lineForTextPosition(std::min(pos, int(layout.text().size()) - 1));
        if (!line.isValid())
            return {};
        const qreal x = line.cursorToX(pos);
        // At the end of a line there is no further position, so next equals x and the width below
        // becomes 1.
        const qreal next = pos + 1 <= line.textStart() + line.textLength() ? line.cursorToX(pos + 1) : x;
        const qreal scroll = run.code ? PreviewAccess::codeScroll(*m_view, m_slot, p.run) : 0;
        // In right-to-left text the next position lies to the left, hence the minimum and the
        // absolute value. Scrolled code is shown shifted left, so its scroll is subtracted.
        const QRectF local(std::min(x, next) - scroll, line.y(), std::max<qreal>(std::abs(next - x), 1),
                           line.height());
        return toGlobal(local.translated(run.pos + PreviewAccess::origin(*m_view, m_slot)));
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        if (!isValid())
            return -1;
        // The way back from characterRect(): from the screen to the viewport, then to the block
        // and, further down, to the run. The code scroll is added here where it was subtracted
        // there.
        const QPointF local = QPointF(m_view->viewport()->mapFromGlobal(point)) - PreviewAccess::origin(*m_view, m_slot);
        for (const Piece &p : pieces()) {
            const TextRun &run = runOf(p);
            if (!run.rect().contains(local))
                continue;
            const qreal scroll = run.code ? PreviewAccess::codeScroll(*m_view, m_slot, p.run) : 0;
            const QPointF in = local - run.pos + QPointF(scroll, 0);
            for (int i = 0; i < run.layout->lineCount(); ++i) {
                const QTextLine line = run.layout->lineAt(i);
                // Lines come from top to bottom, so the first whose lower edge lies below the
                // point is the one hit.
                if (in.y() < line.y() + line.height())
                    return p.start + line.xToCursor(in.x());
            }
        }
        return -1;
    }
    void scrollToSubstring(int startIndex, int) override
    {
        Piece p;
        int pos = 0;
        if (!isValid() || !locate(startIndex, &p, &pos))
            return;
        const TextRun &run = runOf(p);
        const QTextLine line = run.layout->lineForTextPosition(pos);
        // Puts the line with the start index near the top of the viewport, as far as the scroll
        // range allows. The end index plays no part.
        PreviewAccess::scrollTo(*m_view, m_slot, run.pos.y() + (line.isValid() ? line.y() : 0));
    }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        // The offset equal to the length is accepted, since a cursor may stand there. One further
        // out gets an empty range at itself. Otherwise the attributes hold for the whole unit, so
        // the range is the full text.
        if (offset < 0 || offset > *endOffset) {
            *startOffset = *endOffset = offset;
            return {};
        }
        if (m_role == QAccessible::Heading)
            return QStringLiteral("level:%1;").arg(m_level);
        if (m_code)
            return QStringLiteral("family-name:monospace;");
        return {};
    }
    // Lines as they are shown, so that reading by line follows the wrapping.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset, int *endOffset) const override
    {
        // Other boundaries do not depend on the wrapping, so Qt's own implementation serves them
        // from text() and characterCount(). An invalid node goes there too and yields empty text.
        if (type != QAccessible::LineBoundary || !isValid())
            return QAccessibleTextInterface::textAtOffset(offset, type, startOffset, endOffset);
        return lineAround(offset, 0, startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                             int *endOffset) const override
    {
        if (type != QAccessible::LineBoundary || !isValid())
            return QAccessibleTextInterface::textBeforeOffset(offset, type, startOffset, endOffset);
        return lineAround(offset, -1, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                            int *endOffset) const override
    {
        if (type != QAccessible::LineBoundary || !isValid())
            return QAccessibleTextInterface::textAfterOffset(offset, type, startOffset, endOffset);
        return lineAround(offset, 1, startOffset, endOffset);
    }
    // The shown line holding the offset, or the one before or after it.
    QString lineAround(int offset, int step, int *startOffset, int *endOffset) const
    {
        *startOffset = *endOffset = -1;
        struct Line { int start; int end; };
        // Line ranges of all pieces in offsets of the unit, so that stepping by one can pass from
        // one piece into the next.
        std::vector<Line> lines;
        for (const Piece &p : pieces()) {
            const QTextLayout &layout = *runOf(p).layout;
            for (int i = 0; i < layout.lineCount(); ++i) {
                const QTextLine line = layout.lineAt(i);
                lines.push_back({p.start + line.textStart(), p.start + line.textStart() + line.textLength()});
            }
        }
        int at = -1;
        for (int i = 0; i < int(lines.size()); ++i) {
            if (offset >= lines[std::size_t(i)].start
                && (offset < lines[std::size_t(i)].end || i + 1 == int(lines.size())))
                at = i;
        }
        at += step;
        // Stepping before the first line or past the last returns empty text and leaves both
        // offsets at -1.
        if (at < 0 || at >= int(lines.size()))
            return {};
        *startOffset = lines[std::size_t(at)].start;
        *endOffset = lines[std::size_t(at)].end;
        return unitText().mid(*startOffset, *endOffset - *startOffset);
    }

    // A link's rectangle: its text inside the parent's text (links are found in order).
    QRect linkRect() const
    {
        // Links are made only by addLinks(), which gives them a text element as parent, so the
        // cast holds.
        const auto *text = static_cast<const Node *>(m_parent);
        const QString all = text->unitText();
        int from = 0;
        // Steps over the earlier links so that a repeated text finds its own place. In "see here
        // or here" the second link skips the match at 4, searches on from 8 and finds 12.
        for (int i = 0; i < m_linkIndex; ++i) {
            const auto *before = static_cast<const Node *>(text->child(i));
            const int at = int(all.indexOf(before->m_name, from));
            if (at >= 0)
                from = at + int(before->m_name.size());
        }
        const int start = int(all.indexOf(m_name, from));
        // A link without text, or one whose text is not found, falls back to the parent's
        // rectangle.
        if (start < 0 || m_name.isEmpty())
            return text->rect();
        QRect r;
        // A link wrapped over two lines gets one rectangle around both parts.
        for (int i = start; i < start + int(m_name.size()); ++i)
            r = r.united(text->characterRect(i));
        return r;
    }

    // QAccessibleTableInterface: cells row by row, the first row is the header.
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        if (row < 0 || column < 0 || row >= m_rows || column >= m_columns)
            return nullptr;
        // In a table of 3 columns, row 2 and column 1 is child 7. This holds because buildTable()
        // adds a node for each column of each row, even where the row is short.
        return child(row * m_columns + column);
    }
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface *> selectedCells() const override { return {}; }
    QString columnDescription(int column) const override
    {
        const QAccessibleInterface *head = headerCell(column);
        return head ? head->text(QAccessible::Name) : QString();
    }
    // The header cell of a column, which a later piece of a long table finds in its first.
    QAccessibleInterface *headerCell(int column) const
    {
        if (m_headerRow)
            return cellAt(0, column);
        if (!isValid())
            return nullptr;
        // A later piece asks the document's interface for the first piece. This relies on the
        // document's children standing in slot order. If this slot is its own head, there is no
        // earlier piece to ask.
        const std::size_t head = PreviewAccess::tableHeadSlot(*m_view, m_slot);
        QAccessibleInterface *document = QAccessible::queryAccessibleInterface(m_view.data());
        if (head == m_slot || !document)
            return nullptr;
        QAccessibleInterface *first = document->child(int(head));
        QAccessibleTableInterface *table = first ? first->tableInterface() : nullptr;
        return table ? table->cellAt(0, column) : nullptr;
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override { return m_columns; }
    int rowCount() const override { return m_rows; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *) override {}

    // QAccessibleTableCellInterface
    bool isSelected() const override { return false; }
    QList<QAccessibleInterface *> columnHeaderCells() const override
    {
        // A header cell has no header above it. For other cells the parent is the table node that
        // buildTable() made, so the cast holds.
        QAccessibleInterface *head = m_role == QAccessible::ColumnHeader
            ? nullptr
            : static_cast<const Node *>(m_parent)->headerCell(m_column);
        return head ? QList<QAccessibleInterface *>{head} : QList<QAccessibleInterface *>{};
    }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_column; }
    int rowIndex() const override { return m_row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return m_parent; }
};

// Builds the nodes of one slot while counting text units. The walk must meet the units in the
// layout's order: one skipped or counted twice would give the nodes after it the text and
// rectangles of their neighbours.
class TreeBuilder
{
public:
    TreeBuilder(MarkdownView *view, quint64 generation, std::size_t slot, NodeCache &cache)
        : m_view(view), m_generation(generation), m_slot(slot), m_cache(cache) {}

    Node *build(const Block &b, QAccessibleInterface *parent)
    {
        Node *n = nullptr;
        const int begin = m_unit;
        // Each kind needs a case that sets n, as the lines after the switch write to it.
        switch (b.kind) {
        case Block::Kind::Paragraph:
        case Block::Kind::Heading:
        case Block::Kind::Html:
            n = make(b.kind == Block::Kind::Heading ? QAccessible::Heading : QAccessible::Paragraph, parent);
            n->m_level = b.level;
            n->m_unit = m_unit++;
            addLinks(n, b.inlines);
            break;
        case Block::Kind::Code:
            n = make(QAccessible::Section, parent);
            n->m_code = true;
            n->m_unit = m_unit++;
            break;
        case Block::Kind::Quote:
            n = make(QAccessible::Grouping, parent);
            for (const Block &c : b.children)
                n->m_children.push_back(build(c, n));
            break;
        case Block::Kind::BulletList:
        case Block::Kind::OrderedList:
            n = buildList(b, parent);
            break;
        // An item built here gets neither number nor task state; buildList() sets those for the
        // items of a list.
        case Block::Kind::ListItem:
            n = make(QAccessible::ListItem, parent);
            addItemChildren(n, b);
            break;
        case Block::Kind::Table:
            n = buildTable(b, parent);
            break;
        case Block::Kind::ThematicBreak:
            n = make(QAccessible::Separator, parent);
            break;
        }
        // The counter's advance during the switch gives the range, nested elements included: a
        // quote holding two paragraphs from unit 0 gets 0 and 2. A rule advances nothing, so its
        // range is empty.
        n->m_unitBegin = begin;
        n->m_unitEnd = m_unit;
        return n;
    }

private:
    Node *buildList(const Block &b, QAccessibleInterface *parent)
    {
        Node *n = make(QAccessible::List, parent);
        // A list that starts at 3 names its items "3.", "4." and so on. Bullet lists count along
        // but leave the name empty.
        int number = b.start;
        for (const Block &item : b.children) {
            Node *i = make(QAccessible::ListItem, n);
            const int itemBegin = m_unit;
            i->m_task = item.task == Task::None ? 0 : item.task == Task::Open ? 1 : 2;
            if (b.kind == Block::Kind::OrderedList)
                i->m_name = QString::number(number) + u'.';
            addItemChildren(i, item);
            // Set here because list items do not pass through build(), which records the range for
            // other elements.
            i->m_unitBegin = itemBegin;
            i->m_unitEnd = m_unit;
            n->m_children.push_back(i);
            ++number;
        }
        return n;
    }

    Node *buildTable(const Block &b, QAccessibleInterface *parent)
    {
        Node *n = make(QAccessible::Table, parent);
        // The alignments give the number of columns, with at least one so that a table without
        // them still has a column.
        const auto columns = int(std::max<std::size_t>(b.aligns.size(), 1));
        n->m_columns = columns;
        n->m_rows = int(b.rows.size());
        n->m_headerRow = !b.bodyOnly;
        for (std::size_t r = 0; r < b.rows.size(); ++r) {
            for (int c = 0; c < columns; ++c) {
                // A short row still gets a node for its missing cells. In a table of 3 columns, a
                // row of two cells takes two units, its third node keeps -1, and the next row goes
                // on with the following number.
                Node *cell = make(r == 0 && n->m_headerRow ? QAccessible::ColumnHeader : QAccessible::Cell, n);
                cell->m_row = int(r);
                cell->m_column = c;
                // The layout gives a unit only to the cells a row really has.
                if (std::size_t(c) < b.rows[r].size()) {
                    cell->m_unit = m_unit++;
                    addLinks(cell, b.rows[r][std::size_t(c)]);
                }
                n->m_children.push_back(cell);
            }
        }
        return n;
    }

    // Makes and registers a node, and notes its id in the cache. Nodes have to be created here:
    // one made elsewhere would be missed by NodeCache::clear().
    Node *make(QAccessible::Role role, QAccessibleInterface *parent)
    {
        auto *n = new Node(m_view, m_generation, m_slot, role);
        n->m_parent = parent;
        m_cache.ids.push_back(QAccessible::registerAccessibleInterface(n));
        return n;
    }

    void addItemChildren(Node *item, const Block &b)
    {
        for (const Block &c : b.children) {
            // Read before build(), which advances the counter.
            const int unit = m_unit;
            Node *child = build(c, item);
            // A child that shows text itself, such as a paragraph or code block, took exactly this
            // number. A nested list or quote has -1, so its text stays out of the item's own.
            if (child->m_unit == unit)
                item->m_textUnits.push_back(unit);
            item->m_children.push_back(child);
        }
    }

    void addLinks(Node *text, const std::vector<Inline> &inlines)
    {
        std::vector<const Inline *> links;
        collectLinks(inlines, &links);
        for (const Inline *link : links) {
            Node *l = make(QAccessible::Link, text);
            l->m_name = inlineText(link->children);
            l->m_href = link->text;
            // The index equals the link's place among the children, which linkRect() uses to walk
            // the links before it. Text elements must therefore have only links as children, in
            // text order.
            l->m_linkIndex = int(text->m_children.size());
            text->m_children.push_back(l);
        }
    }

    MarkdownView *m_view;
    quint64 m_generation;
    std::size_t m_slot;
    NodeCache &m_cache;
    // The number the next text unit gets.
    int m_unit = 0;
};

// The preview as a read-only document whose children are its top-level blocks.
// The document's own text interface gives all the text in reading order.

} // namespace

// Destroying a node does not follow its pointers to others, so the ids can go in any order.
// Pointers to these nodes must not be used afterwards, which is why top is emptied as well.
void NodeCache::clear()
{
    for (QAccessible::Id id : ids)
        QAccessible::deleteAccessibleInterface(id);
    ids.clear();
    top.clear();
}

// Builds the nodes of one top-level block in the order the layout counts its text units.

QAccessibleInterface *buildBlockNodes(MarkdownView *view, std::size_t slot, NodeCache &cache,
                                      QAccessibleInterface *parent)
{
    // Units count from 0 in each slot, so each block needs a builder of its own. The generation
    // read here marks the whole tree.
    TreeBuilder builder(view, PreviewAccess::generation(*view), slot, cache);
    // The block is returned by value and lives until build() has finished. Nodes copy the names
    // and targets they need, so none of them points into it later.
    return builder.build(PreviewAccess::block(*view, slot), parent);
}

} // namespace markdown
