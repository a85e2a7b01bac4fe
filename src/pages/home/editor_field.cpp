#include "pages/home/editor_field.h"

#include "pages/home/editor_layout.h"
#include "theme/fonts.h"
#include "theme/metrics.h"
#include "theme/palette.h"
#include "theme/style_sheets.h"

#include <QApplication>
#include <QMimeData>
#include <QPainter>
#include <QTextCursor>

#include <utility>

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

void EditorField::setTextStore(QString *store)
{
    *store = std::exchange(*m_text, QString());
    m_text = store;
}

void EditorField::trackChange(int position, int removed, int added)
{
    QTextDocument *doc = document();
    QString &text = *m_text;
    const int docSize = doc->characterCount() - 1;   // less the final separator
    if (position < 0 || added < 0 || position + removed > text.size() || position + added > docSize + 1) {
        QString before = std::exchange(text, toPlainText());
        Q_EMIT edited(0, before, text.size());
        return;
    }
    // Qt may count the document's final separator in a change.
    added = qMin(added, docSize - position);
    QTextCursor range(doc);
    range.setPosition(position);
    range.setPosition(position + added, QTextCursor::KeepAnchor);
    QString inserted = range.selectedText();
    for (QChar &c : inserted) {
        // The characters toPlainText() turns into line ends and blanks.
        switch (c.unicode()) {
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
        case 0xFDD0: // frame start
        case 0xFDD1: // frame end
            c = QLatin1Char('\n');
            break;
        case QChar::Nbsp:
            c = QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
    if (text.size() - removed + inserted.size() != docSize) {
        // Never drift from the document.
        QString before = std::exchange(text, toPlainText());
        Q_EMIT edited(0, before, text.size());
        return;
    }
    QString gone = text.mid(position, removed);
    text.replace(position, removed, inserted);
    Q_EMIT edited(position, gone, inserted.size());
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
