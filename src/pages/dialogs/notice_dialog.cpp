#include "pages/dialogs/notice_dialog.h"

#include "pages/hap_text.h"
#include "pages/myapp.h"
#include "theme/fonts.h"
#include "theme/metrics.h"
#include "theme/palette.h"
#include "theme/style_sheets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

constexpr int kMaxDialogWidth = 520;
constexpr int kScreenMargin = 32;

// The flat card that holds a dialog's content.
class ContentCard : public QWidget
{
public:
    explicit ContentCard(QWidget *content)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 12, 14, 12);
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

QAccessibleInterface *accessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("NoticeDialog") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Dialog);
    return nullptr;
}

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
    bodyLayout->addStretch(1);
    if (content)
        setContent(content);

    // Title and content scroll together; the buttons stay below, always visible.
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(body);
    // The card paints itself; QScrollArea would fill the body with the window colour.
    body->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    outer->addWidget(m_scroll, 1);

    m_buttonRow = new QHBoxLayout;
    m_buttonRow->setContentsMargins(8, 0, 8, 0);
    m_buttonRow->setSpacing(4);
    m_buttonRow->addStretch(1);
    outer->addLayout(m_buttonRow);
}

void NoticeCard::setContent(QWidget *content)
{
    delete m_contentCard;
    m_contentCard = new ContentCard(content);
    m_bodyLayout->insertWidget(1, m_contentCard);
}

QPushButton *NoticeCard::addButton(const QString &text, std::function<void()> action)
{
    // "&" is text here ("Read&Accept"), not a keyboard mnemonic.
    auto *button = new QPushButton(QString(text).replace(QLatin1Char('&'), QLatin1String("&&")));
    button->setAccessibleName(text);
    button->setFont(theme::appFont(theme::kDialogButtonTextSize, QFont::Medium));
    button->setStyleSheet(theme::dialogButtonStyleSheet());
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    m_buttonRow->addWidget(button);
    m_buttons.append(button);
    return button;
}

QSize NoticeCard::sizeHint() const
{
    return {kMaxDialogWidth, QWidget::sizeHint().height()};
}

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

void NoticeCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(theme::kWhite));
    p.drawRoundedRect(QRectF(rect()), theme::kCardRadius, theme::kCardRadius);
}

// ---------------------------------------------------------------------------------------

QWidget *dialogHost(QWidget *anchor)
{
    QWidget *host = nullptr;
    for (QWidget *w = anchor; w; w = w->parentWidget()) {
        if (qobject_cast<MyApp *>(w))
            return w;
        host = w;
    }
    return host;
}

NoticeDialog *NoticeDialog::open(QWidget *anchor, const QString &title, QWidget *content)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    QWidget *host = dialogHost(anchor);
    auto *dialog = new NoticeDialog(host, new NoticeCard(title, content));
    dialog->setAccessibleName(title);
    return dialog;
}

NoticeDialog::NoticeDialog(QWidget *host, NoticeCard *card)
    : QWidget(host)
    , m_host(host)
    , m_card(card)
    , m_previousFocus(QApplication::focusWidget())
{
    setObjectName(QStringLiteral("NoticeDialog"));
    card->setParent(this);
    setGeometry(host->rect());
    host->installEventFilter(this);
    setFocusPolicy(Qt::StrongFocus);
    placeCard();
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
}

QPushButton *NoticeDialog::addButton(const QString &text, std::function<void()> action)
{
    QPushButton *button = m_card->addButton(text, std::move(action));
    placeCard();
    if (m_card->buttons().size() == 1)
        button->setFocus(Qt::PopupFocusReason);
    return button;
}

void NoticeDialog::closeDialog()
{
    hide();
    m_host->removeEventFilter(this);
    deleteLater();
    const QList<NoticeDialog *> rest = stack(m_host);
    if (!rest.isEmpty())
        rest.last()->setFocus(Qt::PopupFocusReason);
    else if (m_previousFocus)
        m_previousFocus->setFocus(Qt::PopupFocusReason);
}

QList<NoticeDialog *> NoticeDialog::stack(QWidget *anchor)
{
    QList<NoticeDialog *> dialogs;
    QWidget *host = dialogHost(anchor);
    if (!host)
        return dialogs;
    for (QObject *child : host->children()) {
        auto *dialog = qobject_cast<NoticeDialog *>(child);
        if (dialog && !dialog->isHidden())
            dialogs.append(dialog);
    }
    return dialogs;
}

void NoticeDialog::setContent(QWidget *content)
{
    m_card->setContent(content);
    placeCard();
}

void NoticeDialog::placeCard()
{
    const int width = qMin(kMaxDialogWidth, qMax(200, this->width() - 2 * kScreenMargin));
    const int height = qMin(m_card->preferredHeight(width), qMax(120, this->height() - 2 * kScreenMargin));
    m_card->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

bool NoticeDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize) {
        setGeometry(m_host->rect());
        placeCard();
    }
    return QWidget::eventFilter(watched, event);
}

void NoticeDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), theme::color(theme::kScrim));
}

void NoticeDialog::keyPressEvent(QKeyEvent *event)
{
    // Only the dialog's own buttons close it: Escape does nothing, and no key reaches the
    // window beneath.
    event->accept();
}

bool NoticeDialog::focusNextPrevChild(bool next)
{
    // Tab cycles inside the dialog.
    QWidget *start = QApplication::focusWidget();
    if (!start || !isAncestorOf(start))
        start = this;
    QWidget *candidate = start;
    do {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (candidate != this && isAncestorOf(candidate) && candidate->isVisibleTo(this) && candidate->isEnabled()
            && (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (candidate != start);
    return true;
}
