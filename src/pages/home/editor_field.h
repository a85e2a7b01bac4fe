#pragma once

#include <QBasicTimer>
#include <QPlainTextEdit>

// The editor: plain text only, the theme's fill, no border.
class EditorField : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit EditorField(QWidget *parent = nullptr);
    void setFill(QColor color);
    // The whole text, as toPlainText() gives it, kept up to date edit by edit: a
    // keystroke in a 20 MB draft must not copy the whole document, so nothing else may
    // keep a share of it.
    const QString &text() const { return *m_text; }
    // Keeps *store as the text from now on, instead of a string of the field's own.
    void setTextStore(QString *store);
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

Q_SIGNALS:
    // After each change of text(): `removed` at position became `added` characters. Comes
    // before textChanged.
    void edited(qsizetype position, const QString &removed, qsizetype added);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void trackChange(int position, int removed, int added);
    // The text cursor is ours to paint, in the primary colour; the toolkit's own one is
    // the inverse of the fill.
    QRect caretRect() const;
    void restartCaret();

    QBasicTimer m_blink;
    bool m_caretOn = false;
    QRect m_caretPainted;

    QColor m_fill;
    QString m_ownText;
    QString *m_text = &m_ownText;
};
