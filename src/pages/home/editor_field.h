#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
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
    // The whole text, every character as it was typed, opened or pasted (not
    // toPlainText(), which turns no-break spaces into blanks), kept up to date edit by edit: a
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
    // Where a position of text() is in the document, and back: they differ by the cuts of
    // long lines before them (see editorBlocks). A position at a cut is the end of the
    // block before it.
    int documentPosition(qsizetype textPosition) const;
    qsizetype textPosition(int documentPosition) const;
    // The selection as text() holds it.
    QString selectedText() const;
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
    QMimeData *createMimeDataFromSelection() const override;
    void inputMethodEvent(QInputMethodEvent *event) override;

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
    // Ctrl+Y, which redoes in every desktop editor, where the platform's keys do not have it.
    bool redoKey(QKeyEvent *event);
    // Keys at a cut of a long line, which the user cannot see: a step or a deletion acts
    // on the character beyond it. Enter inserts a line end that is never taken for a cut.
    bool keyAtCut(QKeyEvent *event);
    bool isCut(int position) const { return std::binary_search(m_cuts.begin(), m_cuts.end(), position); }
    // Where a word step from the cursor's position lands, one line at a time.
    int wordStep(const QTextCursor &from, bool backward) const;
    // The cut just before (backward) or after the cursor when it is inside a word, or -1.
    int cutInWord(const QTextCursor &cursor, bool backward) const;
    // The line around a document position, across lines shared in a block and cuts:
    // [start, end), end before its line end.
    std::pair<int, int> lineAt(int position) const;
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
    std::vector<int> m_cuts;     // document positions of the cuts, in order
    bool m_storeCurrent = false;
    bool m_loadingText = false;
    struct HeldChange
    {
        qsizetype position;
        qsizetype removed;
        QString inserted;
    };
    std::optional<HeldChange> m_held;
    bool m_holding = false;
};
