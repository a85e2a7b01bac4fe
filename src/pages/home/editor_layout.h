#pragma once

#include <QPlainTextDocumentLayout>
#include <QString>

#include <vector>

class QTextCursor;

// A document keeps a block of several hundred bytes per line: 1.3 million of them, 600 MB,
// for a 20 MB draft of short lines. The editor therefore keeps runs of short lines in one
// block, joined by line separators, which toPlainText() gives back as line ends. A long
// line stays a block of its own, so that the wrap rule below concerns only it and a key
// lays out little text.
inline constexpr qsizetype kEditorBlockLines = 64;
inline constexpr qsizetype kEditorBlockCharacters = 2048;
inline constexpr qsizetype kEditorShortLine = 512;

// Qt lays out and shapes a whole block again on each change, so a key in a 300 KB line
// took a tenth of a second. A line longer than kEditorLongLine is therefore cut into
// blocks of at most kEditorChunk characters, after a blank where there is one. The
// separators of these cuts carry a mark in their character format (continuesLine): they
// are no line ends, and the editor leaves them out of its text. The mark is on the
// separator itself, not on a block, because a removal from a block's start leaves the
// merged block the block format of the last block removed into it; a separator's own
// format goes and comes back with it, undo included.
//
// A cut ends a visual line early, as a line end would: a word that would fit goes on the
// next line. A line of prose, which wraps at words, therefore stays one block up to
// kEditorProseLine, where a key still costs a few milliseconds (a 64 KB block takes
// four times as long), and a longer one is cut into blocks of at most
// kEditorProseChunk, so that the early line ends come far apart. A line that wraps
// anywhere (see EditorLayout) is cut as before.
inline constexpr qsizetype kEditorLongLine = 4096;
inline constexpr qsizetype kEditorChunk = 2048;
inline constexpr qsizetype kEditorProseLine = 16384;
inline constexpr qsizetype kEditorProseChunk = 16384;

// The user's own characters that a document would take for its separators: a lone CR,
// U+2028, U+2029 and the frame marks U+FDD0/U+FDD1. Each becomes a block end whose
// character format names it, so that reading the document gives it back and not a "\n";
// the mark goes and comes back with the separator, undo included.
bool isKeptSeparator(QChar c);
// A CR LF is one block end too, kept as such: one document character for the two of
// the text (an empty block between them would show a line that is not there). Its
// separator is named by this value, which no kept character has.
inline constexpr char16_t kKeptCrLf = 0x0D0A;

// A kept separator in the text of editor blocks: where it is, and which it was.
struct KeptSeparator
{
    qsizetype position;
    char16_t character;
};

// The text of the editor's blocks: short lines joined by line separators, long lines cut
// by paragraph separators (the cuts), every line end a "\n", every kept separator and
// CR LF a paragraph separator listed in `kept`. Its positions are those of the document it
// fills. Inserted text keeps its first and last line break as block ends, so that the
// block it lands in does not grow with every paste.
struct EditorBlocks
{
    QString text;
    std::vector<KeptSeparator> kept;   // in order
};
enum class EditorText { Whole, Inserted };
// `crLf`: the lines that share blocks are those that end in CR LF, not in LF (see
// sharesCrLf); the others end blocks.
EditorBlocks editorBlocks(QString text, EditorText kind = EditorText::Whole, bool crLf = false);

// Lines share blocks in a document by one kind of line end: the one the text it was
// loaded with ends its first line with. A line separator stands for that kind; a line
// end of the other kind is a block end of its own.
bool sharesCrLf(const QTextDocument *document);
void setSharesCrLf(QTextDocument *document, bool crLf);
bool endsFirstLineInCrLf(QStringView text);

// The characters of a document's raw text that stand for a line end.
bool isDocumentLineEnd(QChar c);
// This block goes on with the line of the block before it: the separator before it is a cut.
bool continuesLine(const QTextBlock &block);
// The user's own character that the separator before this block stands for (kKeptCrLf
// for a CR LF), or a null QChar when it is the editor's.
QChar keptSeparator(const QTextBlock &block);
// Inserts a line end, with a character format of its own: a new separator would
// otherwise take the cursor's, which may be a cut's. In a document whose lines end in
// CR LF it is a CR LF, so that a file keeps one kind of line end.
void insertLineEnd(QTextCursor &cursor);
// Positions of the cuts: the separators before the blocks that go on with a line.
std::vector<int> lineCuts(const QTextDocument *document);
// Positions of the separators that stand for a CR LF.
std::vector<int> lineEndPairs(const QTextDocument *document);
// The document's text with its separators as line ends, but for the kept ones, less the
// cuts; every other character as it is.
QString editorPlainText(const QTextDocument *document, const std::vector<int> &cuts);
// The text position of a document position, given the document's cuts and CR LF pairs.
qsizetype textPositionOf(int position, const std::vector<int> &cuts, const std::vector<int> &pairs);
// A kept CR whose separator ends the block before `at`, with a plain line end at `at`:
// the two make a CR LF, which is one block end.
bool mayPairLineEnds(const QTextDocument *document, int at);
// Makes them one, within the document's current edit block; false when they are not there.
bool pairLineEnds(QTextDocument *document, int at);
// Inserts the text of editor blocks at the cursor, its cuts and kept separators marked
// and its line ends plain, whatever the format at the cursor.
void insertEditorBlocks(QTextCursor &cursor, const EditorBlocks &blocks);
// Inserts a text at the cursor so, as the cursor's document keeps its lines.
void insertEditorText(QTextCursor &cursor, const QString &text);
// Marks the cuts and kept separators of a document just filled with
// setPlainText(blocks.text), with no undo step.
void markLineCuts(QTextDocument *document, const EditorBlocks &blocks);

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
    friend void markLineCuts(QTextDocument *document, const EditorBlocks &blocks);
    template <typename Lay>
    auto layWrappingAnywhere(bool anywhere, Lay lay);
    void setWrapMode(QTextOption::WrapMode mode);

    bool m_switching = false;
};
