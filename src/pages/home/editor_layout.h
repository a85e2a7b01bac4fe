#pragma once

#include <QPlainTextDocumentLayout>
#include <QString>

// A document keeps a block of several hundred bytes per line: 1.3 million of them, 600 MB,
// for a 20 MB draft of short lines. The editor therefore keeps runs of short lines in one
// block, joined by line separators, which toPlainText() gives back as line ends. A long
// line stays a block of its own, so that the wrap rule below concerns only it and a key
// lays out little text.
inline constexpr qsizetype kEditorBlockLines = 64;
inline constexpr qsizetype kEditorBlockCharacters = 2048;
inline constexpr qsizetype kEditorShortLine = 512;

// The text to give setPlainText() or insertText() so that short lines share blocks; its
// toPlainText() is that of the text itself ("\r\n" joined into one separator).
// Inserted text keeps its first and last line break as block ends, so that the block it
// lands in does not grow with every paste.
enum class EditorText { Whole, Inserted };
QString editorBlocks(QString text, EditorText kind = EditorText::Whole);

// The editor's layout: a line holding a long run without blanks (a pasted data URI, a
// base64 block) wraps anywhere, as in the preview. Breaking such a line at word
// boundaries costs the square of its length on every keystroke: a 100,000-character
// run took seconds per key.
//
// QPlainTextDocumentLayout takes the wrap mode from the document's default text option
// at each block it lays out; the option is switched for the long blocks only, and the
// full relayout that switching asks for is skipped.
class EditorLayout : public QPlainTextDocumentLayout
{
    Q_OBJECT
public:
    explicit EditorLayout(QTextDocument *document);

    void documentChanged(int from, int charsRemoved, int charsAdded) override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;
    // Gives each block not laid out the number of lines it holds as its height, instead of
    // the one line QPlainTextDocumentLayout assumes, so the scroll bar stays true to the
    // text. Called after anything that drops the layouts (a new width).
    void estimateLines();

private:
    template <typename Lay>
    auto layWrappingAnywhere(bool anywhere, Lay lay);
    void setWrapMode(QTextOption::WrapMode mode);

    bool m_switching = false;
};
