#include "pages/home/editor_field.h"

#include "pages/home/editor_document.h"
#include "pages/home/editor_layout.h"
#include "markdown/text_edit.h"
#include "theme/fonts.h"
#include "theme/metrics.h"
#include "theme/palette.h"
#include "theme/style_sheets.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// How much of a long text is shown while the whole is built: more than a screen.
constexpr qsizetype kShownWhileLoading = 16 * 1024;
constexpr int kLinesShownWhileLoading = 200;

// The length of the beginning of text shown while it loads. It ends at a line end when
// there is one, and never between the halves of a line break or a surrogate pair, so a
// position in it is the same position in the whole text.
qsizetype loadingPrefixLength(const QString &text)
{
    qsizetype cut = qMin(text.size(), kShownWhileLoading);
    int lines = 0;
    for (qsizetype i = 0; i < cut; ++i) {
        if (text.at(i) == QLatin1Char('\n') && ++lines == kLinesShownWhileLoading) {
            cut = i;
            break;
        }
    }
    if (cut < text.size() && lines < kLinesShownWhileLoading) {
        const qsizetype lineEnd = text.lastIndexOf(QLatin1Char('\n'), cut - 1);
        if (lineEnd > 0)
            cut = lineEnd;
    }
    while (cut > 0 && (text.at(cut - 1) == QLatin1Char('\r') || text.at(cut - 1).isHighSurrogate()))
        --cut;
    return cut;
}

// The line around position `at` of a block's text, where lines share the block: [start,
// end), end at the separator or the block's end.
struct LineInBlock
{
    int start;
    int end;
};

LineInBlock lineAround(const QString &text, int at)
{
    const int start = at > 0 ? int(text.lastIndexOf(QChar::LineSeparator, at - 1)) + 1 : 0;
    const qsizetype end = text.indexOf(QChar::LineSeparator, at);
    return {start, end < 0 ? int(text.size()) : int(end)};
}

} // namespace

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
    document()->setDocumentMargin(kEditorDocumentMargin);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(kEditorWrapMode);
    setTabChangesFocus(false);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // The fill is painted by us, translucent over the window; keep the viewport clear.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(theme::clearTextEditStyleSheet());
    // contentsChange comes before textChanged; text() is current whenever it is asked for.
    connect(document(), &QTextDocument::contentsChange, this, &EditorField::trackChange);
    // Make sure QPlainTextEdit draws no cursor of its own: paintEvent draws ours.
    setCursorWidth(0);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &EditorField::restartCaret);
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect &, int dy) {
        if (dy)
            m_caretPainted.translate(0, dy);
    });
}

EditorField::~EditorField()
{
    EditorDocumentBuild::discard(std::move(m_build));
}

void EditorField::load(const QString &text)
{
    // A build still on its way is for a text that is no longer wanted.
    if (m_build)
        m_build->disconnect(this);
    EditorDocumentBuild::discard(std::move(m_build));
    m_keysWhileLoading.clear();
    std::unique_ptr<EditorDocumentBuild> build = EditorDocumentBuild::take(text);
    if (!build && text.size() >= kEditorBuildAside)
        build = std::make_unique<EditorDocumentBuild>(text, font());
    {
        // Loading is no edit: the store is left as it is until the next edit.
        m_storeCurrent = false;
        m_loadingText = true;
        const QSignalBlocker quiet(this);
        setPlainText(editorBlocks(build ? text.left(loadingPrefixLength(text)) : text));
        m_loadingText = false;
    }
    estimateLines();
    setReadOnly(build != nullptr);
    restartCaret();
    if (!build) {
        Q_EMIT loaded();
        return;
    }
    m_text = text;
    m_build = std::move(build);
    if (m_build->isReady())
        takeBuiltDocument();
    else
        connect(m_build.get(), &EditorDocumentBuild::ready, this, &EditorField::takeBuiltDocument);
}

void EditorField::takeBuiltDocument()
{
    std::unique_ptr<EditorDocumentBuild> build = std::move(m_build);
    QTextDocument *built = build->takeDocument();
    QTextDocument *shown = document();
    // A click or a selection made in the beginning holds in the whole text.
    const QTextCursor was = textCursor();
    const int anchor = was.anchor();
    const int position = was.position();
    const int scrolled = verticalScrollBar()->value();

    built->setParent(this);
    if (built->defaultFont() != font())
        built->setDefaultFont(font());
    disconnect(shown, &QTextDocument::contentsChange, this, &EditorField::trackChange);
    // Marks made in the beginning would point into a document that goes.
    setExtraSelections({});
    {
        // Loading is no edit: nobody hears of a change, and the draft is not written.
        const QSignalBlocker quiet(this);
        setDocument(built);
    }
    m_estimatedWidth = -1;
    estimateLines();
    connect(built, &QTextDocument::contentsChange, this, &EditorField::trackChange);
    m_text = build->plainText();
    delete shown;

    QTextCursor cursor(built);
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    verticalScrollBar()->setValue(scrolled);
    setReadOnly(false);
    restartCaret();
    viewport()->update();

    // The keys pressed meanwhile, as if pressed now.
    const std::vector<std::unique_ptr<QKeyEvent>> keys = std::move(m_keysWhileLoading);
    m_keysWhileLoading.clear();
    for (const auto &key : keys)
        QCoreApplication::sendEvent(this, key.get());
    Q_EMIT loaded();
}

void EditorField::keyPressEvent(QKeyEvent *event)
{
    if (isLoading()) {
        m_keysWhileLoading.emplace_back(event->clone());
        event->accept();
        return;
    }
    if (lineKey(event)) {
        event->accept();
        return;
    }
    // In a long draft, changing the text (memmove of a 40 MB string at 20 MB) costs more
    // than showing the key: the editor paints first, then the text follows.
    m_holding = true;
    QPlainTextEdit::keyPressEvent(event);
    m_holding = false;
    if (m_held) {
        QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
        applyHeld();
    }
}

// The keys the toolkit applies to a whole block, or that cross a block's end by one
// character, applied to the line when several lines share the block: the same result as
// with one block per line.
bool EditorField::lineKey(QKeyEvent *event)
{
    enum Op { Move, Select, Delete };
    enum Target { PreviousWord, NextWord, LineStart, LineEnd };
    static const struct
    {
        QKeySequence::StandardKey key;
        Op op;
        Target target;
    } kKeys[] = {
        {QKeySequence::MoveToPreviousWord, Move, PreviousWord},
        {QKeySequence::MoveToNextWord, Move, NextWord},
        {QKeySequence::SelectPreviousWord, Select, PreviousWord},
        {QKeySequence::SelectNextWord, Select, NextWord},
        {QKeySequence::DeleteStartOfWord, Delete, PreviousWord},
        {QKeySequence::DeleteEndOfWord, Delete, NextWord},
        {QKeySequence::DeleteEndOfLine, Delete, LineEnd},
        {QKeySequence::MoveToStartOfBlock, Move, LineStart},
        {QKeySequence::MoveToEndOfBlock, Move, LineEnd},
        {QKeySequence::SelectStartOfBlock, Select, LineStart},
        {QKeySequence::SelectEndOfBlock, Select, LineEnd},
    };
    // Each of these keys takes Ctrl, Alt or Meta; a typed character is none of them.
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const auto *entry = std::find_if(std::begin(kKeys), std::end(kKeys), [&](const auto &k) { return event->matches(k.key); });
    if (entry == std::end(kKeys) || (isReadOnly() && entry->op == Delete))
        return false;
    QTextCursor cursor = textCursor();
    if (entry->op == Delete && cursor.hasSelection())
        return false;
    const QTextBlock block = cursor.block();
    const QString text = block.text();
    if (!text.contains(QChar::LineSeparator))
        return false;
    const int at = cursor.positionInBlock();
    const auto [start, end] = lineAround(text, at);
    int to = at;
    switch (entry->target) {
    case PreviousWord:
        if (at == start) {
            if (start == 0)
                return false;   // the block's own start: the toolkit's step is the same
            to = at - 1;
        } else {
            QTextLayout line(text.mid(start, end - start));
            to = start + line.previousCursorPosition(at - start, QTextLayout::SkipWords);
        }
        break;
    case NextWord:
        if (at == end) {
            if (end == text.size())
                return false;
            to = at + 1;
        } else {
            QTextLayout line(text.mid(start, end - start));
            to = start + line.nextCursorPosition(at - start, QTextLayout::SkipWords);
        }
        break;
    case LineStart:
        to = start;
        break;
    case LineEnd:
        // At the line's end, deleting to it deletes nothing, as at a block's end.
        if (entry->op == Delete && at == end)
            return true;
        to = end;
        break;
    }
    cursor.setPosition(block.position() + to, entry->op == Move ? QTextCursor::MoveAnchor : QTextCursor::KeepAnchor);
    if (entry->op == Delete)
        cursor.removeSelectedText();
    setTextCursor(cursor);
    return true;
}

bool EditorField::focusNextPrevChild(bool next)
{
    // While loading the editor is read-only, which would let Tab move the focus away;
    // it is a key to keep like any other.
    if (isLoading())
        return false;
    return QPlainTextEdit::focusNextPrevChild(next);
}

void EditorField::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    estimateLines();
}

void EditorField::estimateLines()
{
    // A new width drops every block's layout, and with it the line counts.
    auto *layout = qobject_cast<EditorLayout *>(document()->documentLayout());
    if (!layout || viewport()->width() == m_estimatedWidth)
        return;
    m_estimatedWidth = viewport()->width();
    layout->estimateLines();
}

void EditorField::mouseDoubleClickEvent(QMouseEvent *event)
{
    QPlainTextEdit::mouseDoubleClickEvent(event);
    m_doubleClicked.start();
    m_doubleClickAt = event->position().toPoint();
}

void EditorField::mousePressEvent(QMouseEvent *event)
{
    const bool tripleClick = event->button() == Qt::LeftButton && m_doubleClicked.isValid()
        && m_doubleClicked.elapsed() < QApplication::doubleClickInterval()
        && (event->position().toPoint() - m_doubleClickAt).manhattanLength() < QApplication::startDragDistance();
    if (!tripleClick) {
        QPlainTextEdit::mousePressEvent(event);
        return;
    }
    m_doubleClicked.invalidate();
    const QTextCursor clicked = cursorForPosition(event->position().toPoint());
    const int scrolled = verticalScrollBar()->value();
    QPlainTextEdit::mousePressEvent(event);
    // The toolkit selects the clicked block; several short lines share one, and the
    // user asked for the line.
    const QTextBlock block = clicked.block();
    const QString text = block.text();
    if (!text.contains(QChar::LineSeparator))
        return;
    const auto [start, end] = lineAround(text, clicked.positionInBlock());
    QTextCursor line = textCursor();
    if (end == text.size()) {
        // The last line of the block: the selection ends where the toolkit's does.
        line.setPosition(qMax(line.position(), line.anchor()));
        line.setPosition(block.position() + start, QTextCursor::KeepAnchor);
    } else {
        line.setPosition(block.position() + start);
        line.setPosition(block.position() + end + 1, QTextCursor::KeepAnchor);
    }
    setTextCursor(line);
    // Selecting the whole block scrolled to its end; the line is where it was clicked.
    verticalScrollBar()->setValue(scrolled);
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
    m_store = store;
    m_storeCurrent = false;
}

void EditorField::trackChange(int position, int removed, int added)
{
    if (m_loadingText) {
        m_text = toPlainText();
        return;
    }
    applyHeld();
    QTextDocument *doc = document();
    QString &text = m_storeCurrent ? *m_store : m_text;
    const int docSize = doc->characterCount() - 1;   // less the final separator
    QString inserted;
    bool whole = position < 0 || added < 0 || position + removed > text.size() || position + added > docSize + 1;
    if (!whole) {
        // Qt may count the document's final separator in a change.
        added = qMin(added, docSize - position);
        QTextCursor range(doc);
        range.setPosition(position);
        range.setPosition(position + added, QTextCursor::KeepAnchor);
        inserted = range.selectedText();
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
        // Never drift from the document.
        whole = text.size() - removed + inserted.size() != docSize;
    }
    if (m_store && !m_storeCurrent) {
        // The first edit: the store takes the editor's text, which may differ from what
        // it held by more than the edit (line ends, no-break spaces).
        if (whole)
            m_text = toPlainText();
        else
            m_text.replace(position, removed, inserted);
        const markdown::TextEdit change = markdown::diffTexts(*m_store, m_text);
        *m_store = std::exchange(m_text, QString());
        m_storeCurrent = true;
        Q_EMIT edited(change.position, change.removed, change.added);
        return;
    }
    if (whole) {
        QString before = std::exchange(text, toPlainText());
        Q_EMIT edited(0, before, text.size());
        return;
    }
    m_held = HeldChange{position, removed, std::move(inserted)};
    if (!m_holding)
        applyHeld();
}

void EditorField::applyHeld()
{
    if (!m_held)
        return;
    const HeldChange change = std::move(*m_held);
    m_held.reset();
    QString &text = m_storeCurrent ? *m_store : m_text;
    QString gone = text.mid(change.position, change.removed);
    text.replace(change.position, change.removed, change.inserted);
    Q_EMIT edited(change.position, gone, change.inserted.size());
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
    if (source->hasText() && !isReadOnly())
        textCursor().insertText(editorBlocks(source->text(), EditorText::Inserted));
}
