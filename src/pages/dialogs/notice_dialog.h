#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;

// A title, an optional content card that scrolls with the title, and a row of text
// buttons that always stay visible. Used inside dialogs and as the window's panels.
class NoticeCard : public QWidget
{
    Q_OBJECT
public:
    explicit NoticeCard(const QString &title, QWidget *content = nullptr, QWidget *parent = nullptr);

    QPushButton *addButton(const QString &text, std::function<void()> action);
    // Puts content on the card under the title, in place of any content before.
    void setContent(QWidget *content);
    QLabel *titleLabel() const { return m_title; }
    QList<QPushButton *> buttons() const { return m_buttons; }
    QScrollArea *scrollArea() const { return m_scroll; }

    QSize sizeHint() const override;
    // The height that shows everything at this width, without scrolling.
    int preferredHeight(int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QScrollArea *m_scroll = nullptr;
    QBoxLayout *m_bodyLayout = nullptr;
    QPointer<QWidget> m_contentCard;
    QBoxLayout *m_buttonRow = nullptr;
    QList<QPushButton *> m_buttons;
};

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
