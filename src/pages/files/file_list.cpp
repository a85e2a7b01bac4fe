#include "pages/files/file_list.h"

#include "pages/svg_icon.h"
#include "theme/fonts.h"
#include "theme/metrics.h"
#include "theme/palette.h"
#include "theme/style_sheets.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>

namespace {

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
        p.drawImage(QPoint((pixels - scaled.width()) / 2, (pixels - scaled.height()) / 2), scaled);
    }
    out.setDevicePixelRatio(ratio);
    return *cache.insert(key, out);
}

} // namespace

FileRowWidget::FileRowWidget(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("fileRow"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    m_delete = new QToolButton(this);
    m_delete->setObjectName(QStringLiteral("deleteButton"));
    m_delete->setIcon(svgIcon(QStringLiteral(":/icons/delete.svg"), theme::color(theme::kIcon), theme::kIconSize));
    m_delete->setIconSize({theme::kIconSize, theme::kIconSize});
    m_delete->setFixedSize(kDeleteSize, kDeleteSize);
    m_delete->setAutoRaise(true);
    m_delete->setStyleSheet(theme::rowButtonStyleSheet());
    connect(m_delete, &QToolButton::clicked, this, [this] { Q_EMIT deleteClicked(m_row.path); });
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        // A long press ends the gesture: the release that follows opens nothing.
        m_pressed = false;
        Q_EMIT longPressed(m_row.path);
    });
}

void FileRowWidget::setRow(const FileRow &row)
{
    m_row = row;
    m_pressed = false;
    m_held = false;
    m_dragging = false;
    m_longPress.stop();
    setAccessibleName(row.title);
    setAccessibleDescription(row.subtitle);
    // No string-table key names the button; the bin sign and the file name read the same
    // in every language.
    m_delete->setAccessibleName(QStringLiteral("\U0001F5D1 ") + row.title);
    update();
}

QRect FileRowWidget::surfaceRect() const
{
    return rect().marginsRemoved(kRowMargins);
}

void FileRowWidget::resizeEvent(QResizeEvent *)
{
    const QRect surface = surfaceRect();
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

    // The picture box is a little taller than the picture (its bottom margin), centred.
    const int boxHeight = kPictureSize + kPictureBottom;
    const QPoint pictureAt(surface.left() + kPictureLeft, surface.top() + (surface.height() - boxHeight) / 2);
    p.drawPixmap(pictureAt, picture(devicePixelRatioF()));

    const int textLeft = pictureAt.x() + kPictureSize + kPictureRight + kTitleGap;
    const int textRight = m_delete->x() - kTitleGap;
    const int textWidth = qMax(0, textRight - textLeft);
    const QFont titleFont = theme::appFont(theme::kRowTitleSize);
    const QFont subtitleFont = theme::appFont(theme::kRowSubtitleSize);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(subtitleFont);
    // Title and the first subtitle line are centred together; further lines of the
    // subtitle show while they fit inside the padding.
    const int block = titleMetrics.height() + (m_row.subtitle.isEmpty() ? 0 : subtitleMetrics.height());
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
    m_lastGlobalY = qRound(event->globalPosition().y());
    m_pressed = surfaceRect().contains(m_pressPos);
    if (m_pressed)
        m_longPress.start();
}

void FileRowWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_held)
        return;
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
    Q_EMIT released();
    if (tap)
        Q_EMIT tapped(m_row.path);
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
}

void FileList::setRows(const QList<FileRow> &rows)
{
    for (FileRowWidget *w : std::as_const(m_shown)) {
        w->hide();
        m_spare.append(w);
    }
    m_shown.clear();
    m_rows = rows;
    m_canvas->setMinimumHeight(2 * kListPadding + int(m_rows.size()) * kFileRowHeight);
    verticalScrollBar()->setValue(0);
    placeRows();
}

QList<FileRowWidget *> FileList::visibleRows() const
{
    QList<int> indexes = m_shown.keys();
    std::sort(indexes.begin(), indexes.end());
    QList<FileRowWidget *> out;
    for (int i : indexes)
        out.append(m_shown.value(i));
    return out;
}

FileRowWidget *FileList::showRow(int index)
{
    if (index < 0 || index >= m_rows.size())
        return nullptr;
    const int top = kListPadding + index * kFileRowHeight;
    ensureVisible(0, top + kFileRowHeight / 2, 0, kFileRowHeight / 2);
    placeRows();
    return m_shown.value(index);
}

void FileList::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    placeRows();
}

FileRowWidget *FileList::takeRowWidget()
{
    if (!m_spare.isEmpty())
        return m_spare.takeLast();
    auto *w = new FileRowWidget(m_canvas);
    connect(w, &FileRowWidget::tapped, this, &FileList::tapped);
    connect(w, &FileRowWidget::longPressed, this, &FileList::longPressed);
    connect(w, &FileRowWidget::deleteClicked, this, &FileList::deleteClicked);
    connect(w, &FileRowWidget::dragged, this,
            [this](int dy) { verticalScrollBar()->setValue(verticalScrollBar()->value() - dy); });
    connect(w, &FileRowWidget::released, this, &FileList::placeRows, Qt::QueuedConnection);
    return w;
}

void FileList::placeRows()
{
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    const int count = int(m_rows.size());
    const int first = qBound(0, (top - kListPadding) / kFileRowHeight, count);
    const int last = qBound(-1, (bottom - kListPadding) / kFileRowHeight, count - 1);

    for (auto it = m_shown.begin(); it != m_shown.end();) {
        // A held row keeps its widget so the drag under the pointer goes on.
        if ((it.key() < first || it.key() > last) && !it.value()->isHeld()) {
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
        if (!w) {
            w = takeRowWidget();
            w->setRow(m_rows.at(i));
            m_shown.insert(i, w);
        }
        w->setGeometry(kListPadding, kListPadding + i * kFileRowHeight, width, kFileRowHeight);
        w->show();
    }
}
