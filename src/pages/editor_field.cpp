#include "pages/editor_field.h"

#include "system/app_font.h"

#include <QMimeData>
#include <QPainter>

EditorField::EditorField(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("editor"));
    setAccessibleName(QStringLiteral("Markdown"));
    setFrameShape(QFrame::NoFrame);
    QFont font(kAppFontFamily);
    font.setPixelSize(18);
    setFont(font);
    document()->setDocumentMargin(12);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(false);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // The fill is painted by us, translucent over the window; keep the viewport clear.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
}

void EditorField::setFill(QColor color)
{
    m_fill = color;
    viewport()->update();
}

void EditorField::paintEvent(QPaintEvent *event)
{
    {
        QPainter p(viewport());
        p.fillRect(event->rect(), m_fill);
    }
    QPlainTextEdit::paintEvent(event);
}

bool EditorField::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasText();
}

void EditorField::insertFromMimeData(const QMimeData *source)
{
    // Rich text from a web page or a word processor arrives as its plain text.
    if (source->hasText())
        textCursor().insertText(source->text());
}
