/*
 * Shows parsed markdown as a column of slots, each a whole block or one item or row of a long one.
 * Text comes in through setMarkdown() or follow(); the parser reports which blocks changed, and
 * showParse() replaces just their slots, keeping layouts that still fit. Slots on screen are laid
 * out at once, the others stand at an estimated height until layOutIdle() measures them. Whenever
 * heights change, reflow() must run to move the slots below, set the scroll range and hold the
 * reader's place. m_slots stays sorted by block and by y, which the binary searches rely on.
 */
#include "preview/markdown_view.h"

#include "markdown/splice.h"

#include "preview/block_layout.h"
#include "preview/image_store.h"
#include "preview/markdown_accessible.h"

#include "io/process.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>
#include <utility>


namespace markdown {

namespace {

constexpr qreal kInset = StyleSheet::kInset;
constexpr qreal kScrollbarThickness = 4;
constexpr qint64 kIdleSliceMs = 8;
// After an idle pass over this many blocks, freed memory goes back to the system.
constexpr std::size_t kLaidBeforeTrim = 10000;

// Device pixel ratios already carry the display scale; a font DPI above the usual
// 96 is what is left of the user's text scaling.
qreal systemTextScale()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // A font DPI of 120 gives 1.25. Without a screen the scale is 1.
    return screen ? std::clamp<qreal>(screen->logicalDotsPerInchY() / 96.0, 0.5, 4.0) : 1.0;
}

void drawTaskBox(QPainter &p, const QRectF &r, const QColor &color, bool done)
{
    // Drawn on a 24-unit grid, like the usual check box icons.
    const qreal u = r.width() / 24;
    const QRectF square(r.x() + 3 * u, r.y() + 3 * u, 18 * u, 18 * u);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (done) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(square, 2 * u, 2 * u);
        QPen tick(Qt::white, 2 * u);
        tick.setJoinStyle(Qt::MiterJoin);
        p.setPen(tick);
        p.setBrush(Qt::NoBrush);
        const QPointF pts[] = {{r.x() + 6 * u, r.y() + 12 * u}, {r.x() + 10 * u, r.y() + 16 * u},
                               {r.x() + 18 * u, r.y() + 8 * u}};
        p.drawPolyline(pts, 3);
    } else {
        p.setPen(QPen(color, 2 * u));
        p.setBrush(Qt::NoBrush);
        // The pen is 2 units wide and centred on its path, so the path moves in by one unit: from
        // 4 to 20, which paints 3 to 21, the same outer edge as the filled box.
        p.drawRoundedRect(square.adjusted(u, u, -u, -u), u, u);
    }
    p.restore();
}

} // namespace

MarkdownView::MarkdownView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_style(StyleSheet::make(systemTextScale()))
{
    installAccessibleFactory();
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Markdown preview"));
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    viewport()->setCursor(Qt::ArrowCursor);
    // With an interval of zero the timer fires whenever the event queue has run empty, so input
    // and paints go before idle layout.
    m_idle.setInterval(0);
    connect(&m_idle, &QTimer::timeout, this, &MarkdownView::layOutIdle);
    connect(&ImageStore::instance(), &ImageStore::loaded, this, [this](const QString &address) {
        // Taken before any layout is dropped. The list shares ownership of the old layouts, so
        // they can still be compared once the slots have new ones.
        const std::vector<Shown> before = shownBlocks();
        bool changed = false;
        for (Slot &s : m_slots) {
            if (s.laid && s.laid->imageAddresses.contains(address)) {
                s.laid.reset();
                // The old height stays in place as the estimate, but the slot counts as
                // unmeasured, so the idle pass lays it out if it is off screen.
                s.measured = false;
                changed = true;
            }
        }
        if (changed) {
            // While this is set, reflow() does not repaint the whole viewport after a scroll; the
            // caller works out the smaller region itself.
            m_diffing = true;
            layOutVisible();
            m_diffing = false;
            viewport()->update(changedRegion(before));
            m_idleNext = 0;
            m_idleEnd = SIZE_MAX;
            m_idle.start();
        }
    });
    m_width = layoutWidth();
}

MarkdownView::~MarkdownView() = default;

namespace {

// Below this a text parses on the UI thread in a few milliseconds.
constexpr qsizetype kParseAheadFrom = 64 * 1024;

// A parse running on its own thread, with its own copy of the text so that the caller's may change
// or go. The destructor waits for the worker, because it uses the members and because destroying a
// joinable std::thread ends the program.
struct AheadParse
{
    QString source;
    IncrementalParser parser;
    std::thread worker;
    ~AheadParse()
    {
        if (worker.joinable())
            worker.join();
    }
};

// Holds one parse at a time and has no lock, so it is to be used from a single thread.
std::unique_ptr<AheadParse> &aheadParse()
{
    static std::unique_ptr<AheadParse> ahead;
    return ahead;
}

// The parser made ahead for text, if that is the text it parsed; any other is dropped.
std::optional<IncrementalParser> takeAheadParse(const QString &text)
{
    const std::unique_ptr<AheadParse> ahead = std::move(aheadParse());
    if (!ahead)
        return std::nullopt;
    // Waits if the parse is still running. Only after this may the parser be read or moved.
    ahead->worker.join();
    if (ahead->source != text)
        return std::nullopt;
    return std::move(ahead->parser);
}

} // namespace

// Starts parsing a text that follow() is expected to show soon. An earlier parse is dropped first,
// which waits for its thread, even when the new text is too short to be worth one.
void MarkdownView::parseAhead(const QString &text)
{
    aheadParse().reset();
    if (text.size() < kParseAheadFrom)
        return;
    auto ahead = std::make_unique<AheadParse>();
    ahead->source = text;
    // The worker gets the plain pointer because the object stays where it is on the heap when the
    // owning pointer moves.
    ahead->worker = std::thread([parse = ahead.get()] { parse->parser.reset(parse->source); });
    aheadParse() = std::move(ahead);
}

void MarkdownView::setMarkdown(const QString &text)
{
    if (m_draft) {
        // What was parsed of the draft may be behind it: start from the text itself.
        disconnect(m_draft, nullptr, this, nullptr);
        m_draft = nullptr;
        m_behind.reset();
        m_replaced = false;
        m_text = text;
        showParse(m_parser.reset(m_text));
        return;
    }
    if (text == m_text)
        return;
    // The parser needs only the stretch that differs. This relies on m_text being exactly what it
    // parsed last, which holds as long as no draft is followed.
    const TextEdit edit = diffTexts(m_text, text);
    m_text = text;
    showParse(m_parser.update(m_text, edit));
}

// Shows a draft and keeps up with its edits until the next follow() or setMarkdown(). The draft's
// text is not copied but read again at each catch-up, so the draft must live as long as it is
// followed.
void MarkdownView::follow(const text::DraftText &draft)
{
    if (m_draft)
        disconnect(m_draft, nullptr, this, nullptr);
    m_text.clear();
    m_draft = &draft;
    m_behind.reset();
    m_replaced = false;
    connect(&draft, &text::DraftText::changed, this, &MarkdownView::followChange);
    // After a replacement the collected edits no longer describe the way from the parsed text to
    // the draft, so they are dropped and the next catch-up parses everything.
    connect(&draft, &text::DraftText::replaced, this, [this] {
        m_replaced = true;
        m_behind.reset();
        postCatchUp();
    });
    std::optional<IncrementalParser> ahead = takeAheadParse(draft.text());
    showParse(ahead ? m_parser.adopt(std::move(*ahead)) : m_parser.reset(draft.text()));
}

namespace {

QEvent::Type catchUpEvent()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

} // namespace

// Collects edits instead of parsing each one. m_behind covers all that has happened since the last
// parse, merged into a single edit against the draft's present text.
void MarkdownView::followChange(const TextEdit &edit)
{
    if (m_replaced)
        return;   // parsed whole when the view catches up
    if (m_behind)
        mergeEdits(*m_behind, edit, m_draft->text());
    else
        m_behind = edit;
    postCatchUp();
}

void MarkdownView::postCatchUp()
{
    // One event is enough for many edits: three keystrokes before the event loop gets to it cost
    // one parse.
    if (std::exchange(m_catchUpPosted, true))
        return;
    // Widgets post their update requests at this priority too: the queue keeps the paints
    // asked for before the change ahead of the parse.
    QCoreApplication::postEvent(this, new QEvent(catchUpEvent()), Qt::LowEventPriority);
}

bool MarkdownView::event(QEvent *event)
{
    if (event->type() != catchUpEvent())
        return QAbstractScrollArea::event(event);
    // Cleared before the work, so that a change arriving during it posts a new event.
    m_catchUpPosted = false;
    catchUp();
    return true;
}

void MarkdownView::catchUp()
{
    // The event may still be queued when setMarkdown() has already let go of the draft.
    if (!m_draft)
        return;
    if (std::exchange(m_replaced, false)) {
        m_behind.reset();
        showParse(m_parser.reset(m_draft->text()));
        return;
    }
    // Emptied before parsing, so that an edit arriving meanwhile starts a new one rather than
    // being merged into one already used.
    if (std::optional<TextEdit> edit = std::exchange(m_behind, std::nullopt))
        showParse(m_parser.update(m_draft->text(), *edit));
}

// Forgets the selection and returns the area its highlight covered. It must run while the selected
// slot's index still fits m_slots, so before the slots are replaced.
QRegion MarkdownView::dropSelection()
{
    QRegion dirty;
    if (!m_selection.empty() && m_selection.slot >= 0 && std::size_t(m_selection.slot) < m_slots.size()) {
        const Slot &s = m_slots[std::size_t(m_selection.slot)];
        const qreal top = s.y + kInset - verticalScrollBar()->value();
        // The extra pixel makes up for rounding the top down: a slot at 10.6 and 20.2 high ends at
        // 30.8, and 22 rows from 10 cover it.
        dirty += QRect(0, int(std::floor(top)), viewport()->width(), int(std::ceil(s.height)) + 1);
    }
    m_selection = {};
    m_selecting = false;
    m_codeDrag = {};
    return dirty;
}

// Slots are sorted by block, and a block in parts has several. This gives the first of them, or
// the slot count for a block past the end, so it also serves as the end of a range.
std::size_t MarkdownView::firstSlotOf(std::size_t block) const
{
    return std::size_t(std::lower_bound(m_slots.begin(), m_slots.end(), block,
                                        [](const Slot &s, std::size_t b) { return s.block < b; })
                       - m_slots.begin());
}

// Moves the layout and the sideways scroll out of the old slot. An old slot can therefore give its
// layout to one new slot only.
void MarkdownView::keepLayout(Slot &to, Slot &from)
{
    to.laid = std::move(from.laid);
    to.height = from.height;
    to.measured = from.measured;
    to.codeScroll = std::move(from.codeScroll);
}

// Gathers the reusable pieces of a slot: those of its layout and those it inherited but has not
// used. Without the second, several edits to a slot that is not laid out in between would lose
// them.
PreviousLayouts MarkdownView::piecesOf(const Slot &old)
{
    PreviousLayouts out;
    if (old.laid && old.laid->hasPieces)
        out.push_back(old.laid);
    if (old.previous)
        out.insert(out.end(), old.previous->begin(), old.previous->end());
    return out;
}

namespace {

std::unique_ptr<PreviousLayouts> withPieces(PreviousLayouts layouts)
{
    return layouts.empty() ? nullptr : std::make_unique<PreviousLayouts>(std::move(layouts));
}

} // namespace

// Pairs slots from the front and then from the back while their hashes agree. Old A B C D against
// new A X C D gives front 1 and back 2, leaving B and X.
MarkdownView::SameEnds MarkdownView::keepSameEnds(std::vector<Slot> &fresh, std::size_t oldFirst, std::size_t oldEnd)
{
    const std::size_t freshCount = fresh.size();
    SameEnds same;
    while (oldFirst + same.front < oldEnd && same.front < freshCount
           && m_slots[oldFirst + same.front].hash == fresh[same.front].hash) {
        keepLayout(fresh[same.front], m_slots[oldFirst + same.front]);
        ++same.front;
    }
    // Both bounds stop where the front pairs end, so that no slot is paired twice: from A A to A A
    // A the front takes two and the back none.
    while (oldEnd - same.back > oldFirst + same.front && freshCount - same.back > same.front
           && m_slots[oldEnd - 1 - same.back].hash == fresh[freshCount - 1 - same.back].hash) {
        keepLayout(fresh[freshCount - 1 - same.back], m_slots[oldEnd - 1 - same.back]);
        ++same.back;
    }
    return same;
}

// Looks for the rest by content, wherever it moved within the changed range. Slots with equal
// hashes are handed out in their old order, each once.
void MarkdownView::keepMovedLayouts(std::vector<Slot> &fresh, std::size_t oldFirst, std::size_t oldEnd, SameEnds same)
{
    const std::size_t freshCount = fresh.size();
    QHash<std::uint64_t, QList<int>> previous;
    for (std::size_t i = oldFirst + same.front; i < oldEnd - same.back; ++i)
        previous[m_slots[i].hash].append(int(i));
    // With equal counts, slot i of the new range stands where slot i of the old one did, so an
    // edited slot can take over its height and pieces by position.
    const bool oneForOne = freshCount == oldEnd - oldFirst;
    for (std::size_t i = same.front; i < freshCount - same.back; ++i) {
        auto it = previous.find(fresh[i].hash);
        if (it != previous.end() && !it->isEmpty()) {
            keepLayout(fresh[i], m_slots[std::size_t(it->takeFirst())]);
        } else if (oneForOne && fresh[i].isPart == m_slots[oldFirst + i].isPart) {
            // A better guess than the estimate: a keystroke seldom changes the height,
            // and then the positions below need not move.
            fresh[i].height = m_slots[oldFirst + i].height;
            fresh[i].previous = withPieces(piecesOf(m_slots[oldFirst + i]));
        }
    }
}

// Handles a small edit that changes the number of slots, such as splitting a paragraph. Positions
// no longer pair up, so each new slot without a layout is offered the pieces of all the old ones;
// the layouts are shared, not copied.
void MarkdownView::poolPieces(std::vector<Slot> &fresh, std::size_t oldFirst, std::size_t oldEnd, SameEnds same) const
{
    const std::size_t freshCount = fresh.size();
    constexpr std::size_t kPoolFrom = 4;   // slots; more is a paste, not a keystroke
    if (freshCount == oldEnd - oldFirst || freshCount - same.front - same.back > kPoolFrom
        || oldEnd - same.back - oldFirst - same.front > kPoolFrom)
        return;
    PreviousLayouts pool;
    for (std::size_t i = oldFirst + same.front; i < oldEnd - same.back; ++i) {
        for (auto &before : piecesOf(m_slots[i]))
            pool.push_back(std::move(before));
    }
    for (std::size_t i = same.front; i < freshCount - same.back && !pool.empty(); ++i) {
        if (!fresh[i].laid)
            fresh[i].previous = withPieces(pool);
    }
}

// Keeps the anchor on the same content after slots were inserted or removed above it. With 10
// slots becoming 12 and slot 3 changed, anchor 7 becomes 9. An anchor inside the change keeps its
// index, cut to the last slot; with no slots left it becomes -1, which means none.
void MarkdownView::keepAnchorAfterSplice(std::size_t oldCount, std::size_t changedFirst, std::size_t changedEnd)
{
    if (m_anchorSlot < 0)
        return;
    const auto anchor = std::size_t(m_anchorSlot);
    if (anchor >= changedEnd && anchor >= changedFirst)
        m_anchorSlot = int(anchor - oldCount + m_slots.size());
    m_anchorSlot = std::min(m_anchorSlot, int(m_slots.size()) - 1);
}

void MarkdownView::showParse(const IncrementalParser::Update &update)
{
    // What was on screen is noted before anything moves, for comparison at the end.
    const std::vector<Shown> before = shownBlocks();
    const QRegion dirty = dropSelection();
    m_plainTextValid = false;
    ++m_generation;

    // Slots of blocks outside the changed range stay as they are; those of the changed
    // blocks keep their layout (and sideways scroll) when their content did not change:
    // matched from both ends, then by content.
    const std::size_t oldCount = m_slots.size();
    const std::size_t oldFirst = update.whole ? 0 : firstSlotOf(update.first);
    // Both ends are found while m_slots still numbers the old blocks; the removed count refers to
    // those, the inserted count below to the new ones.
    const std::size_t oldEnd = update.whole ? oldCount : firstSlotOf(update.first + update.removed);
    // Only the changed range is rebuilt; a 20 MB text has hundreds of thousands of slots.
    std::vector<Slot> fresh;
    appendSlots(fresh, update.whole ? 0 : update.first,
                update.whole ? m_parsed.blocks.size() : update.first + update.inserted);
    const std::size_t freshCount = fresh.size();
    const SameEnds same = keepSameEnds(fresh, oldFirst, oldEnd);
    keepMovedLayouts(fresh, oldFirst, oldEnd, same);
    poolPieces(fresh, oldFirst, oldEnd, same);
    const std::ptrdiff_t blockShift = std::ptrdiff_t(update.inserted) - std::ptrdiff_t(update.removed);
    if (blockShift != 0) {
        // Slots behind the change keep their layouts but must point at their blocks' new places:
        // when two blocks become three, each moves up by one.
        for (std::size_t i = oldEnd; i < oldCount; ++i)
            m_slots[i].block = std::size_t(std::ptrdiff_t(m_slots[i].block) + blockShift);
    }
    // Old indices into m_slots end here, so all reuse of old layouts has to come before.
    spliceInto(m_slots, oldFirst, oldEnd, std::move(fresh));
    keepAnchorAfterSplice(oldCount, oldFirst + same.front, oldEnd - same.back);
    // What is on screen is laid out now, so that only what it changed is repainted.
    m_diffing = true;
    // From the end of the new slots on, heights are unchanged, so positions need recalculating
    // there only if the first of them has moved.
    reflow(oldFirst, oldFirst + freshCount);
    layOutVisible();
    m_diffing = false;
    viewport()->update(dirty + changedRegion(before));
    // Slots above the change are as measured as they were; when all were, only the
    // changed ones need the idle pass.
    if (m_idleNext >= oldCount)
        m_idleEnd = oldFirst + freshCount;
    else
        m_idleEnd = SIZE_MAX;
    // Everything before this point is as measured as it was, so the idle pass starts again no
    // later than the first changed slot.
    m_idleNext = std::min(m_idleNext, oldFirst);
    m_idle.start();
    // Tells assistive tools that the children changed; the event is made only when one is
    // listening.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

void MarkdownView::setPageColor(const QColor &color)
{
    if (color == m_pageColor)
        return;
    m_pageColor = color;
    viewport()->update();
}

qreal MarkdownView::layoutWidth() const
{
    // The viewport already leaves out the scroll bar when one is shown.
    return std::max<qreal>(viewport()->width() - 2 * kInset, 40);
}

void MarkdownView::appendSlots(std::vector<Slot> &out, std::size_t first, std::size_t end) const
{
    end = std::min(end, m_parsed.blocks.size());
    std::size_t count = 0;
    for (std::size_t b = first; b < end; ++b)
        count += m_parsed.blocks[b].parts ? m_parsed.blocks[b].parts->parts.size() : 1;
    // Counted beforehand, so that the vector grows once even for a very long text.
    out.reserve(out.size() + count);
    // Until a block is laid out: its characters on lines of the body font.
    const qreal lineHeight = QFontMetricsF(m_style.body).height();
    // Takes a character as about 7 pixels at scale 1. A width of 700 gives 100 to a line, so 250
    // characters are estimated at 3 lines; an empty text counts as one.
    const qreal charsPerLine = std::max<qreal>(m_width / (7 * m_style.scale), 10);
    const auto estimateHeight = [lineHeight, charsPerLine](std::uint32_t textSize) {
        return std::ceil(std::max<qreal>(1, std::ceil(textSize / charsPerLine)) * lineHeight);
    };
    for (std::size_t b = first; b < end; ++b) {
        const SourceBlock &src = m_parsed.blocks[b];
        if (!src.parts) {
            Slot s;
            s.hash = src.hash;
            s.block = b;
            s.height = estimateHeight(src.textSize);
            out.push_back(std::move(s));
            continue;
        }
        // A list item's marker shows its number; the first row of a table its header.
        const std::vector<BlockPart> &parts = src.parts->parts;
        // An empty range of parts: only the kind and the start number are needed here, not the
        // contents.
        const Block head = buildBlockParts(src, 0, 0);
        const bool table = head.kind == Block::Kind::Table;
        const bool ordered = head.kind == Block::Kind::OrderedList;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            Slot s;
            // The hash covers all that changes how a part looks. The third item of a list starting
            // at 1 carries a 3, so an item inserted above gives it a new hash and a new layout.
            // Bullets carry 0 and keep theirs when they move.
            s.hash = qHashMulti(src.parts->headHash, parts[k].hash, k == 0, ordered ? qint64(head.start) + qint64(k) : 0);
            s.block = b;
            s.part = k;
            s.isPart = true;
            // Table rows after the first join the row above without block spacing.
            s.joined = table && k > 0;
            s.height = estimateHeight(parts[k].textSize);
            out.push_back(std::move(s));
        }
    }
}

Block MarkdownView::slotBlock(std::size_t index) const
{
    const Slot &s = m_slots[index];
    if (!s.isPart)
        return buildBlock(m_parsed, s.block);
    return buildBlockParts(m_parsed.blocks[s.block], s.part, s.part + 1);
}

// Lays out one slot and records its true height. It does not move the slots below, so a caller
// that sees the height change must call reflow().
void MarkdownView::layOut(std::size_t index)
{
    Slot &s = m_slots[index];
    auto laid = std::make_shared<LaidBlock>(layoutBlock(slotBlock(index), m_style, m_width,
                                                        s.previous ? *s.previous : PreviousLayouts{}));
    // The inherited pieces have been offered once; what was reused now belongs to the new layout.
    s.previous.reset();
    s.height = laid->height;
    s.measured = true;
    s.laid = std::move(laid);
}

// Sets each slot's y from the bottom of the one before, starting at from; everything above must
// already be right. settled is the first slot from which no height has changed.
void MarkdownView::updatePositions(std::size_t from, std::size_t settled)
{
    from = std::min(from, m_slots.size());
    qreal y = from == 0 ? 0 : m_slots[from - 1].y + m_slots[from - 1].height;
    for (std::size_t i = from; i < m_slots.size(); ++i) {
        Slot &s = m_slots[i];
        if (i > 0 && !s.joined)
            y += StyleSheet::kBlockSpacing;
        // From a settled slot that is where it was on, everything is.
        if (i >= settled && s.y == y)
            return;
        s.y = y;
        y += s.height;
    }
    m_contentHeight = y;
}

void MarkdownView::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    const int page = viewport()->height();
    const int total = int(std::ceil(m_contentHeight + 2 * kInset));
    bar->setRange(0, std::max(0, total - page));
    bar->setPageStep(page);
    bar->setSingleStep(int(std::ceil(QFontMetricsF(m_style.body).height() * 3)));
}

void MarkdownView::reflow(std::size_t from, std::size_t settled)
{
    // Changing the range or value of the bar calls scrollContentsBy(). Without this flag it would
    // take a new anchor from positions only half updated.
    m_restoring = true;
    m_scrolled = false;
    updatePositions(from, settled);
    updateScrollRange();
    // Last, because the bar cuts a value to its range, which must be the new one by now.
    restoreAnchor();
    m_restoring = false;
    if (m_scrolled && !m_diffing)
        viewport()->update();
}

std::vector<MarkdownView::Shown> MarkdownView::shownBlocks() const
{
    std::vector<Shown> out;
    const qreal scroll = verticalScrollBar()->value();
    const qreal top = scroll - kInset;
    const qreal bottom = top + viewport()->height();
    for (std::size_t i = m_slots.empty() ? 0 : std::size_t(slotAt(top)); i < m_slots.size() && m_slots[i].y < bottom; ++i)
        out.push_back({m_slots[i].laid, m_slots[i].y + kInset - scroll, m_slots[i].height});
    return out;
}

// Compares what was on screen with what is there now and returns only the parts that differ. A
// block counts as unchanged when it shows the same layout object at the same place and height.
QRegion MarkdownView::changedRegion(const std::vector<Shown> &before) const
{
    const std::vector<Shown> after = shownBlocks();
    const int width = viewport()->width();
    auto rect = [width](const Shown &s) {
        return QRect(0, int(std::floor(s.top)), width, int(std::ceil(s.height)) + 1);
    };
    auto same = [](const Shown &a, const Shown &b) {
        // A slot without a layout never counts as the same, so its area is repainted.
        return a.laid && a.laid == b.laid && a.top == b.top && a.height == b.height;
    };
    // A block laid out in pieces that kept its place and size: only the pieces that are
    // new or moved, where they were and where they are.
    auto piecesOnly = [](const Shown &a, const Shown &b) {
        const auto plain = [](const LaidBlock &l) { return l.hasPieces && l.backgrounds.empty() && l.foreground.empty(); };
        return a.laid && b.laid && a.laid != b.laid && a.top == b.top && a.height == b.height && plain(*a.laid)
               && plain(*b.laid);
    };
    auto changedRuns = [width](const Shown &in, const Shown &other) {
        QRegion r;
        for (const TextRun &run : in.laid->runs) {
            // A reused piece keeps its layout object, so comparing pointers and positions tells
            // which lines are new or moved. The caller asks in both directions, to cover the old
            // places and the new ones.
            if (std::none_of(other.laid->runs.begin(), other.laid->runs.end(),
                             [&](const TextRun &o) { return o.layout == run.layout && o.pos == run.pos; }))
                r += QRect(0, int(std::floor(in.top + run.pos.y())), width, int(std::ceil(run.height)) + 1);
        }
        return r;
    };
    QRegion region;
    std::vector<bool> handled(before.size(), false);
    // Where a block was and where it is now, unless it stayed exactly as it was.
    for (const Shown &s : after) {
        if (std::any_of(before.begin(), before.end(), [&](const Shown &b) { return same(s, b); }))
            continue;
        const auto b = std::find_if(before.begin(), before.end(), [&](const Shown &b) { return piecesOnly(s, b); });
        if (b == before.end()) {
            region += rect(s);
            continue;
        }
        // Its lines are dealt with here, so the loop over the old blocks must not repaint it
        // whole.
        handled[std::size_t(b - before.begin())] = true;
        region += changedRuns(s, *b) + changedRuns(*b, s);
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        const Shown &b = before[i];
        if (!handled[i] && std::none_of(after.begin(), after.end(), [&](const Shown &s) { return same(s, b); }))
            region += rect(b);
    }
    // Below the last block when the end of the content moved.
    auto end = [](const std::vector<Shown> &list) { return list.empty() ? 0.0 : list.back().top + list.back().height; };
    if (end(before) != end(after)) {
        const int from = int(std::floor(std::min(end(before), end(after))));
        region += QRect(0, from, width, viewport()->height() - from);
    }
    return region & viewport()->rect();
}

// Remembers the reader's place as a slot and a distance into it rather than as a pixel position.
// At the very top there is no anchor, so the view stays at the top whatever is measured below.
void MarkdownView::captureAnchor()
{
    const int scroll = verticalScrollBar()->value();
    if (scroll == 0 || m_slots.empty()) {
        m_anchorSlot = -1;
        return;
    }
    const qreal top = scroll - kInset;
    m_anchorSlot = slotAt(top);
    m_anchorOffset = top - m_slots[std::size_t(m_anchorSlot)].y;
}

void MarkdownView::restoreAnchor()
{
    if (m_anchorSlot < 0 || m_slots.empty())
        return;
    const Slot &s = m_slots[std::size_t(std::min<int>(m_anchorSlot, int(m_slots.size()) - 1))];
    // If the anchor slot moved from 1000 to 1200, the scroll value grows by 200 and the same line
    // stays under the reader's eye.
    verticalScrollBar()->setValue(int(std::lround(s.y + m_anchorOffset + kInset)));
}

// Gives the last slot that begins at or above docY, so the space below a slot belongs to it. With
// slots at 0, 50 and 120, both 50 and 60 give 1. It also gives 0 when there are no slots, so
// callers check for that.
int MarkdownView::slotAt(qreal docY) const
{
    auto it = std::upper_bound(m_slots.begin(), m_slots.end(), docY,
                               [](qreal y, const Slot &s) { return y < s.y; });
    if (it == m_slots.begin())
        return 0;
    return int(it - m_slots.begin()) - 1;
}

// Lays out what the viewport shows. True heights may be smaller than estimated and bring further
// slots into view, so it repeats until a pass changes no height, four times at most.
void MarkdownView::layOutVisible()
{
    for (int pass = 0; pass < 4; ++pass) {
        const qreal top = verticalScrollBar()->value() - kInset;
        const qreal bottom = top + viewport()->height();
        std::size_t firstChanged = m_slots.size();
        std::size_t lastChanged = 0;
        for (std::size_t i = std::size_t(slotAt(top)); i < m_slots.size() && m_slots[i].y < bottom; ++i) {
            if (m_slots[i].laid)
                continue;
            const qreal before = m_slots[i].height;
            layOut(i);
            if (m_slots[i].height != before) {
                firstChanged = std::min(firstChanged, i);
                lastChanged = i;
            }
        }
        if (firstChanged == m_slots.size())
            return;
        reflow(firstChanged, lastChanged + 1);
    }
}

// Measures slots off screen in slices of about 8 ms and carries on at m_idleNext the next time the
// timer fires. Height changes are collected and applied by one reflow() at the end of the slice.
void MarkdownView::layOutIdle()
{
    QElapsedTimer clock;
    clock.start();
    const std::vector<Shown> before = shownBlocks();
    // A screen above and below the viewport keeps its layouts; a block with images
    // keeps its own too, since an image that loads later must find it.
    const qreal screen = viewport()->height();
    const qreal keepTop = verticalScrollBar()->value() - kInset - screen;
    // Three screens in all: one above, the viewport itself and one below.
    const qreal keepBottom = keepTop + 3 * screen;
    std::size_t firstChanged = m_slots.size();
    std::size_t lastChanged = 0;
    const std::size_t end = std::min(m_idleEnd, m_slots.size());
    while (m_idleNext < end) {
        Slot &s = m_slots[m_idleNext];
        // A slot whose layout was dropped keeps its measured height, so it is not laid out again
        // here but only when it comes into view.
        if (s.laid || s.measured) {
            ++m_idleNext;
            continue;
        }
        // The clock only before work: most slots are laid out already.
        if (clock.elapsed() >= kIdleSliceMs)
            break;
        const std::size_t i = m_idleNext++;
        const qreal before = s.height;
        layOut(i);
        ++m_idleLaid;
        if (s.height != before) {
            firstChanged = std::min(firstChanged, i);
            lastChanged = i;
        }
        // Only the layout goes; the height and the measured mark stay, and they are all the
        // positions need.
        if ((s.y > keepBottom || s.y + s.height < keepTop) && s.laid->imageAddresses.isEmpty())
            s.laid.reset();
    }
    if (m_idleNext >= end) {
        // Set to the slot count even if the pass ended earlier, because showParse() reads this as
        // a sign that every slot is measured.
        m_idleNext = m_slots.size();
        m_idle.stop();
        // Laying out a long document made and dropped a layout per block; the heap keeps
        // the pages they freed until told to give them back.
        if (std::exchange(m_idleLaid, 0) >= kLaidBeforeTrim)
            io::releaseFreedMemory();
    }
    if (firstChanged == m_slots.size())
        return;
    m_diffing = true;
    reflow(firstChanged, lastChanged + 1);
    m_diffing = false;
    viewport()->update(changedRegion(before));
}

// For a change of width, at which no layout and no inherited piece fits any more. Old heights stay
// as estimates until each slot is measured again.
void MarkdownView::relayoutAll()
{
    m_width = layoutWidth();
    for (Slot &s : m_slots) {
        s.laid.reset();
        s.previous.reset();
        s.measured = false;
    }
    m_plainTextValid = false;
    reflow();
    m_idleNext = 0;
    m_idleEnd = SIZE_MAX;
    m_idle.start();
    viewport()->update();
}

void MarkdownView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (layoutWidth() != m_width)
        relayoutAll();
    else
        reflow();
}

void MarkdownView::scrollContentsBy(int, int)
{
    if (m_restoring) {
        m_scrolled = true;
        return;
    }
    // A scroll that reflow() did not cause sets the place to hold from now on.
    captureAnchor();
    viewport()->update();
}

void MarkdownView::paintEvent(QPaintEvent *event)
{
    // Comes before the scroll value is read, since laying out may change heights and move it.
    layOutVisible();
    QPainter p(viewport());
    p.fillRect(event->rect(), m_pageColor);
    const qreal scroll = verticalScrollBar()->value();
    p.translate(kInset, kInset - scroll);
    // The clip is brought into document coordinates, the same as the painter's after the
    // translation.
    const QRectF clip = QRectF(event->rect()).translated(-kInset, scroll - kInset);
    // From the slot above: a table row's bottom line lies half on the row below.
    for (std::size_t i = std::size_t(std::max(0, slotAt(clip.top()) - 1)); i < m_slots.size() && m_slots[i].y < clip.bottom(); ++i)
        paintBlock(p, i, clip);
}

namespace {

void paintBackgrounds(QPainter &p, const LaidBlock &b)
{
    for (const Decoration &d : b.backgrounds) {
        if (d.radius > 0) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(d.color);
            p.drawRoundedRect(d.rect, d.radius, d.radius);
        } else {
            p.fillRect(d.rect, d.color);
        }
    }
}

// The code block's own sideways scroll bar, in its bottom inset.
void paintCodeScrollbar(QPainter &p, const TextRun &run, qreal offset)
{
    const QRectF track(run.pos.x(), run.pos.y() + run.height + (StyleSheet::kBoxInset - kScrollbarThickness) / 2,
                       run.width, kScrollbarThickness);
    // A run 400 wide with content 1000 wide gets a thumb of 160. Scrolled by 300 of its 600, the
    // thumb stands 120 into the track. It never gets narrower than 24.
    const qreal thumbWidth = std::max<qreal>(24, track.width() * run.width / run.contentWidth);
    const qreal range = run.contentWidth - run.width;
    const qreal x = track.x() + (track.width() - thumbWidth) * (range > 0 ? offset / range : 0);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 0x18));
    p.drawRoundedRect(track, 2, 2);
    p.setBrush(QColor(0, 0, 0, 0x60));
    p.drawRoundedRect(QRectF(x, track.y(), thumbWidth, track.height()), 2, 2);
    p.restore();
}

void paintCodeRun(QPainter &p, const TextRun &run, qreal offset, const QList<QTextLayout::FormatRange> &selections,
                  const QRectF &local)
{
    p.save();
    p.setClipRect(run.rect().adjusted(0, 0, 0, 0), Qt::IntersectClip);
    run.layout->draw(&p, run.pos - QPointF(offset, 0), selections, local.translated(offset, 0));
    // The clip ends before the scroll bar is drawn, because the bar lies below the run and would
    // be cut away.
    p.restore();
    if (run.contentWidth > run.width)
        paintCodeScrollbar(p, run, offset);
}

// A marker's rectangle is its baseline; the line around it decides whether it shows.
bool decorationShows(const Decoration &d, const QRectF &local, const QFontMetricsF &markerMetrics)
{
    if (d.kind == Decoration::Kind::Marker)
        return d.rect.y() + markerMetrics.descent() >= local.top() && d.rect.y() - markerMetrics.ascent() <= local.bottom();
    return d.rect.intersects(local);
}

void paintDecoration(QPainter &p, const Decoration &d)
{
    switch (d.kind) {
    case Decoration::Kind::Fill:
        p.fillRect(d.rect, d.color);
        break;
    case Decoration::Kind::Marker:
        p.setFont(d.font);
        p.setPen(d.color);
        p.drawText(d.rect.topLeft(), d.text);
        break;
    case Decoration::Kind::TaskOpen:
    case Decoration::Kind::TaskDone:
        drawTaskBox(p, d.rect, d.color, d.kind == Decoration::Kind::TaskDone);
        break;
    case Decoration::Kind::Image: {
        // Asking at each paint also marks the image as recently used and starts a retry that has
        // come due. In any other state its place stays blank until loaded() has the block laid out
        // again.
        const ImageStore::Entry &e = ImageStore::instance().get(d.text);
        if (e.state == ImageStore::Entry::State::Image) {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(d.rect, e.image);
        }
        break;
    }
    }
}

} // namespace

// Turns the selection into a range within one run. For a run starting at 10 with 20 characters, 5
// to 18 becomes 0 to 8; a selection that ends before the run gets length 0. The anchor may lie
// behind the cursor, hence the minimum and maximum.
QTextLayout::FormatRange MarkdownView::selectionIn(const TextRun &run) const
{
    const int from = std::max(std::min(m_selection.anchor, m_selection.cursor) - run.start, 0);
    const int to = std::min(std::max(m_selection.anchor, m_selection.cursor) - run.start,
                            int(run.layout->text().size()));
    QTextLayout::FormatRange sel;
    sel.start = from;
    sel.length = std::max(to - from, 0);
    sel.format.setBackground(palette().brush(QPalette::Highlight));
    sel.format.setForeground(palette().brush(QPalette::HighlightedText));
    return sel;
}

void MarkdownView::paintBlock(QPainter &p, std::size_t index, const QRectF &clip)
{
    const Slot &slot = m_slots[index];
    if (!slot.laid)
        return;
    const LaidBlock &b = *slot.laid;
    p.save();
    p.translate(0, slot.y);
    // From here on everything is relative to the slot's top, as the layout's own coordinates are.
    const QRectF local = clip.translated(0, -slot.y);

    paintBackgrounds(p, b);

    p.setPen(m_style.text);
    const RunGroup selected = m_selection.slot == int(index) && !m_selection.empty() ? groupOf(b, m_selection.run)
                                                                                     : RunGroup{};
    for (int k = 0; k < int(b.runs.size()); ++k) {
        const TextRun &run = b.runs[std::size_t(k)];
        if (!run.rect().intersects(local))
            continue;
        QList<QTextLayout::FormatRange> selections;
        if (k >= selected.first && k < selected.end)
            selections.append(selectionIn(run));
        if (run.code)
            paintCodeRun(p, run, slot.codeScroll.value(k, 0), selections, local);
        else
            run.layout->draw(&p, run.pos, selections, local);
    }

    const QFontMetricsF markerMetrics(m_style.body);
    for (const Decoration &d : b.foreground) {
        if (decorationShows(d, local, markerMetrics))
            paintDecoration(p, d);
    }
    p.restore();
}

QPointF MarkdownView::toDocument(const QPoint &viewportPos) const
{
    return QPointF(viewportPos.x() - kInset, viewportPos.y() + verticalScrollBar()->value() - kInset);
}

// Built from the parsed blocks rather than the slots, so it also covers what has not been laid
// out. The result is kept until the next parse or a full new layout.
QString MarkdownView::plainText() const
{
    if (!m_plainTextValid) {
        m_plainText.clear();
        for (std::size_t i = 0; i < m_parsed.blocks.size(); ++i)
            appendPlainText(m_plainText, buildBlock(m_parsed, i));
        m_plainTextValid = true;
    }
    return m_plainText;
}

// Finds the first run that contains the text and gives its place in the viewport, which may be
// outside the visible part. It lays out slots from the top until it finds one, so a late or
// missing match costs the whole document. A text spread over two runs is not found, which gives
// (-1, -1).
QPoint MarkdownView::textPosition(const QString &text)
{
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (!m_slots[i].laid) {
            const qreal before = m_slots[i].height;
            layOut(i);
            if (m_slots[i].height != before)
                reflow();
        }
        const LaidBlock &b = *m_slots[i].laid;
        for (int k = 0; k < int(b.runs.size()); ++k) {
            const TextRun &r = b.runs[std::size_t(k)];
            const qsizetype at = r.layout->text().indexOf(text);
            if (at < 0)
                continue;
            const QTextLine line = r.layout->lineForTextPosition(int(at));
            // A code run is drawn shifted left by its sideways scroll, so the same amount comes
            // off here.
            const qreal x = line.isValid() ? line.cursorToX(int(at)) - (r.code ? m_slots[i].codeScroll.value(k, 0) : 0) : 0;
            const qreal y = line.isValid() ? line.y() : 0;
            const QPointF p = r.pos + QPointF(x + kInset, y + m_slots[i].y + kInset - verticalScrollBar()->value());
            return p.toPoint();
        }
    }
    return {-1, -1};
}

int MarkdownView::codeScrollAt(const QPoint &viewportPos) const
{
    const QPointF doc = toDocument(viewportPos);
    if (m_slots.empty())
        return 0;
    const int index = slotAt(doc.y());
    const Slot &s = m_slots[std::size_t(index)];
    const QPointF local(doc.x(), doc.y() - s.y);
    // A slot without a layout has no runs to test and gives 0, as does a point outside a code run.
    for (int k = 0; s.laid && k < int(s.laid->runs.size()); ++k) {
        if (s.laid->runs[std::size_t(k)].code && s.laid->runs[std::size_t(k)].rect().contains(local))
            return int(std::lround(s.codeScroll.value(k, 0)));
    }
    return 0;
}

} // namespace markdown
