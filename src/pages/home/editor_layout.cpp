#include "pages/home/editor_layout.h"

#include "theme/wrapping.h"

#include <QTextBlock>
#include <QTextDocument>

namespace {

bool wrapsAnywhere(const QTextBlock &block)
{
    return block.isValid() && block.length() > theme::kLongestWord
        && theme::wrapModeFor(block.text()) == QTextOption::WrapAnywhere;
}

} // namespace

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
}

QRectF EditorLayout::blockBoundingRect(const QTextBlock &block) const
{
    auto *self = const_cast<EditorLayout *>(this);
    const bool anywhere = block.isValid() && block.layout()->lineCount() == 0 && wrapsAnywhere(block);
    return self->layWrappingAnywhere(anywhere, [&] { return QPlainTextDocumentLayout::blockBoundingRect(block); });
}
