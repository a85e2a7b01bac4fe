#include "pages/home/editor_field.h"

#include "pages/home/editor_layout.h"
#include "theme/fonts.h"
#include "theme/metrics.h"
#include "theme/palette.h"
#include "theme/style_sheets.h"

#include <QApplication>
#include <QMimeData>
#include <QPainter>

EditorField::EditorField(QWidget *parent)
    : QPlainTextEdit(parent)
{
    auto *doc = new QTextDocument(this);
    doc->setDocumentLayout(new EditorLayout(doc));
    setDocument(doc);
    setObjectName(QStringLiteral("editor"));
    setAccessibleName(QStringLiteral("Markdown"));
    setFrameShape(QFrame::NoFrame);
    setFont(theme::appFont(theme::kEditorTextSize));
    document()->setDocumentMargin(12);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(false);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // The fill is painted by us, translucent over the window; keep the viewport clear.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(theme::clearTextEditStyleSheet());
    // contentsChange comes before textChanged, so text() is current for its listeners.
    connect(document(), &QTextDocument::contentsChange, this, &EditorField::trackChange);
    // Make sure QPlainTextEdit draws no cursor of its own: paintEvent draws ours.
    setCursorWidth(0);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &EditorField::restartCaret);
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect &, int dy) {
        if (dy)
            m_caretPainted.translate(0, dy);
    });
}

QRect EditorField::caretRect() const
{
    const QRect line = cursorRect();
    return {line.left(), line.top(), theme::kCaretWidth, line.height()};
}

QVariant EditorField::inputMethodQuery(Qt::InputMethodQuery query) const
{
    QVariant value = QPlainTextEdit::inputMethodQuery(query);
    if (query == Qt::ImCursorRectangle) {
        // Our own caret has a width; an input method places its window by this rectangle.
        QRect r = value.toRect();
        r.setWidth(qMax(r.width(), theme::kCaretWidth));
        value = r;
    }
    return value;
}

void EditorField::restartCaret()
{
    m_caretOn = hasFocus() && !isReadOnly();
    const int flash = QApplication::cursorFlashTime();
    if (m_caretOn && flash > 0)
        m_blink.start(flash / 2, this);
    else
        m_blink.stop();
    viewport()->update(m_caretPainted);
    viewport()->update(caretRect());
}

void EditorField::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    restartCaret();
}

void EditorField::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    restartCaret();
}

void EditorField::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_blink.timerId()) {
        QPlainTextEdit::timerEvent(event);
        return;
    }
    m_caretOn = !m_caretOn && hasFocus();
    viewport()->update(m_caretPainted);
    viewport()->update(caretRect());
}

void EditorField::trackChange(int position, int removed, int added)
{
    constexpr int kLargeEdit = 4096;
    QTextDocument *doc = document();
    if (position < 0 || position + removed > m_text.size() || added > kLargeEdit) {
        m_text = toPlainText();
        return;
    }
    QString inserted;
    inserted.reserve(added);
    const int end = qMin(position + added, doc->characterCount() - 1);
    for (int i = position; i < end; ++i) {
        // The characters toPlainText() turns into line ends and blanks.
        const QChar c = doc->characterAt(i);
        switch (c.unicode()) {
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
        case 0xFDD0: // frame start
        case 0xFDD1: // frame end
            inserted.append(QLatin1Char('\n'));
            break;
        case QChar::Nbsp:
            inserted.append(QLatin1Char(' '));
            break;
        default:
            inserted.append(c);
        }
    }
    m_text.replace(position, removed, inserted);
    // Qt may count the document's final separator in a change; never drift from it.
    if (m_text.size() != doc->characterCount() - 1)
        m_text = toPlainText();
}

void EditorField::setFill(QColor color)
{
    if (color == m_fill)
        return;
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
    if (m_caretOn && hasFocus()) {
        QPainter p(viewport());
        m_caretPainted = caretRect();
        p.fillRect(m_caretPainted, theme::color(theme::kCaret));
    } else {
        m_caretPainted = {};
    }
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
