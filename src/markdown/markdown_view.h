#pragma once

#include <QAbstractScrollArea>

namespace markdown {

// Read-only, selectable preview of a Markdown text.
class MarkdownView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit MarkdownView(QWidget *parent = nullptr);

    // Re-parses only when the text differs from the last one.
    void setMarkdown(const QString &text);
    QString markdown() const { return m_text; }
    void setPageColor(QColor color);

private:
    QString m_text;
    QColor m_pageColor;
};

} // namespace markdown
