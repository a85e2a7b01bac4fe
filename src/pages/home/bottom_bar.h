/*
 * Declares the bar under the panes and the save button that docks in its notch. The bar's owner
 * makes the icon buttons with the bar first, then hands two of them over to be spaced out.
 */
#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QWidget>

class QToolButton;

// The white bar under the panes, with a round notch for the docked save button.
class BottomBar : public QWidget
{
    Q_OBJECT
public:
    explicit BottomBar(QWidget *parent = nullptr);

    void setNotched(bool notched);
    QToolButton *makeIconButton(const QString &icon, const QString &toolTip);
    void setButtons(QToolButton *left, QToolButton *right);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Starts true, so a new bar paints its notch until setNotched(false) is called.
    bool m_notched = true;
};

// The round floating save button.
class SaveButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit SaveButton(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    // The reference is to m_icon, whose content a later call may replace.
    const QPixmap &iconPixmap();

    // What the cached pixmap was rendered for; a difference in any field makes it stale.
    struct IconKey
    {
        int size = 0;
        qreal ratio = 0;
        QRgb rgba = 0;
        bool operator==(const IconKey &) const = default;
    };
    bool m_hovered = false;
    QPixmap m_icon;
    IconKey m_iconKey;
};
