/*
 * Covers a host widget with a scrim and centres a card on it, so a dialog is a child widget and
 * not a window of its own. The host's list of children serves as the stack of open dialogs, so no
 * separate list has to be kept in step. A resized host, new content and an added button all lead
 * back to placeCard. Focus is taken on opening, kept inside while Tab is pressed, and on closing
 * handed to the topmost dialog left or to the widget that had it before.
 */
#include "pages/dialogs/notice_dialog.h"

#include "pages/myapp.h"
#include "theme/metrics.h"
#include "theme/palette.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// The gap in pixels kept on each side of the card, until the minimum sizes in placeCard win in a
// very small window.
constexpr int kScreenMargin = 32;

QAccessibleInterface *accessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("NoticeDialog") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Dialog);
    // Null tells Qt to go on to its other factories, so other widgets keep their usual
    // accessibility.
    return nullptr;
}

} // namespace

// Climbs to the nearest MyApp, or to the topmost ancestor if there is none; only a null anchor
// gives null. An anchor inside an open dialog leads to that dialog's own host, so a dialog opened
// from another becomes its sibling, not its child.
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
    // The anchor must not be null, since the constructor uses the host at once.
    QWidget *host = dialogHost(anchor);
    auto *dialog = new NoticeDialog(host, new NoticeCard(title, content));
    dialog->setAccessibleName(title);
    return dialog;
}

// The focused widget is noted in the initialiser list, before setFocus in the body moves the focus
// here.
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
    // A card whose content changes after it is shown grows to fit it.
    connect(card, &NoticeCard::contentResized, this, &NoticeDialog::placeCard);
    placeCard();
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
}

QPushButton *NoticeDialog::addButton(const QString &text, std::function<void()> action)
{
    QPushButton *button = m_card->addButton(text, std::move(action));
    // A button adds to the card's preferred height, so the card is measured again.
    placeCard();
    // Only the first button takes the focus by itself; a caller that prefers another sets it after
    // adding that one.
    if (m_card->buttons().size() == 1)
        button->setFocus(Qt::PopupFocusReason);
    return button;
}

void NoticeDialog::closeDialog()
{
    // Hiding comes first because stack skips hidden dialogs: with A and B open, closing B leaves A
    // as the last entry, and A gets the focus.
    hide();
    m_host->removeEventFilter(this);
    // Deletion waits for the event loop, as this usually runs inside a click of one of the
    // dialog's own buttons.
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
    // raise() moves a child to the end of this list, which gives the order from bottom to top.
    for (QObject *child : host->children()) {
        auto *dialog = qobject_cast<NoticeDialog *>(child);
        // isHidden leaves out closed dialogs that await deletion, yet still counts open ones while
        // the window itself is not shown.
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
    const int width = qMin(theme::kDialogMaxWidth, qMax(200, this->width() - 2 * kScreenMargin));
    // In a window 600 high the limit is 600 - 64 = 536, so a card that prefers 700 gets 536,
    // starts at y = 32 and scrolls. In one 150 high the floor of 120 applies instead of 86.
    const int height = qMin(m_card->preferredHeight(width), qMax(120, this->height() - 2 * kScreenMargin));
    m_card->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

bool NoticeDialog::eventFilter(QObject *watched, QEvent *event)
{
    // No layout manages the dialog, so it has to follow the host's size by itself.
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
    // Return and Enter press the focused button, as Space does.
    auto *button = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Keypad Enter carries KeypadModifier, so that one is masked out; Return with Ctrl, Alt or
    // Shift presses nothing.
    if (enter && button && isAncestorOf(button) 
        && (event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) == Qt::NoModifier) {
        button->animateClick();
        event->accept();
        return;
    }
    // A long content scrolls by the keys, its area being no Tab stop.
    QScrollBar *bar = m_card->scrollArea()->verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_Up:
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Down:
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    default:
        break;
    }
    // Only the dialog's own buttons close it: Escape does nothing, and no key reaches the
    // window beneath.
    event->accept();
}

bool NoticeDialog::focusNextPrevChild(bool next)
{
    // Tab cycles inside the dialog.
    QWidget *start = QApplication::focusWidget();
    // With the focus outside or nowhere, the search begins at the dialog itself.
    if (!start || !isAncestorOf(start))
        start = this;
    QWidget *candidate = start;
    do {
        // The focus chain is a ring through the whole window, so widgets outside the dialog are
        // stepped over until a usable one inside turns up or the walk is back at its start.
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (candidate != this && isAncestorOf(candidate) && candidate->isVisibleTo(this) && candidate->isEnabled()
            && (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (candidate != start);
    // True even when nothing was found, so that the search is not passed to the parent and the
    // focus cannot leave.
    return true;
}
