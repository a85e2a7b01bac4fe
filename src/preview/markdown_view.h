#pragma once

#include "markdown/incremental_parser.h"
#include "markdown/parser.h"
#include "preview/style_sheet.h"
#include "text/draft_text.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QHash>
#include <QPointer>
#include <QRegion>
#include <QTextLayout>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace markdown {

struct LaidBlock;
struct TextRun;

// Read-only, selectable preview of a Markdown text. Every paragraph, heading, table
// cell, list item text and code block is its own run of text with its own selection;
// links are drawn as links and do nothing.
class MarkdownView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit MarkdownView(QWidget *parent = nullptr);
    ~MarkdownView() override;

    // Re-parses only when the text differs from the last one; keeps the scroll position.
    // The view keeps its own copy of text.
    void setMarkdown(const QString &text);
    // Shows the draft's text and follows it by its changes, with no copy of its own: the
    // changes of one event-loop turn are parsed together once the paints asked for
    // before them are done, so that a key's echo comes first.
    void follow(const text::DraftText &draft);
    // Parses a long text on a worker for the next view that follows it: at start-up the
    // draft is parsed while the window is being built.
    static void parseAhead(const QString &text);
    // The text the view shows, or follows: ahead of what is shown until it catches up.
    const QString &markdown() const { return m_draft ? m_draft->text() : m_text; }

    // The page behind the text; may be translucent over the window's background.
    void setPageColor(const QColor &color);

    QString selectedText() const;
    // All rendered text in reading order, one run per line (for screen readers).
    QString plainText() const;

    // For tools and tests: the top left, in viewport coordinates, of the first place
    // a run shows the text (laying out what it needs), or (-1, -1); and the
    // sideways offset of the code block under a viewport point.
    QPoint textPosition(const QString &text);
    // For tools and tests: blocks are still being laid out in idle time.
    bool layoutPending() const { return m_idle.isActive(); }
    int codeScrollAt(const QPoint &viewportPos) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool event(QEvent *event) override;

private:
    friend struct PreviewAccess;   // the screen-reader tree reads blocks and layouts

    // A top-level block, or one item (body row) of a long list or table: those are
    // laid out, kept and painted item by item.
    struct Slot
    {
        std::uint64_t hash = 0;
        std::shared_ptr<const LaidBlock> laid;
        // Layouts before an edit changed the block, when they have pieces to take over.
        // (A 20 MB text has close to a million slots: every byte here counts.)
        std::unique_ptr<std::vector<std::shared_ptr<const LaidBlock>>> previous;
        qreal y = 0;
        qreal height = 0;
        QHash<int, qreal> codeScroll;   // by run index
        std::size_t block = 0;
        std::size_t part = 0;
        // The height is the laid-out one. Blocks laid out in idle time away from the
        // viewport let their layout go and keep only this, so that a long document does
        // not hold a layout for every block; the paint lays them out again.
        bool measured = false;
        bool isPart = false;
        bool joined = false;            // a table row right below the one before
    };
    // A run here is the first run of its group (see groupOf), and positions count the
    // group's whole text.
    struct Hit
    {
        int slot = -1;
        int run = -1;
        int cursor = 0;
        int piece = -1;     // the run under the point
    };
    struct Selection
    {
        int slot = -1;
        int run = -1;
        int anchor = 0;
        int cursor = 0;
        bool empty() const { return anchor == cursor; }
    };
    struct CodeDrag
    {
        int slot = -1;
        int run = -1;
        qreal startX = 0;
        qreal startScroll = 0;
    };

    qreal layoutWidth() const;
    Block slotBlock(std::size_t index) const;
    // The slots of blocks [first, end) of the parse, as yet without layouts.
    void appendSlots(std::vector<Slot> &out, std::size_t first, std::size_t end) const;
    void layOut(std::size_t index);
    void layOutVisible();
    void layOutIdle();
    void relayoutAll();
    // Positions from slot from on; those above it keep theirs, and so do those from a slot
    // at or after settled (whose height has not changed since) that is still in place.
    void updatePositions(std::size_t from = 0, std::size_t settled = SIZE_MAX);
    void updateScrollRange();
    // Positions (see updatePositions), the scroll range, the anchor.
    void reflow(std::size_t from = 0, std::size_t settled = SIZE_MAX);
    // Blocks on screen as they are now, to repaint only what a change moved or replaced.
    struct Shown
    {
        std::shared_ptr<const LaidBlock> laid;   // kept, so that what a change replaced can be compared
        qreal top = 0;      // viewport coordinates
        qreal height = 0;
    };
    std::vector<Shown> shownBlocks() const;
    QRegion changedRegion(const std::vector<Shown> &before) const;
    void captureAnchor();
    void restoreAnchor();
    int slotAt(qreal docY) const;
    QPointF toDocument(const QPoint &viewportPos) const;
    Hit hitTest(const QPoint &viewportPos) const;
    int cursorInRun(int slot, int run, QPointF local) const;
    bool codeScrollbarAt(const QPoint &viewportPos, int *slot, int *run) const;
    void paintBlock(QPainter &p, std::size_t index, const QRectF &clip);
    // The selected part of a run of the selected group.
    QTextLayout::FormatRange selectionIn(const TextRun &run) const;
    void copySelection() const;
    void selectRun(int slot, int run);

    void showParse(const IncrementalParser::Update &update);
    // The steps of showParse. A new parse drops the selection and any drag; the region
    // to repaint for the selection that went.
    QRegion dropSelection();
    std::size_t firstSlotOf(std::size_t block) const;
    static void keepLayout(Slot &to, Slot &from);
    // How many slots at the start and at the end of a changed range are as they were.
    struct SameEnds
    {
        std::size_t front = 0;
        std::size_t back = 0;
    };
    // Fresh slots matched from both ends with the old ones [oldFirst, oldEnd) take over
    // their layouts.
    SameEnds keepSameEnds(std::vector<Slot> &fresh, std::size_t oldFirst, std::size_t oldEnd);
    // Between the ends, by content; else, when slots were replaced one for one, the old
    // height and pieces.
    void keepMovedLayouts(std::vector<Slot> &fresh, std::size_t oldFirst, std::size_t oldEnd, SameEnds same);
    // Layouts with pieces of the old slots that were not kept, for the fresh slots to take
    // pieces from: Enter in a long paragraph splits it, Backspace at its start joins two.
    static std::vector<std::shared_ptr<const LaidBlock>> piecesOf(const Slot &old);
    void poolPieces(std::vector<Slot> &fresh, std::size_t oldFirst, std::size_t oldEnd, SameEnds same) const;
    // The block at the top of the viewport keeps its place: an edit above it shifts its
    // index, an edit inside it keeps its top where it was. Old slots [changedFirst,
    // changedEnd) were replaced.
    void keepAnchorAfterSplice(std::size_t oldCount, std::size_t changedFirst, std::size_t changedEnd);

    void followChange(const TextEdit &edit);
    void postCatchUp();
    // Parses what the followed draft changed since the view last caught up.
    void catchUp();

    QString m_text;                          // setMarkdown's copy
    QPointer<const text::DraftText> m_draft; // or the draft followed
    std::optional<TextEdit> m_behind;        // what the draft changed since it was parsed
    bool m_replaced = false;                 // the draft was replaced since it was parsed
    bool m_catchUpPosted = false;
    StyleSheet m_style;
    QColor m_pageColor = Qt::transparent;
    // Keeps the parse between edits so that a keystroke parses only what it can reach.
    IncrementalParser m_parser;
    const ParsedText &m_parsed = m_parser.parsed();
    std::vector<Slot> m_slots;
    qreal m_width = 0;
    qreal m_contentHeight = 0;
    std::size_t m_idleNext = 0;
    std::size_t m_idleEnd = SIZE_MAX;   // the idle pass stops here
    std::size_t m_idleLaid = 0;         // slots the idle pass laid out since it last ended
    // What the top of the viewport shows: a block and how far into it (document
    // pixels); -1 for the top of the document. Heights that change elsewhere move
    // the scroll value, never what is on screen.
    int m_anchorSlot = -1;
    qreal m_anchorOffset = 0;
    bool m_restoring = false;
    bool m_scrolled = false;    // the scroll value moved while the anchor was restored
    bool m_diffing = false;     // the caller repaints what changed itself
    quint64 m_generation = 0;   // counts parses, so that stale accessible nodes know
    QTimer m_idle;
    Selection m_selection;
    CodeDrag m_codeDrag;
    bool m_selecting = false;
    mutable QString m_plainText;
    mutable bool m_plainTextValid = false;
};

} // namespace markdown
