#pragma once

#include "pages/home/editor_position.h"
#include "text/draft_text.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPointer>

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
    // Shows the draft's text and applies every edit made here to the draft from now on.
    // The draft must outlive the editor.
    void setDraft(text::DraftText *draft);
    // Replaces the shown text, with no undo step and no textChanged: loading is not an
    // edit. A long text is built on a worker: until it is in, the editor shows its
    // beginning read-only and keeps the keys pressed, which are applied in order once it
    // is in; text() is the whole text throughout. A draft is left as it is until the
    // next edit, which gives it the editor's text.
    void load(const QString &text);
    // A long text is still on its way.
    bool isLoading() const { return m_build != nullptr; }
    void setFill(QColor color);
    // The whole text, every character as it was typed, opened or pasted (not
    // toPlainText(), which turns no-break spaces into blanks): the draft's, or the
    // editor's own while it differs from the draft (see load) or there is none. A key's
    // edit reaches it once the key is painted.
    const QString &text() const { return m_ownText || !m_draft ? m_own : m_draft->text(); }
    // Where a position of text() is in the document, and back. A position at a cut is
    // the end of the block before it.
    DocumentPosition documentPosition(TextPosition position) const;
    TextPosition textPosition(DocumentPosition position) const;
    // The cursor's position, and its selection, in text().
    TextPosition cursorInText() const;
    TextRange selectionInText() const;
    // The position in text() nearest to a point of the viewport.
    TextPosition textPositionAt(QPoint viewportPoint) const;
    // A cursor of the document from anchor to position, both in text().
    QTextCursor cursorFor(TextPosition anchor, TextPosition position) const;
    // The smallest range of the document that holds [from, to) of text(): a CR LF that
    // one of them splits is taken whole.
    QTextCursor cursorCovering(TextPosition from, TextPosition to) const;
    // Replaces [from, to) of text() as one edit (the CR or LF of a CR LF it splits goes
    // in again); the cursor is at the end of what went in.
    QTextCursor replaceText(TextPosition from, TextPosition to, const QString &with);
    // The selection as text() holds it.
    QString selectedText() const;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

Q_SIGNALS:
    // The text given to load() is in the editor.
    void loaded();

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
    // After a double click: the whole word, though cuts run through it.
    void selectWordAcrossCuts();
    void trackChange(int position, int removed, int added);
    // After an edit: a kept CR it left before a line end makes one CR LF with it, in the
    // same undo step.
    void pairPendingLineEnds();
    // For a change of the document: the cuts and pairs in the removed range go and those
    // after it move. Where the inserted range's would go among them.
    std::pair<std::size_t, std::size_t> moveMarks(int position, int removed, int added);
    // The text of the document's inserted range, whose cuts and pairs join the others.
    QString insertedText(int position, int added, std::size_t cutsAt, std::size_t pairsAt);
    // Applies to text() the change a key made, held until the key was painted.
    void applyHeld();
    // The text just loaded is shown as `shown`: text() is the draft's when the two are
    // the same, the editor's own otherwise.
    void takeShownText(const QString &loaded, QString shown);
    bool isDraftText(const QString &text) const;
    // The text cursor is ours to paint, in the primary colour; the toolkit's own one is
    // the inverse of the fill.
    QRect caretRect() const;
    void restartCaret();
    void estimateLines();
    bool lineKey(QKeyEvent *event);
    // Ctrl+Y, which redoes in every desktop editor, where the platform's keys do not have it.
    bool redoKey(QKeyEvent *event);
    // Enter inserts a line end that is never taken for a cut, of the kind the document's
    // lines end in.
    bool enterKey(QKeyEvent *event);
    // Keys at a cut of a long line, which the user cannot see: a step or a deletion acts
    // on the character beyond it.
    bool keyAtCut(QKeyEvent *event);
    // Delete or Backspace of more than one code unit (a cluster, a surrogate pair), which
    // may lie in two pieces of the document's text (typed at different times, or in two
    // formats: text typed next to a cut takes the cut's): Qt removes it in two undo steps
    // and undoes only the last, so it is removed here as one.
    bool removalOfACluster(QKeyEvent *event);
    bool isCut(int position) const { return std::binary_search(m_cuts.begin(), m_cuts.end(), position); }
    // Where a word step from the cursor's position lands, one line at a time.
    int wordStep(const QTextCursor &from, bool backward) const;
    // Where a word step lands, past the cuts inside words.
    int wordAcrossCuts(const QTextCursor &from, bool backward) const;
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
    QPointer<text::DraftText> m_draft;
    QString m_own;               // text(), while it is the editor's own
    bool m_ownText = true;
    std::vector<int> m_cuts;     // document positions of the cuts, in order
    std::vector<int> m_pairs;    // and of the separators that stand for a CR LF
    std::vector<int> m_pairAt;   // document positions where an edit may have met a CR with a line end
    bool m_loadingText = false;
    // A key's edit of text(), to be applied once the key is painted: `removed`
    // characters at position become inserted.
    struct HeldEdit
    {
        qsizetype position;
        qsizetype removed;
        QString inserted;
    };
    std::optional<HeldEdit> m_held;
    bool m_holding = false;
};
