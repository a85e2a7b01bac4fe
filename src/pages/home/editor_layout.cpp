#include "pages/home/editor_layout.h"

#include "theme/wrapping.h"

#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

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

} // namespace

QString editorBlocks(QString text, EditorText kind)
{
    QChar *data = text.data();
    const qsizetype size = text.size();
    const auto isBreak = [](QChar c) { return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator; };
    // In inserted text, the first and the last line break stay block ends.
    qsizetype firstBreak = -1;
    qsizetype lastBreak = -1;
    if (kind == EditorText::Inserted) {
        firstBreak = std::find_if(data, data + size, isBreak) - data;
        lastBreak = size - 1;
        while (lastBreak >= 0 && !isBreak(data[lastBreak]))
            --lastBreak;
        if (lastBreak > 0 && data[lastBreak] == u'\n' && data[lastBreak - 1] == u'\r')
            --lastBreak;
    }
    qsizetype lines = 1;        // in the block being filled
    qsizetype characters = 0;   // in it, up to the current line
    qsizetype lineStart = 0;
    qsizetype out = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        data[out++] = data[i];
        if (!isBreak(c))
            continue;
        const bool pair = c == u'\r' && i + 1 < size && data[i + 1] == u'\n';
        const qsizetype line = i - lineStart;
        qsizetype next = pair ? i + 2 : i + 1;
        const qsizetype nextStart = next;
        while (next < size && next - nextStart <= kEditorShortLine && !isBreak(data[next]))
            ++next;
        const qsizetype nextLine = next - nextStart;
        characters += line + 1;
        const bool join = (c == u'\n' || pair) && i != firstBreak && i != lastBreak && line <= kEditorShortLine
            && nextLine <= kEditorShortLine && lines < kEditorBlockLines
            && characters + nextLine <= kEditorBlockCharacters;
        if (join) {
            data[out - 1] = QChar::LineSeparator;
            ++lines;
        } else {
            lines = 1;
            characters = 0;
            if (pair)
                data[out++] = u'\n';
        }
        if (pair)
            ++i;
        lineStart = i + 1;
    }
    text.truncate(out);
    return text;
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
