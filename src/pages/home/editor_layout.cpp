#include "pages/home/editor_layout.h"

#include "theme/wrapping.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <tuple>

namespace {

bool wrapsAnywhere(const QTextBlock &block)
{
    return block.isValid() && block.length() > theme::kLongestWord
        && theme::wrapModeFor(block.text()) == QTextOption::WrapAnywhere;
}

// A block's line separators, kept in its user state for the line estimate.
int hardLines(const QTextBlock &block)
{
    return int(block.text().count(QChar::LineSeparator)) + 1;
}

// The property of a separator's character format that marks it as a cut.
constexpr int kContinuesLine = QTextFormat::UserProperty + 1;

QTextCharFormat cutFormat()
{
    QTextCharFormat format;
    format.setProperty(kContinuesLine, true);
    return format;
}

// The property of a separator's character format that names the user's character it is.
constexpr int kKeptSeparator = QTextFormat::UserProperty + 2;

QTextCharFormat keptFormat(char16_t character)
{
    QTextCharFormat format;
    format.setProperty(kKeptSeparator, int(character));
    return format;
}

// Where to cut a long line [at, end): about evenly into pieces of at most chunk,
// after a blank when one is near, never inside a surrogate pair or before a combining mark.
qsizetype nextCut(const QChar *data, qsizetype at, qsizetype end, qsizetype chunk)
{
    const qsizetype left = end - at;
    const qsizetype pieces = (left + chunk - 1) / chunk;
    qsizetype cut = at + (left + pieces - 1) / pieces;
    for (qsizetype b = cut; b > cut - chunk / 4; --b) {
        if (data[b - 1] == u' ' || data[b - 1] == u'\t') {
            cut = b;
            break;
        }
    }
    while (cut > at + 1 && (data[cut].isLowSurrogate() || data[cut].isMark()))
        --cut;
    return cut;
}

// Cuts the long lines of `blocks` with paragraph separators; the
// kept separators, the only paragraph separators before, move with the cuts.
QString cutLongLines(const QString &blocks, std::vector<KeptSeparator> &kept)
{
    const QChar *data = blocks.constData();
    const qsizetype size = blocks.size();
    QString out;
    out.reserve(size + size / kEditorChunk + 1);
    auto next = kept.begin();
    for (qsizetype start = 0; start <= size;) {
        qsizetype end = start;
        while (end < size && data[end] != u'\n' && data[end] != QChar::ParagraphSeparator)
            ++end;
        qsizetype at = start;
        const QStringView line(data + start, end - start);
        const bool prose = line.size() > kEditorLongLine && !theme::hasLongWord(line);
        const qsizetype chunk = prose ? kEditorProseChunk : kEditorChunk;
        if (line.size() > (prose ? kEditorProseLine : kEditorLongLine)) {
            while (end - at > chunk) {
                const qsizetype cut = nextCut(data, at, end, chunk);
                out.append(QStringView(data + at, cut - at));
                out.append(QChar::ParagraphSeparator);
                at = cut;
            }
        }
        out.append(QStringView(data + at, end - at));
        if (end < size) {
            if (data[end] == QChar::ParagraphSeparator)
                (next++)->position = out.size();
            out.append(data[end]);
        }
        start = end + 1;
    }
    return out;
}

} // namespace

bool isDocumentLineEnd(QChar c)
{
    switch (c.unicode()) {
    case QChar::ParagraphSeparator:
    case QChar::LineSeparator:
    case 0xFDD0: // frame start
    case 0xFDD1: // frame end
        return true;
    default:
        return false;
    }
}

bool continuesLine(const QTextBlock &block)
{
    // A block's character format is that of the separator before it.
    return block.position() > 0 && block.charFormat().boolProperty(kContinuesLine);
}

QChar keptSeparator(const QTextBlock &block)
{
    if (block.position() == 0)
        return {};
    return QChar(char16_t(block.charFormat().intProperty(kKeptSeparator)));
}

bool isKeptSeparator(QChar c)
{
    switch (c.unicode()) {
    case u'\r':
    case QChar::ParagraphSeparator:
    case QChar::LineSeparator:
    case 0xFDD0:
    case 0xFDD1:
        return true;
    default:
        return false;
    }
}

void insertLineEnd(QTextCursor &cursor)
{
    cursor.insertBlock(QTextBlockFormat(), sharesCrLf(cursor.document()) ? keptFormat(kKeptCrLf) : QTextCharFormat());
}

std::vector<int> lineCuts(const QTextDocument *document)
{
    std::vector<int> cuts;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (continuesLine(block))
            cuts.push_back(block.position() - 1);
    }
    return cuts;
}

bool sharesCrLf(const QTextDocument *document)
{
    return document->property("sharesCrLf").toBool();
}

void setSharesCrLf(QTextDocument *document, bool crLf)
{
    document->setProperty("sharesCrLf", crLf);
}

bool endsFirstLineInCrLf(QStringView text)
{
    const qsizetype end = text.indexOf(u'\n');
    return end > 0 && text.at(end - 1) == u'\r';
}

namespace {

// The line separators of a raw text that stand for CR LF, in a document whose shared
// lines end so; none otherwise.
std::vector<int> sharedPairs(const QTextDocument *document, QStringView raw)
{
    std::vector<int> shared;
    if (!sharesCrLf(document))
        return shared;
    for (qsizetype i = raw.indexOf(QChar::LineSeparator); i >= 0; i = raw.indexOf(QChar::LineSeparator, i + 1))
        shared.push_back(int(i));
    return shared;
}

// Both kinds of pairs, in order.
std::vector<int> mergedPairs(const std::vector<int> &kept, const std::vector<int> &shared)
{
    std::vector<int> pairs(kept.size() + shared.size());
    std::merge(kept.begin(), kept.end(), shared.begin(), shared.end(), pairs.begin());
    return pairs;
}

} // namespace

std::vector<int> lineEndPairs(const QTextDocument *document)
{
    std::vector<int> kept;
    for (QTextBlock block = document->begin().next(); block.isValid(); block = block.next()) {
        if (keptSeparator(block) == QChar(kKeptCrLf))
            kept.push_back(block.position() - 1);
    }
    return mergedPairs(kept, sharedPairs(document, sharesCrLf(document) ? document->toRawText() : QString()));
}

qsizetype textPositionOf(int position, const std::vector<int> &cuts, const std::vector<int> &pairs)
{
    return position - (std::lower_bound(cuts.begin(), cuts.end(), position) - cuts.begin())
        + (std::lower_bound(pairs.begin(), pairs.end(), position) - pairs.begin());
}

QString editorPlainText(const QTextDocument *document, const std::vector<int> &cuts)
{
    // Not toPlainText(): it turns every no-break space into a blank.
    QString text = document->toRawText();
    QChar *data = text.data();
    const std::vector<int> shared = sharedPairs(document, text);
    std::replace_if(data, data + text.size(), isDocumentLineEnd, QLatin1Char('\n'));
    std::vector<int> keptPairs;
    for (QTextBlock block = document->begin().next(); block.isValid(); block = block.next()) {
        const QChar kept = keptSeparator(block);
        if (kept == QChar(kKeptCrLf))
            keptPairs.push_back(block.position() - 1);
        else if (!kept.isNull())
            data[block.position() - 1] = kept;
    }
    const std::vector<int> pairs = mergedPairs(keptPairs, shared);
    if (cuts.empty() && pairs.empty())
        return text;
    // The cuts leave the text; each pair's separator gives its CR and LF.
    QString out;
    out.reserve(text.size() - qsizetype(cuts.size()) + qsizetype(pairs.size()));
    qsizetype from = 0;
    auto cut = cuts.cbegin();
    auto pair = pairs.cbegin();
    while (cut != cuts.cend() || pair != pairs.cend()) {
        const bool isCut = pair == pairs.cend() || (cut != cuts.cend() && *cut < *pair);
        const int at = isCut ? *(cut++) : *(pair++);
        out.append(QStringView(data + from, at - from));
        if (!isCut)
            out.append(QStringView(u"\r\n"));
        from = at + 1;
    }
    out.append(QStringView(data + from, text.size() - from));
    return out;
}

bool mayPairLineEnds(const QTextDocument *document, int at)
{
    if (at <= 0 || at >= document->characterCount() - 1)
        return false;
    const QTextBlock block = document->findBlock(at);
    if (block.position() != at || keptSeparator(block) != QChar(u'\r'))
        return false;
    // The line end after it: a line separator that begins the block, or the plain
    // separator of an empty block.
    if (block.text().startsWith(QChar::LineSeparator))
        return !sharesCrLf(document);
    const QTextBlock next = block.next();
    return block.length() == 1 && next.isValid() && keptSeparator(next).isNull() && !continuesLine(next);
}

bool pairLineEnds(QTextDocument *document, int at)
{
    if (!mayPairLineEnds(document, at))
        return false;
    QTextCursor cursor(document);
    cursor.setPosition(at);
    cursor.setPosition(at + 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.setPosition(at - 1);
    cursor.setPosition(at, QTextCursor::KeepAnchor);
    cursor.setCharFormat(keptFormat(kKeptCrLf));
    return true;
}

void insertEditorText(QTextCursor &cursor, const QString &text)
{
    insertEditorBlocks(cursor, editorBlocks(text, EditorText::Inserted, sharesCrLf(cursor.document())));
}

void insertEditorBlocks(QTextCursor &cursor, const EditorBlocks &blocks)
{
    const QString &text = blocks.text;
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const int start = cursor.position();
    qsizetype from = 0;
    auto kept = blocks.kept.cbegin();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\n' && c != QChar::ParagraphSeparator)
            continue;
        cursor.insertText(text.mid(from, i - from));
        QTextCharFormat format;
        if (kept != blocks.kept.cend() && kept->position == i)
            format = keptFormat((kept++)->character);
        else if (c == QChar::ParagraphSeparator)
            format = cutFormat();
        cursor.insertBlock(QTextBlockFormat(), format);
        from = i + 1;
    }
    cursor.insertText(text.mid(from));
    // A CR inserted before a line end, or a line end after a CR, makes a CR LF.
    pairLineEnds(cursor.document(), cursor.position());
    pairLineEnds(cursor.document(), start);
    cursor.endEditBlock();
}

void markLineCuts(QTextDocument *document, const EditorBlocks &blocks)
{
    if (!blocks.text.contains(QChar::ParagraphSeparator))
        return;
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    // A change of format changes no size: the layout need not hear of it.
    auto *layout = qobject_cast<EditorLayout *>(document->documentLayout());
    if (layout)
        layout->m_switching = true;
    const QTextCharFormat cut = cutFormat();
    QTextCursor cursor(document);
    // One edit: a cursor outside an edit lays out its block at every move.
    cursor.beginEditBlock();
    auto kept = blocks.kept.cbegin();
    for (qsizetype at = blocks.text.indexOf(QChar::ParagraphSeparator); at >= 0;
         at = blocks.text.indexOf(QChar::ParagraphSeparator, at + 1)) {
        cursor.setPosition(int(at));
        cursor.setPosition(int(at) + 1, QTextCursor::KeepAnchor);
        if (kept != blocks.kept.cend() && kept->position == at)
            cursor.setCharFormat(keptFormat((kept++)->character));
        else
            cursor.setCharFormat(cut);
    }
    cursor.endEditBlock();
    if (layout)
        layout->m_switching = false;
    document->setUndoRedoEnabled(undo);
}

namespace {

bool isBreak(QChar c)
{
    return c == u'\n' || isKeptSeparator(c);
}

// The first and the last line break of inserted text, which stay block ends; a CR LF's
// is its CR.
std::pair<qsizetype, qsizetype> outerBreaks(const QChar *data, qsizetype size)
{
    const qsizetype first = std::find_if(data, data + size, isBreak) - data;
    qsizetype last = size - 1;
    while (last >= 0 && !isBreak(data[last]))
        --last;
    if (last > 0 && data[last] == u'\n' && data[last - 1] == u'\r')
        --last;
    return {first, last};
}

// The length of the line from `start`, counted no further than past a short line.
qsizetype shortLineLength(const QChar *data, qsizetype start, qsizetype size)
{
    qsizetype end = start;
    while (end < size && end - start <= kEditorShortLine && !isBreak(data[end]))
        ++end;
    return end - start;
}

// How full the block being filled is, and what each line break becomes in it.
struct BlockFill
{
    bool crLf;                  // lines that end in CR LF share blocks, not those in LF
    qsizetype firstBreak = -1;  // breaks that stay block ends
    qsizetype lastBreak = -1;
    qsizetype lines = 1;        // in the block being filled
    qsizetype characters = 0;   // in it, up to the current line

    // The separator of the break at `at` (the character c, or a CR LF), after a line of
    // `line` characters and before one of `nextLine`: a line separator where the two
    // share the block, a "\n" for a block end, a paragraph separator for a kept one.
    QChar separator(qsizetype at, char16_t c, bool pair, qsizetype line, qsizetype nextLine)
    {
        const bool lineEnd = c == u'\n' || pair;
        characters += line + 1;
        const bool fits = line <= kEditorShortLine && nextLine <= kEditorShortLine && lines < kEditorBlockLines
            && characters + nextLine <= kEditorBlockCharacters;
        if (lineEnd && pair == crLf && at != firstBreak && at != lastBreak && fits) {
            ++lines;
            return QChar::LineSeparator;
        }
        lines = 1;
        characters = 0;
        // One character per line end, as in the document: positions stay the same.
        return lineEnd && !pair ? QChar(u'\n') : QChar(QChar::ParagraphSeparator);
    }
};

} // namespace

EditorBlocks editorBlocks(QString text, EditorText kind, bool crLf)
{
    QChar *data = text.data();
    const qsizetype size = text.size();
    std::vector<KeptSeparator> kept;
    BlockFill fill{crLf};
    if (kind == EditorText::Inserted)
        std::tie(fill.firstBreak, fill.lastBreak) = outerBreaks(data, size);
    qsizetype lineStart = 0;
    qsizetype out = 0;
    bool longLines = false;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        data[out++] = data[i];
        if (!isBreak(c))
            continue;
        const bool pair = c == u'\r' && i + 1 < size && data[i + 1] == u'\n';
        const qsizetype line = i - lineStart;
        const QChar separator = fill.separator(i, c, pair, line, shortLineLength(data, pair ? i + 2 : i + 1, size));
        if (separator == QChar::ParagraphSeparator)
            kept.push_back({out - 1, pair ? kKeptCrLf : c});
        data[out - 1] = separator;
        i += pair ? 1 : 0;
        lineStart = i + 1;
        longLines |= line > kEditorLongLine;
    }
    text.truncate(out);
    if (longLines || size - lineStart > kEditorLongLine)
        text = cutLongLines(text, kept);
    return {std::move(text), std::move(kept)};
}

EditorLayout::EditorLayout(QTextDocument *document)
    : QPlainTextDocumentLayout(document)
{
}

void EditorLayout::setWrapMode(QTextOption::WrapMode mode)
{
    QTextOption option = document()->defaultTextOption();
    if (option.wrapMode() == mode)
        return;
    option.setWrapMode(mode);
    // setDefaultTextOption relays the whole document through documentChanged; the
    // flag makes that a no-op, since only the block at hand is to change.
    m_switching = true;
    document()->setDefaultTextOption(option);
    m_switching = false;
}

template <typename Lay>
auto EditorLayout::layWrappingAnywhere(bool anywhere, Lay lay)
{
    if (!anywhere)
        return lay();
    const QTextOption::WrapMode usual = document()->defaultTextOption().wrapMode();
    setWrapMode(QTextOption::WrapAnywhere);
    struct Restore {
        EditorLayout *layout;
        QTextOption::WrapMode mode;
        ~Restore() { layout->setWrapMode(mode); }
    } restore{this, usual};
    return lay();
}

void EditorLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    if (m_switching)
        return;
    // Only an edit inside one block is laid out at once; any other change leaves the
    // blocks to be laid out lazily, through blockBoundingRect.
    const QTextBlock first = document()->findBlock(from);
    const QTextBlock last = document()->findBlock(qMax(0, from + charsRemoved + charsAdded - 1));
    const bool anywhere = first == last && wrapsAnywhere(first);
    layWrappingAnywhere(anywhere, [&] { QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded); });
    if (first == last || charsAdded == 0)
        return;
    // New blocks (a load, a paste): note their lines and start from them.
    bool estimated = false;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        const int lines = hardLines(block);
        block.setUserState(lines);
        if (lines > 1 && block.layout()->lineCount() == 0) {
            block.setLineCount(lines);
            estimated = true;
        }
        if (block == last)
            break;
    }
    if (estimated)
        Q_EMIT documentSizeChanged(documentSize());
}

void EditorLayout::estimateLines()
{
    bool estimated = false;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block.userState() > 1 && block.layout()->lineCount() == 0) {
            block.setLineCount(block.userState());
            estimated = true;
        }
    }
    if (estimated)
        Q_EMIT documentSizeChanged(documentSize());
}

QRectF EditorLayout::blockBoundingRect(const QTextBlock &block) const
{
    auto *self = const_cast<EditorLayout *>(this);
    const bool anywhere = block.isValid() && block.layout()->lineCount() == 0 && wrapsAnywhere(block);
    return self->layWrappingAnywhere(anywhere, [&] { return QPlainTextDocumentLayout::blockBoundingRect(block); });
}
