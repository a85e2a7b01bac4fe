#pragma once

#include "pages/dialogs/notice_card.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QPushButton;

// The modal notice dialog: a card over a scrim that covers the whole window. Dialogs
// stack; only their own buttons close them (Escape and clicks outside do nothing), and
// an interface restart removes them all with the screen they belong to.
class NoticeDialog : public QWidget
{
    Q_OBJECT
public:
    // Opens on top of every dialog already open over the window that holds anchor.
    static NoticeDialog *open(QWidget *anchor, const QString &title, QWidget *content = nullptr);

    NoticeCard *card() const { return m_card; }
    QPushButton *addButton(const QString &text, std::function<void()> action);
    void setContent(QWidget *content);
    // Closes this dialog, which should be the topmost.
    void closeDialog();

    // The open dialogs over the window that holds anchor, bottom first.
    static QList<NoticeDialog *> stack(QWidget *anchor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    NoticeDialog(QWidget *host, NoticeCard *card);
    void placeCard();

    QWidget *m_host;
    NoticeCard *m_card;
    QPointer<QWidget> m_previousFocus;
};

// The widget dialogs are laid over: the application root above anchor.
QWidget *dialogHost(QWidget *anchor);
