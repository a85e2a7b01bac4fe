/*
 * Turns viewport positions into places in the laid-out text and acts on them. A point becomes
 * document coordinates, then a slot found by its y, then a position relative to that slot's top,
 * which is tested against the slot's runs. A selection names the first piece of a group and holds
 * two offsets into the group's joined text, so it can span the pieces of that group. A press
 * starts either a code scrollbar drag or a selection, moves continue whichever is active, and the
 * release ends both. A slot may have no layout, so its runs are read after a test of laid or a
 * successful hit.
 */
#include "preview/markdown_view.h"

#include "preview/block_layout.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextLine>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <optional>

// Pointer, wheel and keyboard: selection inside one run, the context menu, and
// the sideways scrolling of code blocks.

namespace markdown {

// The hit carries two run indices: the first piece of the group, which identifies the selection,
// and the piece under the pointer, which the word search needs. The cursor counts from the start
// of the group, so a piece starting at 40 and hit at its 5th position gives 45. A miss returns a
// default Hit, which callers recognise by a negative run.
MarkdownView::Hit MarkdownView::hitTest(const QPoint &viewportPos) const
{
    const QPointF doc = toDocument(viewportPos);
    if (m_slots.empty())
        return {};
    const int slot = slotAt(doc.y());
    const Slot &s = m_slots[std::size_t(slot)];
    if (!s.laid)
        return {};
    const QPointF local(doc.x(), doc.y() - s.y);
    for (int k = 0; k < int(s.laid->runs.size()); ++k) {
        const TextRun &r = s.laid->runs[std::size_t(k)];
        if (r.rect().contains(local))
            return {slot, groupOf(*s.laid, k).first, r.start + cursorInRun(slot, k, local), k};
    }
    return {};
}

// The result counts from the start of this piece, so callers add r.start to get a group offset. A
// point above the piece gives 0 and one below its last line gives the text length, which keeps
// drags outside the piece in range.
int MarkdownView::cursorInRun(int slot, int run, QPointF local) const
{
    const Slot &s = m_slots[std::size_t(slot)];
    const TextRun &r = s.laid->runs[std::size_t(run)];
    const QTextLayout &layout = *r.layout;
    if (layout.lineCount() == 0)
        return 0;
    // Scrolled code has moved left by the stored offset, so the offset is added back: with a
    // scroll of 100, a pointer 20 pixels into the box is at 120 in the line.
    const qreal x = local.x() - r.pos.x() + (r.code ? s.codeScroll.value(run, 0) : 0);
    const qreal y = local.y() - r.pos.y();
    if (y < 0)
        return 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (y < line.y() + line.height())
            return line.xToCursor(x);
    }
    return int(layout.text().size());
}

// The outputs are written on success alone, so a caller's initial values survive a miss.
bool MarkdownView::codeScrollbarAt(const QPoint &viewportPos, int *slot, int *run) const
{
    const QPointF doc = toDocument(viewportPos);
    if (m_slots.empty())
        return false;
    const int index = slotAt(doc.y());
    const Slot &s = m_slots[std::size_t(index)];
    if (!s.laid)
        return false;
    const QPointF local(doc.x(), doc.y() - s.y);
    for (int k = 0; k < int(s.laid->runs.size()); ++k) {
        const TextRun &r = s.laid->runs[std::size_t(k)];
        // Code that fits has no bar. This also means a drag starts with a positive scroll range.
        if (!r.code || r.contentWidth <= r.width)
            continue;
        // The bar occupies the box inset just beneath the text: a run at y 100 with height 60 has
        // its bar from 160 to 168. That strip lies outside r.rect(), so hitTest does not find the
        // run there.
        const QRectF bar(r.pos.x(), r.pos.y() + r.height, r.width, StyleSheet::kBoxInset);
        if (bar.contains(local)) {
            *slot = index;
            *run = k;
            return true;
        }
    }
    return false;
}

void MarkdownView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    int slot = -1;
    int run = -1;
    if (codeScrollbarAt(event->position().toPoint(), &slot, &run)) {
        // The pointer position and scroll offset at the press are kept as the origin of the whole
        // drag; the selection stays as it was.
        m_codeDrag = {slot, run, event->position().x(), m_slots[std::size_t(slot)].codeScroll.value(run, 0)};
        return;
    }
    const Hit hit = hitTest(event->position().toPoint());
    // Anchor and cursor start equal, which is an empty selection. A press that hits no run stores
    // the miss here and so drops the old selection.
    m_selection = {hit.slot, hit.run, hit.cursor, hit.cursor};
    m_selecting = hit.run >= 0;
    viewport()->update();
}

void MarkdownView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // The slot index was taken at the press, so it is checked against the current slots and their
    // layout before use.
    if (m_codeDrag.run >= 0 && std::size_t(m_codeDrag.slot) < m_slots.size()
        && m_slots[std::size_t(m_codeDrag.slot)].laid) {
        Slot &s = m_slots[std::size_t(m_codeDrag.slot)];
        const TextRun &r = s.laid->runs[std::size_t(m_codeDrag.run)];
        const qreal range = r.contentWidth - r.width;
        // Pointer travel is enlarged by the ratio of content to visible width: with 1000 pixels of
        // code in a 400 pixel box, moving 40 scrolls 100, and the clamp stops at 600. Working from
        // the press position keeps clamped moves from adding up to a drift.
        const qreal offset = m_codeDrag.startScroll + (pos.x() - m_codeDrag.startX) * r.contentWidth / r.width;
        s.codeScroll[m_codeDrag.run] = std::clamp<qreal>(offset, 0, range);
        viewport()->update();
        return;
    }
    if (m_selecting && (event->buttons() & Qt::LeftButton) && m_selection.slot >= 0
        && m_slots[std::size_t(m_selection.slot)].laid) {
        // Dragging past the edge scrolls the page.
        QScrollBar *bar = verticalScrollBar();
        // The further out the pointer is, the bigger the step: 12 pixels above the top lowers the
        // bar value by 12.
        if (pos.y() < 0)
            bar->setValue(bar->value() + pos.y());
        else if (pos.y() > viewport()->height())
            bar->setValue(bar->value() + pos.y() - viewport()->height());
        // The page may just have scrolled, so layout is brought up to date before the pointer is
        // converted. The selected slot is tested again afterwards, and references into it are
        // taken only then.
        layOutVisible();
        if (!m_slots[std::size_t(m_selection.slot)].laid)
            return;
        // A selection stays inside the run where it started.
        const Slot &s = m_slots[std::size_t(m_selection.slot)];
        const RunGroup group = groupOf(*s.laid, m_selection.run);
        const QPointF doc = toDocument(pos);
        QPointF local(doc.x(), doc.y() - s.y);
        // This value stands when the pointer is below every piece of the group, selecting to its
        // end.
        int cursor = group.length;
        for (int k = group.first; k < group.end; ++k) {
            const TextRun &r = s.laid->runs[std::size_t(k)];
            // Above the first piece or in a gap, the cursor goes to the start of the next piece
            // down. With pieces at y 0 to 20 and 28 to 48, a pointer at 24 lands on the second
            // one's start.
            if (local.y() < r.pos.y()) {
                cursor = r.start;
                break;
            }
            if (local.y() < r.pos.y() + r.height) {
                cursor = r.start + cursorInRun(m_selection.slot, k, local);
                break;
            }
        }
        if (cursor != m_selection.cursor) {
            m_selection.cursor = cursor;
            viewport()->update();
        }
        return;
    }
    viewport()->setCursor(hitTest(pos).run >= 0 ? Qt::IBeamCursor : Qt::ArrowCursor);
}

void MarkdownView::mouseReleaseEvent(QMouseEvent *event)
{
    m_codeDrag = {};
    // Platforms with a separate mouse selection, such as X11, get the text on release; the
    // ordinary clipboard is left to the copy command.
    if (m_selecting && !m_selection.empty()) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection())
            clipboard->setText(selectedText(), QClipboard::Selection);
    }
    m_selecting = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

// Selects the word under the pointer. The search runs in local text coordinates, and offset
// converts between these and group offsets on the way in and out.
void MarkdownView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const Hit hit = hitTest(event->position().toPoint());
    if (hit.run < 0)
        return;
    const LaidBlock &laid = *m_slots[std::size_t(hit.slot)].laid;
    const TextRun &piece = laid.runs[std::size_t(hit.piece)];
    // A word may run over the end of a piece: its boundaries are looked for in the
    // pieces around, a few of them, as a longer run without a break is no word to read.
    constexpr int kPiecesAround = 8;
    const RunGroup group = groupOf(laid, hit.piece);
    std::optional<QTextLayout> joined;
    int offset = piece.start;
    if (group.end - group.first > 1) {
        // At most 17 pieces are joined: for piece 20 of a group from 0 to 50, first is 12 and end
        // is 29, which is exclusive.
        const int first = std::max(group.first, hit.piece - kPiecesAround);
        const int end = std::min(group.end, hit.piece + kPiecesAround + 1);
        offset = laid.runs[std::size_t(first)].start;
        joined.emplace(groupText(laid, {first, end, 0}));
    }
    const QTextLayout &layout = joined ? *joined : *piece.layout;
    const int at = hit.cursor - offset;
    // Searching back from one position further on keeps a hit on a word's first letter in that
    // word. In "one two" a hit at 4 searches from 5 and finds 4; from 4 it would find 0. The
    // minimum keeps the position inside the text.
    int start = layout.previousCursorPosition(std::min(at + 1, int(layout.text().size())), QTextLayout::SkipWords);
    int end = layout.nextCursorPosition(start, QTextLayout::SkipWords);
    const QString &t = layout.text();
    // The next word position lies after the spaces, so they are trimmed: "one" in "one two" ends
    // at 4 first, then at 3.
    while (end > start && t.at(end - 1).isSpace())
        --end;
    m_selection = {hit.slot, hit.run, offset + start, offset + end};
    viewport()->update();
}

void MarkdownView::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    // A real horizontal delta wins; otherwise Shift turns the vertical one sideways.
    const int sideways = delta.x() != 0 ? delta.x() : ((event->modifiers() & Qt::ShiftModifier) ? delta.y() : 0);
    if (sideways != 0) {
        const QPointF doc = toDocument(event->position().toPoint());
        if (!m_slots.empty()) {
            const int index = slotAt(doc.y());
            Slot &s = m_slots[std::size_t(index)];
            const QPointF local(doc.x(), doc.y() - s.y);
            for (int k = 0; s.laid && k < int(s.laid->runs.size()); ++k) {
                const TextRun &r = s.laid->runs[std::size_t(k)];
                // The box is widened by its inset so that the padding and the scrollbar strip
                // respond to the wheel too.
                const QRectF box = r.rect().adjusted(-StyleSheet::kBoxInset, -StyleSheet::kBoxInset,
                                                     StyleSheet::kBoxInset, StyleSheet::kBoxInset);
                if (!r.code || !box.contains(local))
                    continue;
                // Code narrower than its box would give a negative range, and std::clamp needs its
                // upper bound not to be below the lower one.
                const qreal range = std::max<qreal>(0, r.contentWidth - r.width);
                // One wheel notch is 120 units and moves three character widths. With an 8 pixel
                // x, a delta of -120 gives a step of -24, which moves the offset from 0 to 24.
                const qreal step = QFontMetricsF(m_style.code).horizontalAdvance(u'x') * 3 * sideways / 120.0;
                s.codeScroll[k] = std::clamp<qreal>(s.codeScroll.value(k, 0) - step, 0, range);
                viewport()->update();
                event->accept();
                return;
            }
        }
        if (delta.y() == 0) {
            event->ignore();   // the page itself never scrolls sideways
            return;
        }
    }
    QAbstractScrollArea::wheelEvent(event);
}

void MarkdownView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    // Select All covers the group that holds the selection or the last click, not the document;
    // with neither, the key is consumed without effect.
    if (event->matches(QKeySequence::SelectAll)) {
        if (m_selection.run >= 0)
            selectRun(m_selection.slot, m_selection.run);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void MarkdownView::contextMenuEvent(QContextMenuEvent *event)
{
    const Hit hit = hitTest(event->pos());
    if (hit.run < 0)
        return;
    // A right click in the group already selected keeps the selection, so that Copy can act on it;
    // elsewhere an empty one is placed at the click.
    const bool inSelection = hit.slot == m_selection.slot && hit.run == m_selection.run;
    if (!inSelection) {
        m_selection = {hit.slot, hit.run, hit.cursor, hit.cursor};
        viewport()->update();
    }
    QMenu menu(this);
    QAction *copy = menu.addAction(tr("Copy"), this, &MarkdownView::copySelection);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(!m_selection.empty());
    QAction *all = menu.addAction(tr("Select All"), this, [this, hit] { selectRun(hit.slot, hit.run); });
    all->setShortcut(QKeySequence::SelectAll);
    menu.exec(event->globalPos());
}

void MarkdownView::selectRun(int slot, int run)
{
    if (slot < 0 || !m_slots[std::size_t(slot)].laid)
        return;
    m_selection = {slot, run, 0, groupOf(*m_slots[std::size_t(slot)].laid, run).length};
    viewport()->update();
}

QString MarkdownView::selectedText() const
{
    if (m_selection.run < 0 || m_selection.empty() || !m_slots[std::size_t(m_selection.slot)].laid)
        return {};
    const LaidBlock &b = *m_slots[std::size_t(m_selection.slot)].laid;
    // The cursor may precede the anchor after a backward drag: anchor 9 and cursor 4 take 5
    // characters from 4.
    QString t = groupText(b, groupOf(b, m_selection.run))
                    .mid(std::min(m_selection.anchor, m_selection.cursor), std::abs(m_selection.cursor - m_selection.anchor));
    // Line breaks inside a layout are U+2028, which other programs may not treat as a new line.
    t.replace(QChar::LineSeparator, u'\n');
    return t;
}

// An empty selection leaves the clipboard's present content alone.
void MarkdownView::copySelection() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

} // namespace markdown
