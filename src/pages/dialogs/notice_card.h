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

Q_SIGNALS:
    // What the card holds has changed size (a line added or shown): place it again.
    void contentResized();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QScrollArea *m_scroll = nullptr;
    QBoxLayout *m_bodyLayout = nullptr;
    QPointer<QWidget> m_contentCard;
    QBoxLayout *m_buttonRow = nullptr;
    QList<QPushButton *> m_buttons;
};
