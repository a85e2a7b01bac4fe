/*
 * Lays out and paints a rounded card in which a title and an optional content share one scrolling
 * body above a fixed row of buttons. An owner that places the card by hand asks preferredHeight
 * for the height at a given width and sets the geometry itself. When something in the body changes
 * size, the event filter turns the body's layout request into contentResized, the owner's cue to
 * measure and place the card again.
 */
#include "pages/dialogs/notice_card.h"

#include "pages/hap_text.h"
#include "theme/fonts.h"
#include "theme/metrics.h"
#include "theme/palette.h"
#include "theme/style_sheets.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The flat card that holds a dialog's content.
class ContentCard : public QWidget
{
public:
    explicit ContentCard(QWidget *content)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 12, 14, 12);
        // The layout makes content a child of this wrapper, so deleting the wrapper deletes the
        // content too.
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::color(theme::kContentCard));
        p.drawRoundedRect(QRectF(rect()), theme::kContentCardRadius, theme::kContentCardRadius);
    }
};

} // namespace

NoticeCard::NoticeCard(const QString &title, QWidget *content, QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 20, 8, 12);
    outer->setSpacing(8);

    auto *body = new QWidget;
    body->setAutoFillBackground(false);
    auto *bodyLayout = m_bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(16, 0, 16, 4);
    bodyLayout->setSpacing(14);
    m_title = hapText(title, theme::kDialogTitleSize, theme::color(theme::kText), nullptr, QFont::Medium);
    m_title->setObjectName(QStringLiteral("noticeTitle"));
    m_title->setWordWrap(true);
    bodyLayout->addWidget(m_title);
    // The stretch takes up spare height, which keeps the title and content at the top when the
    // body is shorter than its viewport.
    bodyLayout->addStretch(1);
    if (content)
        setContent(content);

    // Title and content scroll together; the buttons stay below, always visible.
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(body);
    // Keys reach the content and the buttons; the area itself is no Tab stop of its own.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // The card paints itself; QScrollArea would fill the body with the window colour.
    body->setAutoFillBackground(false);
    // This must come after m_scroll is set and has its widget, because eventFilter reads both.
    body->installEventFilter(this);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    outer->addWidget(m_scroll, 1);

    m_buttonRow = new QHBoxLayout;
    m_buttonRow->setContentsMargins(8, 0, 8, 0);
    m_buttonRow->setSpacing(4);
    // The leading stretch pushes the buttons, added after it, to the far end of the row.
    m_buttonRow->addStretch(1);
    outer->addLayout(m_buttonRow);
}

void NoticeCard::setContent(QWidget *content)
{
    // The old content goes with its wrapper, so a caller must not use it afterwards or pass it in
    // again. On the first call the pointer is null and nothing is deleted.
    delete m_contentCard;
    m_contentCard = new ContentCard(content);
    // Index 1 lies between the title at 0 and the closing stretch.
    m_bodyLayout->insertWidget(1, m_contentCard);
}

QPushButton *NoticeCard::addButton(const QString &text, std::function<void()> action)
{
    // "&" is text here ("Read&Accept"), not a keyboard mnemonic.
    auto *button = new QPushButton(QString(text).replace(QLatin1Char('&'), QLatin1String("&&")));
    // Assistive tools get the text as it was passed, without the doubled "&".
    button->setAccessibleName(text);
    button->setFont(theme::appFont(theme::kDialogButtonTextSize, QFont::Medium));
    button->setStyleSheet(theme::dialogButtonStyleSheet());
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    // The card is the connection's context, so no action runs once the card is gone. An empty
    // action would throw when the button is clicked.
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    m_buttonRow->addWidget(button);
    m_buttons.append(button);
    return button;
}

QSize NoticeCard::sizeHint() const
{
    return {theme::kDialogMaxWidth, QWidget::sizeHint().height()};
}

// The title wraps, so the height depends on the width. At width 400 the side margins of 8 leave
// the body 384. If the body then needs 100 and a button 36, the result is 20 + 100 + (36 + 8) + 12
// + 2 = 178. The first button stands for the whole row; without buttons, that part is 0. Changes
// to the outer margins or spacing are picked up here, as they are read from the layout.
int NoticeCard::preferredHeight(int width) const
{
    QWidget *body = m_scroll->widget();
    const QMargins outer = layout()->contentsMargins();
    const int bodyWidth = width - outer.left() - outer.right();
    const int bodyHeight = body->layout()->hasHeightForWidth() ? body->layout()->heightForWidth(bodyWidth)
                                                               : body->sizeHint().height();
    const int buttons = m_buttons.isEmpty() ? 0 : m_buttons.first()->sizeHint().height() + layout()->spacing();
    return outer.top() + bodyHeight + buttons + outer.bottom() + 2;
}

bool NoticeCard::eventFilter(QObject *watched, QEvent *event)
{
    // The scroll area keeps a change of the content's size to itself; the card that holds
    // it must grow with it.
    if (watched == m_scroll->widget() && event->type() == QEvent::LayoutRequest)
        Q_EMIT contentResized();
    // The event is passed on, so the scroll area and the body's layout still handle it.
    return QWidget::eventFilter(watched, event);
}

void NoticeCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(theme::kWhite));
    p.drawRoundedRect(QRectF(rect()), theme::kCardRadius, theme::kCardRadius);
}
