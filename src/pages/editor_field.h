#pragma once

#include <QPlainTextEdit>

// The editor: plain text only, the theme's fill, no border.
class EditorField : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit EditorField(QWidget *parent = nullptr);
    void setFill(QColor color);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    QColor m_fill;
};
