/*
 * Lays out and paints the bottom bar and the round save button, both drawn by hand with QPainter.
 * The bar cuts its notch from the same button size constant that the button uses for its circle,
 * so the two fit together. The button's widget is larger than its circle to leave room for the
 * shadow, which is why hit testing and painting both work from the circle and not from the
 * widget's rectangle. State changes only store a flag and ask for a repaint; the paint handlers
 * read the flags.
 */
#include "pages/home/bottom_bar.h"

#include "pages/svg_icon.h"
#include "theme/metrics.h"
#include "theme/palette.h"
#include "theme/style_sheets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

using namespace theme;

namespace {
constexpr int kShadow = 10; // room around the save button for its shadow
} // namespace

BottomBar::BottomBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("bottomBar"));
    setFixedHeight(kBottomBarHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
}

QToolButton *BottomBar::makeIconButton(const QString &icon, const QString &toolTip)
{
    auto *button = new QToolButton(this);
    button->setIcon(svgIcon(icon, color(kIcon), kIconSize));
    button->setIconSize({kIconSize, kIconSize});
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(kBottomBarHeight, kBottomBarHeight);
    button->setStyleSheet(barButtonStyleSheet());
    return button;
}

// The cast relies on the QHBoxLayout made in the constructor. Items are appended, so this is meant
// to run once per bar. With 80 pixels to spare, the stretches 1, 2 and 1 give 20, 40 and 20.
void BottomBar::setButtons(QToolButton *left, QToolButton *right)
{
    // Equal free space around each button: half of it at the ends, all of it between.
    auto *row = static_cast<QHBoxLayout *>(layout());
    row->addStretch(1);
    row->addWidget(left);
    row->addStretch(2);
    row->addWidget(right);
    row->addStretch(1);
}

void BottomBar::setNotched(bool notched)
{
    if (notched == m_notched)
        return;
    m_notched = notched;
    update();
}

void BottomBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath bar;
    bar.addRect(QRectF(rect()));
    if (m_notched) {
        // The circle is centred on the bar's top edge, so only its lower half cuts into the bar;
        // the margin is the gap left around the button.
        const qreal r = kSaveButtonSize / 2.0 + kNotchMargin;
        QPainterPath notch;
        notch.addEllipse(QPointF(width() / 2.0, 0), r, r);
        bar = bar.subtracted(notch);
    }
    // A soft edge along the top, as a raised bar casts.
    for (int i = 1; i <= 3; ++i) {
        // The alpha falls 10, 7, 4 as the outline moves up by 0.6, 1.2 and 1.8 pixels. The white
        // fill has to come afterwards, to cover the strokes that land inside the bar.
        p.setPen(QPen(withAlpha(kBlack, 10 - 3 * (i - 1)), 1));
        p.drawPath(bar.translated(0, -i * 0.6));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color(kWhite));
    p.drawPath(bar);
}

SaveButton::SaveButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("saveButton"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    resize(sizeHint());
}

QSize SaveButton::sizeHint() const
{
    return {kSaveButtonSize + 2 * kShadow, kSaveButtonSize + 2 * kShadow};
}

// Compares squared distances, so no root is needed. For a circle 60 pixels wide the limit is 900:
// a point 20 right and 20 down of the centre (800) hits, one 25 and 25 away (1250) misses. The
// corners and the shadow thus do not press the button.
bool SaveButton::hitButton(const QPoint &pos) const
{
    const QPointF centre(width() / 2.0, height() / 2.0);
    const QPointF d = pos - centre;
    return d.x() * d.x() + d.y() * d.y() <= kSaveButtonSize * kSaveButtonSize / 4.0;
}

void SaveButton::keyPressEvent(QKeyEvent *event)
{
    // Return and Enter press it as Space does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) == Qt::NoModifier) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SaveButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SaveButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SaveButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(kShadow, kShadow, kSaveButtonSize, kSaveButtonSize);
    // Elevation: layered translucent rings, offset downwards like a light from above.
    p.setPen(Qt::NoPen);
    // Goes from the largest ring to the smallest. Each adds the same faint black, so the overlaps
    // grow darker towards the circle; the outermost, at i = 10, is 7 pixels wider on each side.
    // The white circle must be drawn after them.
    for (int i = kShadow; i > 0; --i) {
        p.setBrush(withAlpha(kBlack, 5));
        p.drawEllipse(circle.adjusted(-i * 0.7, -i * 0.5, i * 0.7, i * 0.9).translated(0, 2));
    }
    p.setBrush(color(kWhite));
    p.drawEllipse(circle);
    if (isDown() || m_hovered) {
        p.setBrush(withAlpha(kPrimary, isDown() ? 0x33 : 0x1A));
        p.drawEllipse(circle);
    }
    if (hasFocus()) {
        // A pen is centred on its path, so moving the path in by half the pen's width keeps the
        // whole ring inside the circle.
        const qreal inset = kFocusRingWidth / 2.0;
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color(kFocusRing), kFocusRingWidth));
        p.drawEllipse(circle.adjusted(inset, inset, -inset, -inset));
        p.setPen(Qt::NoPen);
    }
    const int icon = kSaveIconSize;
    p.drawPixmap(QPointF(circle.center().x() - icon / 2.0, circle.center().y() - icon / 2.0), iconPixmap());
}

const QPixmap &SaveButton::iconPixmap()
{
    // Drawing the SVG costs more than the rest of the paint: once per size, pixel ratio
    // and colour.
    const IconKey key{kSaveIconSize, devicePixelRatioF(), color(kPrimary).rgba()};
    // The null test covers the first paint. Later a new key, for instance after a move to a screen
    // with another pixel ratio, renders the icon again.
    if (m_icon.isNull() || !(key == m_iconKey)) {
        m_icon = svgPixmap(QStringLiteral(":/icons/save.svg"), QColor::fromRgba(key.rgba), key.size, key.ratio);
        m_iconKey = key;
    }
    return m_icon;
}
