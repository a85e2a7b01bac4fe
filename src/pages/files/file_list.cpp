/*
 * Shows a long list of documents with a small set of fixed-height row widgets that are reused
 * while the view scrolls. The list keeps the row data and works out from the scroll offset which
 * indexes are in view; widgets move between a map of shown rows and a pile of spares, and are
 * filled when they take a new index. A row turns mouse and key input into signals, which the list
 * forwards with the path or uses to scroll and move the focus. Subtitles may arrive later than the
 * rows.
 */
#include "pages/files/file_list.h"

#include "pages/svg_icon.h"
#include "theme/fonts.h"
#include "theme/metrics.h"
#include "theme/palette.h"
#include "theme/style_sheets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>

namespace {

// Left free around the block of rows. The canvas height, the row positions and the index
// arithmetic all count it, so row 3 starts at 10 + 3 * 72 = 226.
constexpr int kListPadding = 10;
constexpr QMargins kRowMargins(10, 4, 12, 4);
constexpr int kPictureSize = 45;
constexpr int kPictureLeft = 10;
constexpr int kPictureRight = 10;
constexpr int kPictureBottom = 1;
constexpr int kTitleGap = 16;
constexpr int kDeleteInset = 10;
constexpr int kDeleteSize = 40;
constexpr int kTextPadding = 10;
constexpr int kSurfaceRadius = 15;
constexpr int kPictureRadius = 10;
constexpr int kLongPressMs = 500;

// The picture scaled to cover its box, with rounded corners; drawn once per pixel ratio.
const QPixmap &picture(qreal ratio)
{
    static QHash<int, QPixmap> cache;
    const int key = qRound(ratio * 100);
    auto it = cache.find(key);
    if (it != cache.end())
        return *it;
    const int pixels = qCeil(kPictureSize * ratio);
    QPixmap out(pixels, pixels);
    out.fill(Qt::transparent);
    const QImage source(QStringLiteral(":/image/icon.png"));
    if (!source.isNull()) {
        const QImage scaled =
            source.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, pixels, pixels), kPictureRadius * ratio, kPictureRadius * ratio);
        p.setClipPath(clip);
        // The expanded image overhangs the box on its longer side; the negative offset there
        // centres it and the clip cuts off the rest.
        p.drawImage(QPoint((pixels - scaled.width()) / 2, (pixels - scaled.height()) / 2), scaled);
    }
    // Set after painting, because the drawing above is in device pixels; set earlier, the painter
    // would scale it by the ratio a second time.
    out.setDevicePixelRatio(ratio);
    return *cache.insert(key, out);
}

// A row for assistive technology: a list item named by its two texts, whose press
// action opens the document.
class FileRowAccessible : public QAccessibleWidget
{
public:
    explicit FileRowAccessible(FileRowWidget *row)
        : QAccessibleWidget(row, QAccessible::ListItem)
    {
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString &name) override
    {
        if (name == pressAction())
            static_cast<FileRowWidget *>(widget())->open();
        else
            QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString &name) const override
    {
        if (name == pressAction())
            return {QKeySequence(Qt::Key_Return).toString()};
        return QAccessibleWidget::keyBindingsForAction(name);
    }
};

QAccessibleInterface *rowAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("FileRowWidget") && object && object->isWidgetType())
        return new FileRowAccessible(static_cast<FileRowWidget *>(object));
    return nullptr;
}

} // namespace

FileRowWidget::FileRowWidget(QWidget *parent)
    : QWidget(parent)
{
    // A function-local static runs its initialiser once, so later rows do not install the factory
    // again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(rowAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("fileRow"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // The list hands the focus to its rows: Tab enters the list once, keys move within it.
    setFocusPolicy(Qt::ClickFocus);
    m_delete = new QToolButton(this);
    m_delete->setObjectName(QStringLiteral("deleteButton"));
    m_delete->setIcon(svgIcon(QStringLiteral(":/icons/delete.svg"), theme::color(theme::kIcon), theme::kIconSize));
    m_delete->setIconSize({theme::kIconSize, theme::kIconSize});
    m_delete->setFixedSize(kDeleteSize, kDeleteSize);
    m_delete->setAutoRaise(true);
    m_delete->setStyleSheet(theme::rowButtonStyleSheet());
    // The Delete key on the focused row does what the button does.
    m_delete->setFocusPolicy(Qt::NoFocus);
    connect(m_delete, &QToolButton::clicked, this, [this] { Q_EMIT deleteClicked(m_row.path); });
    // A child so that tests can see whether a press is still being timed.
    m_longPress.setParent(this);
    // The timer is a member as well as a child: it is destroyed, and so leaves the child list,
    // before the QWidget base deletes its children.
    m_longPress.setObjectName(QStringLiteral("longPress"));
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    // m_held stays set, so a pointer that moves on after the long press can still drag the list.
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        // A long press ends the gesture: the release that follows opens nothing.
        m_pressed = false;
        Q_EMIT longPressed(m_row.path);
    });
}

// Gives a new or reused widget its document. The gesture state is cleared too, so that a press
// begun on the previous document cannot end as a tap on this one.
void FileRowWidget::setRow(const FileRow &row)
{
    m_row = row;
    m_pressed = false;
    m_held = false;
    m_dragging = false;
    m_longPress.stop();
    setSubtitle(row.subtitle);
    // setSubtitle has just cleared the flag, as it does for text that has been read; a row still
    // waiting gets it back.
    m_row.pending = row.pending;
    // No string-table key names the button; the bin sign and the file name read the same
    // in every language.
    m_delete->setAccessibleName(QStringLiteral("\U0001F5D1 ") + row.title);
}

void FileRowWidget::setSubtitle(const QString &subtitle)
{
    m_row.subtitle = subtitle;
    m_row.pending = false;
    // simplified() folds line breaks and runs of spaces, so a subtitle of several lines becomes
    // one in the name.
    setAccessibleName(subtitle.isEmpty() ? m_row.title : m_row.title + QLatin1Char(' ') + subtitle.simplified());
    update();
}

QRect FileRowWidget::surfaceRect() const
{
    return rect().marginsRemoved(kRowMargins);
}

void FileRowWidget::resizeEvent(QResizeEvent *)
{
    const QRect surface = surfaceRect();
    // right() is one short of the true edge, and so is center() for an even height, hence the + 1.
    // In a row 400 wide and 72 high the surface spans 10 to 388 and 4 to 68, which puts the button
    // at 338, 16.
    m_delete->move(surface.right() + 1 - kDeleteInset - kDeleteSize, surface.center().y() + 1 - kDeleteSize / 2);
}

void FileRowWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect surface = surfaceRect();
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(m_hovered ? theme::kRowHover : theme::kFilePane));
    p.drawRoundedRect(QRectF(surface), kSurfaceRadius, kSurfaceRadius);
    if (hasFocus()) {
        // A pen is centred on its path; moving the path in by half the pen width keeps the whole
        // ring on the surface, and the radius shrinks to match.
        const qreal inset = theme::kFocusRingWidth / 2.0;
        p.setPen(QPen(theme::color(theme::kFocusRing), theme::kFocusRingWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(surface).adjusted(inset, inset, -inset, -inset), kSurfaceRadius - inset,
                          kSurfaceRadius - inset);
        p.setPen(Qt::NoPen);
    }

    // The picture box is a little taller than the picture (its bottom margin), centred.
    const int boxHeight = kPictureSize + kPictureBottom;
    const QPoint pictureAt(surface.left() + kPictureLeft, surface.top() + (surface.height() - boxHeight) / 2);
    p.drawPixmap(pictureAt, picture(devicePixelRatioF()));

    const int textLeft = pictureAt.x() + kPictureSize + kPictureRight + kTitleGap;
    // The button's x was set in resizeEvent, so the text follows it when the width changes. In a
    // row 400 wide the text runs from 91 to 322.
    const int textRight = m_delete->x() - kTitleGap;
    const int textWidth = qMax(0, textRight - textLeft);
    const QFont titleFont = theme::appFont(theme::kRowTitleSize);
    const QFont subtitleFont = theme::appFont(theme::kRowSubtitleSize);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(subtitleFont);
    // Title and the first subtitle line are centred together; further lines of the
    // subtitle show while they fit inside the padding.
    // A row whose text is still being read keeps its place, so the title does not move
    // when the text arrives.
    const bool subtitleLine = m_row.pending || !m_row.subtitle.isEmpty();
    const int block = titleMetrics.height() + (subtitleLine ? subtitleMetrics.height() : 0);
    int y = surface.top() + (surface.height() - block) / 2;
    p.setClipRect(surface);
    p.setFont(titleFont);
    p.setPen(theme::color(theme::kBlack));
    p.drawText(QRect(textLeft, y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(m_row.title, Qt::ElideRight, textWidth));
    y += titleMetrics.height();
    p.setFont(subtitleFont);
    p.setPen(theme::color(theme::kRowSubtitle));
    const int bottom = surface.bottom() + 1 - kTextPadding;
    const QStringList lines = m_row.subtitle.split(QLatin1Char('\n'));
    // Splitting an empty string gives one empty line, hence the second test. The first line is
    // drawn even when it does not fit; each later one has to end above the padding.
    for (qsizetype i = 0; i < lines.size() && !m_row.subtitle.isEmpty(); ++i) {
        if (i > 0 && y + subtitleMetrics.height() > bottom)
            break;
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        p.drawText(QRect(textLeft, y, textWidth, subtitleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   subtitleMetrics.elidedText(line, Qt::ElideRight, textWidth));
        y += subtitleMetrics.height();
    }
}

void FileRowWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Anywhere on the row starts a drag; only the surface taps and long-presses.
    m_held = true;
    m_dragging = false;
    m_pressPos = event->position().toPoint();
    // Global, because dragging scrolls the row itself under the pointer and its local coordinates
    // shift with it.
    m_lastGlobalY = qRound(event->globalPosition().y());
    m_pressed = surfaceRect().contains(m_pressPos);
    if (m_pressed)
        m_longPress.start();
}

void FileRowWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_held)
        return;
    // Below the start distance a small jitter still counts as a tap. m_lastGlobalY is not touched
    // until then, so the first dy covers the whole way since the press and the row catches up with
    // the pointer.
    if (!m_dragging
        && (event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        // A drag is no tap and no long press.
        m_dragging = true;
        m_pressed = false;
        m_longPress.stop();
    }
    if (m_dragging) {
        const int y = qRound(event->globalPosition().y());
        const int dy = y - m_lastGlobalY;
        m_lastGlobalY = y;
        if (dy)
            Q_EMIT dragged(dy);
    }
}

void FileRowWidget::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tap = m_pressed && m_longPress.isActive() && event->button() == Qt::LeftButton
        && surfaceRect().contains(event->position().toPoint());
    m_pressed = false;
    m_held = false;
    m_dragging = false;
    m_longPress.stop();
    // m_held is cleared before this because the list's placement pass leaves held rows alone.
    Q_EMIT released();
    if (tap)
        Q_EMIT tapped(m_row.path);
}

void FileRowWidget::open()
{
    Q_EMIT tapped(m_row.path);
}

void FileRowWidget::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        // What a long press does: share the text.
        Q_EMIT longPressed(m_row.path);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // The keypad's Enter carries KeypadModifier, so that one is masked out; with Ctrl, Shift
        // or Alt the key goes to the base class instead.
        if ((event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) != Qt::NoModifier)
            break;
        open();
        return;
    case Qt::Key_Delete:
        Q_EMIT deleteClicked(m_row.path);
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        Q_EMIT navigationKey(event->key());
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void FileRowWidget::focusInEvent(QFocusEvent *event)
{
    update();
    Q_EMIT focused();
    QWidget::focusInEvent(event);
}

void FileRowWidget::focusOutEvent(QFocusEvent *event)
{
    update();
    QWidget::focusOutEvent(event);
}

void FileRowWidget::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void FileRowWidget::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

// ---------------------------------------------------------------------------------------

FileList::FileList(QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("fileList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    m_canvas = new QWidget;
    m_canvas->setObjectName(QStringLiteral("fileListCanvas"));
    setWidget(m_canvas);
    // setWidget turns the fill on; the pane's colour shows through instead.
    m_canvas->setAutoFillBackground(false);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &FileList::placeRows);
    // A slim handle over the pane's colour instead of the grey groove.
    verticalScrollBar()->setStyleSheet(theme::listScrollBarStyleSheet());
    // One Tab stop for the whole list; it passes the focus on to the current row.
    setFocusPolicy(Qt::NoFocus);
}

void FileList::focusInEvent(QFocusEvent *event)
{
    // The current row may be scrolled away and have no widget; showRow scrolls to it and gives it
    // one first.
    if (FileRowWidget *row = showRow(qBound(0, m_current, int(m_rows.size()) - 1))) {
        row->setFocus(event->reason());
        return;
    }
    QScrollArea::focusInEvent(event);
}

bool FileList::focusNextPrevChild(bool next)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !isAncestorOf(focus))
        return QScrollArea::focusNextPrevChild(next);
    // Tab leaves the list from any row, to the next Tab stop outside it.
    QWidget *candidate = this;
    while (true) {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        // The chain is a ring: back at the list, there is no stop outside it. The list itself is
        // no candidate, since it would hand the focus straight back to a row.
        if (!candidate || candidate == this)
            return false;
        if (isAncestorOf(candidate) || candidate->window() != window())
            continue;
        if (candidate->isVisible() && candidate->isEnabled() && (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
}

void FileList::navigate(FileRowWidget *from, int key)
{
    const int count = int(m_rows.size());
    // A reverse search through the map, which holds little more than the rows in view. A widget
    // that has been put away gives -1 and the key is dropped.
    const int index = m_shown.key(from, -1);
    if (index < 0 || count == 0)
        return;
    // One row less than fits, so that pages overlap: at 500 high, 500 / 72 - 1 = 5. A very low
    // viewport still moves by 1.
    const int page = qMax(1, viewport()->height() / kFileRowHeight - 1);
    int target = index;
    switch (key) {
    case Qt::Key_Up:
        target = index - 1;
        break;
    case Qt::Key_Down:
        target = index + 1;
        break;
    case Qt::Key_PageUp:
        target = index - page;
        break;
    case Qt::Key_PageDown:
        target = index + page;
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = count - 1;
        break;
    default:
        return;
    }
    // Past either end the target stops at the edge: from index 8 of 10 rows, a page of 5 asks for
    // 13 and gets 9.
    target = qBound(0, target, count - 1);
    // The old row still has the focus while showRow places rows, so it keeps its widget until a
    // later pass.
    if (FileRowWidget *row = showRow(target))
        row->setFocus(Qt::OtherFocusReason);
}

// Replaces the whole content and starts again at the top. Every shown widget goes back to the
// spares, even a held or focused one, since its index may now mean another document.
void FileList::setRows(const QList<FileRow> &rows)
{
    for (FileRowWidget *w : std::as_const(m_shown)) {
        w->hide();
        m_spare.append(w);
    }
    m_shown.clear();
    // Has to be in place before the scroll bar moves below, because a change of its value runs
    // placeRows, which reads m_rows.
    m_rows = rows;
    m_current = 0;
    setFocusPolicy(m_rows.isEmpty() ? Qt::NoFocus : Qt::TabFocus);
    // The scroll range comes from this height: 100 rows give 20 + 7200 = 7220. As a minimum it
    // still lets the canvas fill a taller viewport.
    m_canvas->setMinimumHeight(2 * kListPadding + int(m_rows.size()) * kFileRowHeight);
    verticalScrollBar()->setValue(0);
    // setValue(0) signals nothing when the bar already stands at 0, so the new rows are placed
    // here.
    placeRows();
}

void FileList::setSubtitle(int index, const QString &subtitle)
{
    if (index < 0 || index >= m_rows.size())
        return;
    // The data is updated whether or not the row is shown, so a widget filled for it later gets
    // the text.
    FileRow &row = m_rows[index];
    row.subtitle = subtitle;
    row.pending = false;
    if (FileRowWidget *w = m_shown.value(index))
        w->setSubtitle(subtitle);
}

std::pair<int, int> FileList::rowsInView() const
{
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    // Scrolled to 300 in a view 400 high, the result is 290 / 72 = 4 and 690 / 72 = 9. The two
    // bounds differ so that an empty list gives 0 and -1, which a loop from first to last skips.
    const int count = int(m_rows.size());
    return {qBound(0, (top - kListPadding) / kFileRowHeight, count),
            qBound(-1, (bottom - kListPadding) / kFileRowHeight, count - 1)};
}

QList<FileRowWidget *> FileList::visibleRows() const
{
    QList<int> indexes = m_shown.keys();
    std::sort(indexes.begin(), indexes.end());
    QList<FileRowWidget *> out;
    const QRect view(QPoint(0, verticalScrollBar()->value()), viewport()->size());
    for (int i : indexes) {
        // The focused row keeps its widget out of view; it is not one the user sees.
        FileRowWidget *w = m_shown.value(i);
        if (w->geometry().intersects(view))
            out.append(w);
    }
    return out;
}

FileRowWidget *FileList::showRow(int index)
{
    if (index < 0 || index >= m_rows.size())
        return nullptr;
    const int top = kListPadding + index * kFileRowHeight;
    // Aims at the row's middle with half a row of margin, so that the whole row comes into view:
    // row 10 starts at 730, which gives 766 with 36 either side.
    ensureVisible(0, top + kFileRowHeight / 2, 0, kFileRowHeight / 2);
    // With the row already in view the scroll bar does not change, and its signal does not make
    // this call.
    placeRows();
    return m_shown.value(index);
}

void FileList::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // A new size changes the row width and perhaps how many rows are in view, even when the scroll
    // value stays the same.
    placeRows();
}

FileRowWidget *FileList::takeRowWidget()
{
    if (!m_spare.isEmpty())
        return m_spare.takeLast();
    // Connected once, here: a spare keeps its connections, and adding them again on reuse would
    // deliver its signals twice.
    auto *w = new FileRowWidget(m_canvas);
    connect(w, &FileRowWidget::tapped, this, &FileList::tapped);
    connect(w, &FileRowWidget::longPressed, this, &FileList::longPressed);
    connect(w, &FileRowWidget::deleteClicked, this, &FileList::deleteClicked);
    // The content follows the pointer: moving down by 12 lowers the scroll value by 12.
    connect(w, &FileRowWidget::dragged, this,
            [this](int dy) { verticalScrollBar()->setValue(verticalScrollBar()->value() - dy); });
    // Queued, so the pass runs after the release handler has returned; run directly, it could put
    // the row away before tapped is sent.
    connect(w, &FileRowWidget::released, this, &FileList::placeRows, Qt::QueuedConnection);
    connect(w, &FileRowWidget::navigationKey, this, [this, w](int key) { navigate(w, key); });
    connect(w, &FileRowWidget::focused, this, [this, w] {
        const int index = m_shown.key(w, -1);
        if (index >= 0)
            m_current = index;
    });
    return w;
}

// Brings the widgets in line with the view: rows outside it give theirs up, then the gaps are
// filled. That order lets the second loop reuse what the first one freed.
void FileList::placeRows()
{
    const auto [first, last] = rowsInView();
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        // A held row keeps its widget so the drag under the pointer goes on; the focused
        // one keeps it so the focus never lands on another document.
        if ((it.key() < first || it.key() > last) && !it.value()->isHeld() && !it.value()->hasFocus()) {
            it.value()->hide();
            m_spare.append(it.value());
            it = m_shown.erase(it);
        } else {
            ++it;
        }
    }
    const int width = qMax(0, viewport()->width() - 2 * kListPadding);
    for (int i = first; i <= last; ++i) {
        FileRowWidget *w = m_shown.value(i);
        // Only an empty slot is filled: setRow on a row already shown would cut off a press in
        // progress.
        if (!w) {
            w = takeRowWidget();
            w->setRow(m_rows.at(i));
            m_shown.insert(i, w);
        }
        w->setGeometry(kListPadding, kListPadding + i * kFileRowHeight, width, kFileRowHeight);
        w->show();
    }
}
