#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <memory>
#include <optional>
#include <vector>

class EditorDocumentBuild;

// The editor: plain text only, the theme's fill, no border.
class EditorField : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit EditorField(QWidget *parent = nullptr);
    ~EditorField() override;
    // Replaces the text, with no undo step and no textChanged: loading is not an edit.
    // A long text is built on a worker: until it is in, the editor shows its beginning
    // read-only and keeps the keys pressed, which are applied in order once it is in;
    // text() is the whole text throughout.
    void load(const QString &text);
    // A long text is still on its way.
    bool isLoading() const { return m_build != nullptr; }
    void setFill(QColor color);
    // The whole text, as toPlainText() gives it, kept up to date edit by edit: a
    // keystroke in a 20 MB draft must not copy the whole document, so nothing else may
    // keep a share of it.
    const QString &text() const
    {
        const_cast<EditorField *>(this)->applyHeld();
        return m_storeCurrent ? *m_store : m_text;
    }
    // From the first edit on, keeps *store as the text instead of a string of the field's
    // own; until then *store is left as it is (loading is no edit). Loading again
    // leaves it alone until the next edit too.
    void setTextStore(QString *store);
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

Q_SIGNALS:
    // The text given to load() is in the editor.
    void loaded();
    // After each change of text(): `removed` at position became `added` characters. Comes
    // before textChanged, but for a key's change, which comes once the key is painted.
    // Loading is no change.
    void edited(qsizetype position, const QString &removed, qsizetype added);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void trackChange(int position, int removed, int added);
    // Applies to text() the change a key made, held until the key was painted.
    void applyHeld();
    // The text cursor is ours to paint, in the primary colour; the toolkit's own one is
    // the inverse of the fill.
    QRect caretRect() const;
    void restartCaret();
    void estimateLines();
    bool lineKey(QKeyEvent *event);
    // Puts the built document in place of the shown beginning.
    void takeBuiltDocument();

    std::unique_ptr<EditorDocumentBuild> m_build;
    std::vector<std::unique_ptr<QKeyEvent>> m_keysWhileLoading;

    QBasicTimer m_blink;
    bool m_caretOn = false;
    QRect m_caretPainted;

    int m_estimatedWidth = -1;
    QElapsedTimer m_doubleClicked;
    QPoint m_doubleClickAt;

    QColor m_fill;
    QString m_text;              // the text, until the store takes it
    QString *m_store = nullptr;
    bool m_storeCurrent = false;
    bool m_loadingText = false;
    struct HeldChange
    {
        int position;
        int removed;
        QString inserted;
    };
    std::optional<HeldChange> m_held;
    bool m_holding = false;
};
