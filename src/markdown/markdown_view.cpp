/*
 * Holds the text and page colour of a scroll area and requests a viewport repaint after a changed
 * text or a colour.
 */
#include "markdown/markdown_view.h"

namespace markdown {

MarkdownView::MarkdownView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
}

void MarkdownView::setMarkdown(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    viewport()->update();
}

} // namespace markdown

void markdown::MarkdownView::setPageColor(QColor color)
{
    m_pageColor = color;
    viewport()->update();
}
