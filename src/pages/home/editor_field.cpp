#include "pages/home/editor_field.h"

#include "pages/home/editor_accessible.h"
#include "pages/home/editor_document.h"
#include "pages/home/editor_layout.h"
#include "theme/fonts.h"
#include "theme/metrics.h"
#include "theme/palette.h"
#include "theme/style_sheets.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextBoundaryFinder>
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
    // Before the toolkit's constructor, which may ask for the widget's interface already.
    : QPlainTextEdit((installEditorAccessibleFactory(), parent))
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

void EditorField::setDraft(text::DraftText *draft)
{
    m_draft = draft;
    load(draft->text());
}

bool EditorField::isDraftText(const QString &text) const
{
    if (!m_draft)
        return false;
    const QString &draft = m_draft->text();
    return (text.constData() == draft.constData() && text.size() == draft.size()) || text == draft;
}

void EditorField::takeShownText(const QString &loaded, QString shown)
{
    // A text that comes back as it went in (the build then hands back the very string)
    // is the draft's when it went in as the draft's.
    const bool same = shown.constData() == loaded.constData() || shown == loaded;
    m_ownText = !(same && isDraftText(loaded));
    if (!m_ownText)
        m_own = QString();
    else
        m_own = same ? loaded : std::move(shown);   // one copy of a long text is enough
}

void EditorField::load(const QString &text)
{
    // A build still on its way is for a text that is no longer wanted.
    if (m_build)
        m_build->disconnect(this);
    EditorDocumentBuild::discard(std::move(m_build));
    m_keysWhileLoading.clear();
    m_held.reset();
    std::unique_ptr<EditorDocumentBuild> build = EditorDocumentBuild::take(text);
    if (!build && text.size() >= kEditorBuildAside)
        build = std::make_unique<EditorDocumentBuild>(text, font());
    {
        // Loading is no edit: the draft is left as it is until the next edit.
        m_loadingText = true;
        const QSignalBlocker quiet(this);
        const bool crLf = endsFirstLineInCrLf(text);
        const EditorBlocks blocks = editorBlocks(build ? text.left(loadingPrefixLength(text)) : text, EditorText::Whole, crLf);
        setSharesCrLf(document(), crLf);
        // setPlainText() gives the whole new text the cursor's character format, which may be
        // a cut's.
        setCurrentCharFormat(QTextCharFormat());
        setPlainText(blocks.text);
        markLineCuts(document(), blocks);
        m_loadingText = false;
    }
    m_cuts = lineCuts(document());
    m_pairs = lineEndPairs(document());
    m_pairAt.clear();
    estimateLines();
    setReadOnly(build != nullptr);
    restartCaret();
    if (!build) {
        takeShownText(text, editorPlainText(document(), m_cuts));
        Q_EMIT loaded();
        return;
    }
    // Until the whole is in, text() is the text given.
    m_ownText = !isDraftText(text);
    m_own = m_ownText ? text : QString();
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
    const TextPosition anchor = textPosition(DocumentPosition{was.anchor()});
    const TextPosition position = textPosition(DocumentPosition{was.position()});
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
    m_cuts = build->cuts();
    m_pairs = build->pairs();
    m_pairAt.clear();
    {
        QString loaded = m_ownText ? std::exchange(m_own, QString()) : build->source();
        QString plain = build->plainText();
        // The build's strings share the draft's: they go before the first edit, which
        // would otherwise copy the whole draft.
        build.reset();
        takeShownText(loaded, std::move(plain));
    }
    delete shown;

    setTextCursor(cursorFor(anchor, position));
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
    // In a long draft, changing the text (memmove of a 40 MB string at 20 MB) costs more
    // than showing the key: the editor paints first, then the text follows.
    m_holding = true;
    if (redoKey(event) || enterKey(event) || keyAtCut(event) || lineKey(event) || removalOfACluster(event))
        event->accept();
    else
        QPlainTextEdit::keyPressEvent(event);
    pairPendingLineEnds();
    m_holding = false;
    if (m_held) {
        QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
        applyHeld();
    }
}

bool EditorField::removalOfACluster(QKeyEvent *event)
{
    QTextCursor range = textCursor();
    if (range.hasSelection() || isReadOnly())
        return false;
    const int at = range.position();
    if (event->matches(QKeySequence::Delete)) {
        // What Qt's Delete removes: one grapheme cluster.
        if (!range.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor))
            return false;
    } else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        // What Qt's Backspace removes: one code point.
        if (at == 0)
            return false;
        const QTextDocument *doc = document();
        const bool pair = at >= 2 && doc->characterAt(at - 1).isLowSurrogate() && doc->characterAt(at - 2).isHighSurrogate();
        range.setPosition(at - (pair ? 2 : 1), QTextCursor::KeepAnchor);
    } else {
        return false;
    }
    const int start = range.selectionStart();
    const int end = range.selectionEnd();
    const QTextBlock block = document()->findBlock(start);
    if (end > block.position() + block.length() - 1)
        return false;   // a block end: one character
    // One character lies in one piece; of more, the pieces cannot be told from outside Qt
    // (its fragment iterator joins those of one format).
    if (end - start < 2)
        return false;
    range.removeSelectedText();
    setTextCursor(range);
    ensureCursorVisible();
    return true;
}

bool EditorField::redoKey(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Y || (event->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier
        || event->matches(QKeySequence::Redo))
        return false;
    if (!isReadOnly())
        redo();
    return true;
}

// The keys the toolkit applies to a whole block, or that cross a block's end by one
// character, applied to the line when several lines share the block or a line is cut into
// several: the same result as with one block per line.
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
    const bool shared = text.contains(QChar::LineSeparator);
    int to = cursor.position();
    if (entry->target == LineStart || entry->target == LineEnd) {
        if (!shared && !isCut(block.position() - 1) && !isCut(block.position() + block.length() - 1))
            return false;
        const auto [start, end] = lineAt(cursor.position());
        // At the line's end, deleting to it deletes nothing, as at a block's end.
        if (entry->op == Delete && cursor.position() == end)
            return true;
        to = entry->target == LineStart ? start : end;
    } else {
        if (!shared && m_cuts.empty())
            return false;
        to = wordAcrossCuts(cursor, entry->target == PreviousWord);
    }
    cursor.setPosition(to, entry->op == Move ? QTextCursor::MoveAnchor : QTextCursor::KeepAnchor);
    if (entry->op == Delete)
        cursor.removeSelectedText();
    setTextCursor(cursor);
    return true;
}

bool EditorField::enterKey(QKeyEvent *event)
{
    const int key = event->key();
    if ((key != Qt::Key_Return && key != Qt::Key_Enter) || isReadOnly()
        || !event->matches(QKeySequence::InsertParagraphSeparator))
        return false;
    QTextCursor cursor = textCursor();
    insertLineEnd(cursor);
    setTextCursor(cursor);
    ensureCursorVisible();
    return true;
}

bool EditorField::keyAtCut(QKeyEvent *event)
{
    // Every key passes here: a typed character must not look up a dozen key bindings.
    const int key = event->key();
    const bool modified = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    QTextCursor cursor = textCursor();
    const bool stepKey = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Backspace || key == Qt::Key_Delete;
    if (m_cuts.empty() || (!modified && !stepKey))
        return false;
    static const QKeySequence::StandardKey kBackward[] = {
        QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, QKeySequence::MoveToPreviousWord,
        QKeySequence::SelectPreviousWord, QKeySequence::DeleteStartOfWord};
    static const QKeySequence::StandardKey kForward[] = {
        QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, QKeySequence::MoveToNextWord,
        QKeySequence::SelectNextWord, QKeySequence::Delete, QKeySequence::DeleteEndOfWord};
    const auto matches = [event](const auto &keys) {
        return std::any_of(std::begin(keys), std::end(keys), [event](auto key) { return event->matches(key); });
    };
    const bool backspace = key == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier);
    const bool backward = backspace || matches(kBackward);
    if (!backward && !matches(kForward))
        return false;
    const bool selecting = event->matches(QKeySequence::SelectPreviousChar) || event->matches(QKeySequence::SelectNextChar)
        || event->matches(QKeySequence::SelectPreviousWord) || event->matches(QKeySequence::SelectNextWord);
    if (cursor.hasSelection() && !selecting)
        return false;
    // Step to the side of the cut the key acts on; the key itself is left to the toolkit.
    int at = cursor.position();
    if (backward) {
        while (at > 0 && isCut(at - 1))
            --at;
    } else {
        while (isCut(at))
            ++at;
    }
    if (at != cursor.position()) {
        cursor.setPosition(at, selecting ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
        setTextCursor(cursor);
    }
    return false;
}

int EditorField::wordAcrossCuts(const QTextCursor &from, bool backward) const
{
    QTextCursor walk = from;
    walk.setPosition(wordStep(walk, backward));
    // A cut inside a word, which the user cannot see, does not end it.
    for (int cut = cutInWord(walk, backward); cut >= 0; cut = cutInWord(walk, backward)) {
        walk.setPosition(backward ? cut : cut + 1);
        walk.setPosition(wordStep(walk, backward));
    }
    return walk.position();
}

int EditorField::cutInWord(const QTextCursor &cursor, bool backward) const
{
    const int cut = backward ? cursor.position() - 1 : cursor.position();
    if (cut <= 0 || !isCut(cut))
        return -1;
    // The characters on either side, past the cuts of pieces left empty.
    int before = cut - 1;
    while (before > 0 && isCut(before))
        --before;
    int after = cut + 1;
    while (isCut(after))
        ++after;
    const QTextDocument *doc = document();
    return doc->characterAt(before).isLetterOrNumber() && doc->characterAt(after).isLetterOrNumber() ? cut : -1;
}

int EditorField::wordStep(const QTextCursor &from, bool backward) const
{
    const QTextBlock block = from.block();
    const QString text = block.text();
    if (text.contains(QChar::LineSeparator)) {
        // The toolkit's step would take the lines of the block as one.
        const int at = from.positionInBlock();
        const auto [start, end] = lineAround(text, at);
        const QString line = text.mid(start, end - start);
        if (backward && at > start)
            return block.position() + start + QTextLayout(line).previousCursorPosition(at - start, QTextLayout::SkipWords);
        if (!backward && at < end)
            return block.position() + start + QTextLayout(line).nextCursorPosition(at - start, QTextLayout::SkipWords);
        if (backward ? start > 0 : end < text.size())
            return from.position() + (backward ? -1 : 1);   // over the line separator
    }
    QTextCursor step = from;
    step.movePosition(backward ? QTextCursor::PreviousWord : QTextCursor::NextWord);
    return step.position();
}

std::pair<int, int> EditorField::lineAt(int position) const
{
    const QTextBlock block = document()->findBlock(position);
    int start = 0;
    for (QTextBlock b = block;; b = b.previous()) {
        const int in = b == block ? position - b.position() : b.length() - 1;
        const qsizetype separator = in > 0 ? b.text().lastIndexOf(QChar::LineSeparator, in - 1) : -1;
        if (separator >= 0 || !isCut(b.position() - 1)) {
            start = b.position() + int(separator + 1);
            break;
        }
    }
    int end = 0;
    for (QTextBlock b = block;;) {
        const int in = b == block ? position - b.position() : 0;
        const qsizetype separator = b.text().indexOf(QChar::LineSeparator, in);
        const QTextBlock next = b.next();
        if (separator >= 0 || !next.isValid() || !isCut(next.position() - 1)) {
            end = b.position() + int(separator >= 0 ? separator : b.length() - 1);
            break;
        }
        b = next;
    }
    return {start, end};
}

DocumentPosition EditorField::documentPosition(TextPosition position) const
{
    if (!m_pairs.empty()) {
        // The first document position at or past it; one inside a CR LF is past it.
        int low = 0;
        int high = document()->characterCount() - 1;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (textPositionOf(middle, m_cuts, m_pairs) < position.value)
                low = middle + 1;
            else
                high = middle;
        }
        return {low};
    }
    // The text position just past cut k is m_cuts[k] - k, which never falls.
    std::size_t low = 0;
    std::size_t high = m_cuts.size();
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (qsizetype(m_cuts[middle]) - qsizetype(middle) < position.value)
            low = middle + 1;
        else
            high = middle;
    }
    return {int(position.value + qsizetype(low))};
}

TextPosition EditorField::textPosition(DocumentPosition position) const
{
    return {textPositionOf(position.value, m_cuts, m_pairs)};
}

TextPosition EditorField::cursorInText() const
{
    return textPosition(DocumentPosition{textCursor().position()});
}

TextRange EditorField::selectionInText() const
{
    const QTextCursor cursor = textCursor();
    return {textPosition(DocumentPosition{cursor.selectionStart()}), textPosition(DocumentPosition{cursor.selectionEnd()})};
}

TextPosition EditorField::textPositionAt(QPoint viewportPoint) const
{
    return textPosition(DocumentPosition{cursorForPosition(viewportPoint).position()});
}

QTextCursor EditorField::cursorFor(TextPosition anchor, TextPosition position) const
{
    QTextCursor cursor(document());
    cursor.setPosition(documentPosition(anchor).value);
    cursor.setPosition(documentPosition(position).value, QTextCursor::KeepAnchor);
    return cursor;
}

QTextCursor EditorField::cursorCovering(TextPosition from, TextPosition to) const
{
    int start = documentPosition(from).value;
    if (textPosition(DocumentPosition{start}).value > from.value)
        --start;
    QTextCursor cursor(document());
    cursor.setPosition(start);
    cursor.setPosition(documentPosition(to).value, QTextCursor::KeepAnchor);
    return cursor;
}

QTextCursor EditorField::replaceText(TextPosition from, TextPosition to, const QString &with)
{
    QTextCursor cursor = cursorCovering(from, to);
    const qsizetype start = textPosition(DocumentPosition{cursor.selectionStart()}).value;
    const qsizetype end = textPosition(DocumentPosition{cursor.selectionEnd()}).value;
    const QString &text = this->text();
    const QString whole = text.mid(start, from.value - start) + with + text.mid(to.value, end - to.value);
    insertEditorText(cursor, whole);
    return cursor;
}

QString EditorField::selectedText() const
{
    const auto [start, end] = selectionInText();
    return text().mid(start.value, end.value - start.value);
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
    if (event->button() == Qt::LeftButton)
        selectWordAcrossCuts();
    m_doubleClicked.start();
    m_doubleClickAt = event->position().toPoint();
}

void EditorField::selectWordAcrossCuts()
{
    // The toolkit takes a block end for a word's end; a word a cut runs through is
    // still one word. Only a few pieces either side are looked at: a longer run
    // without a word break is no word a user reads.
    constexpr int kPiecesAround = 8;
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return;
    const QTextBlock clicked = document()->findBlock(cursor.selectionStart());
    const int startIn = cursor.selectionStart() - clicked.position();
    const int endIn = cursor.selectionEnd() - clicked.position();
    const bool touchesCut = (startIn == 0 && isCut(clicked.position() - 1))
        || (endIn == clicked.length() - 1 && isCut(clicked.position() + clicked.length() - 1));
    if (!touchesCut)
        return;
    QTextBlock first = clicked;
    for (int i = 0; i < kPiecesAround && isCut(first.position() - 1); ++i)
        first = first.previous();
    QTextBlock last = clicked;
    for (int i = 0; i < kPiecesAround && isCut(last.position() + last.length() - 1); ++i)
        last = last.next();
    // The pieces' text without the cuts, and where each piece starts in it.
    QString text;
    std::vector<std::pair<int, int>> starts;   // in text, in the document
    for (QTextBlock b = first;; b = b.next()) {
        starts.emplace_back(int(text.size()), b.position());
        text += b.text();
        if (b == last)
            break;
    }
    const auto toText = [&](int position) {
        auto it = std::upper_bound(starts.begin(), starts.end(), position,
                                   [](int p, const std::pair<int, int> &s) { return p < s.second; });
        --it;
        return it->first + position - it->second;
    };
    const auto toDocument = [&](int at, bool isEnd) {
        auto it = std::upper_bound(starts.begin(), starts.end(), at,
                                   [](int p, const std::pair<int, int> &s) { return p < s.first; });
        --it;
        // An end at a piece's start stays before the cut.
        if (isEnd && at == it->first && it != starts.begin())
            return std::prev(it)->second + (at - std::prev(it)->first);
        return it->second + at - it->first;
    };
    const int from = toText(cursor.selectionStart());
    const int to = toText(cursor.selectionEnd());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(from);
    const int start = finder.isAtBoundary() ? from : int(finder.toPreviousBoundary());
    finder.setPosition(to);
    const int end = finder.isAtBoundary() ? to : int(finder.toNextBoundary());
    if (start < 0 || end < 0 || (start == from && end == to))
        return;
    cursor.setPosition(toDocument(start, false));
    cursor.setPosition(toDocument(end, true), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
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
    // The toolkit selects the clicked block; several short lines may share one, and a long
    // line may be cut into several: the user asked for the line.
    const QTextBlock block = clicked.block();
    if (!block.text().contains(QChar::LineSeparator) && !isCut(block.position() - 1)
        && !isCut(block.position() + block.length() - 1))
        return;
    const auto [start, end] = lineAt(clicked.position());
    QTextCursor line = textCursor();
    if (end == document()->characterCount() - 1) {
        // The last line: the selection ends where the toolkit's does.
        line.setPosition(end);
        line.setPosition(start, QTextCursor::KeepAnchor);
    } else {
        line.setPosition(start);
        line.setPosition(end + 1, QTextCursor::KeepAnchor);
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

void EditorField::trackChange(int position, int removed, int added)
{
    if (m_loadingText)
        return;
    applyHeld();
    QTextDocument *doc = document();
    const QString &text = this->text();
    const int docSize = doc->characterCount() - 1;   // less the final separator
    const qsizetype oldDocSize = text.size() + qsizetype(m_cuts.size()) - qsizetype(m_pairs.size());
    bool whole = position < 0 || added < 0 || removed < 0 || position + removed > oldDocSize
        || position + added > docSize + 1;
    qsizetype at = 0;
    qsizetype gone = 0;
    QString inserted;
    if (!whole) {
        // Qt may count the document's final separator in a change.
        added = qMin(added, docSize - position);
        at = textPositionOf(position, m_cuts, m_pairs);
        gone = textPositionOf(position + removed, m_cuts, m_pairs) - at;
        // The cuts and pairs in the removed range go and those after it move; the inserted
        // range may hold some of its own (an undo, a paste of a long line).
        const auto [cutsAt, pairsAt] = moveMarks(position, removed, added);
        inserted = insertedText(position, added, cutsAt, pairsAt);
        // Never drift from the document.
        whole = text.size() - gone + inserted.size() != docSize - qsizetype(m_cuts.size()) + qsizetype(m_pairs.size());
    }
    if (whole) {
        m_cuts = lineCuts(doc);
        m_pairs = lineEndPairs(doc);
    }
    for (const int boundary : {position, position + added}) {
        if (!whole && mayPairLineEnds(doc, boundary)) {
            if (m_pairAt.empty())
                QMetaObject::invokeMethod(this, &EditorField::pairPendingLineEnds, Qt::QueuedConnection);
            m_pairAt.push_back(boundary);
        }
    }
    if (m_ownText && m_draft) {
        // The first edit: the draft takes the editor's text, which may differ from what
        // it held by more than the edit (line ends).
        if (whole)
            m_own = editorPlainText(doc, m_cuts);
        else
            m_own.replace(at, gone, inserted);
        m_ownText = false;
        m_draft->editTo(std::exchange(m_own, QString()));
        return;
    }
    if (whole) {
        QString all = editorPlainText(doc, m_cuts);
        if (m_ownText || !m_draft)
            m_own = std::move(all);
        else
            m_draft->editTo(std::move(all));
        return;
    }
    m_held = HeldEdit{at, gone, std::move(inserted)};
    if (!m_holding)
        applyHeld();
}

std::pair<std::size_t, std::size_t> EditorField::moveMarks(int position, int removed, int added)
{
    const auto move = [&](std::vector<int> &marks) {
        const auto first = std::lower_bound(marks.begin(), marks.end(), position);
        const auto last = std::lower_bound(first, marks.end(), position + removed);
        const auto before = std::size_t(first - marks.begin());
        const auto after = marks.erase(first, last);
        for (auto mark = after; mark != marks.end(); ++mark)
            *mark += added - removed;
        return before;
    };
    return {move(m_cuts), move(m_pairs)};
}

QString EditorField::insertedText(int position, int added, std::size_t cutsAt, std::size_t pairsAt)
{
    QTextDocument *doc = document();
    std::vector<int> cuts;
    std::vector<int> pairs;
    std::vector<std::pair<int, QChar>> kept;   // the user's own separators inserted
    if (added > 0) {
        for (QTextBlock block = doc->findBlock(position).next(); block.isValid() && block.position() <= position + added;
             block = block.next()) {
            if (continuesLine(block))
                cuts.push_back(block.position() - 1);
            else if (const QChar c = keptSeparator(block); !c.isNull())
                kept.emplace_back(block.position() - 1, c);
        }
    }
    m_cuts.insert(m_cuts.begin() + std::ptrdiff_t(cutsAt), cuts.begin(), cuts.end());

    QTextCursor range(doc);
    range.setPosition(position);
    range.setPosition(position + added, QTextCursor::KeepAnchor);
    const QString document = range.selectedText();
    const bool sharedCrLf = sharesCrLf(doc);
    QString inserted;
    inserted.reserve(document.size());
    auto cut = cuts.cbegin();
    auto keep = kept.cbegin();
    for (qsizetype i = 0; i < document.size(); ++i) {
        const int at = position + int(i);
        const QChar c = document.at(i);
        const bool isKept = keep != kept.cend() && keep->first == at;
        if (cut != cuts.cend() && *cut == at) {
            ++cut;
        } else if ((isKept && keep->second == QChar(kKeptCrLf)) || (sharedCrLf && c == QChar::LineSeparator)) {
            keep += isKept ? 1 : 0;
            pairs.push_back(at);
            inserted.append(QStringView(u"\r\n"));
        } else if (isKept) {
            inserted.append((keep++)->second);
        } else {
            inserted.append(isDocumentLineEnd(c) ? QChar(u'\n') : c);
        }
    }
    m_pairs.insert(m_pairs.begin() + std::ptrdiff_t(pairsAt), pairs.begin(), pairs.end());
    return inserted;
}

void EditorField::pairPendingLineEnds()
{
    std::vector<int> at = std::exchange(m_pairAt, {});
    QTextDocument *doc = document();
    if (isLoading() || isReadOnly()
        || std::none_of(at.begin(), at.end(), [doc](int p) { return mayPairLineEnds(doc, p); }))
        return;
    // From the last, so that the earlier positions stay where they are.
    std::sort(at.begin(), at.end(), std::greater<>());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    QTextCursor edit(doc);
    edit.joinPreviousEditBlock();
    for (const int p : at)
        pairLineEnds(doc, p);
    edit.endEditBlock();
}

void EditorField::applyHeld()
{
    if (!m_held)
        return;
    const HeldEdit edit = std::move(*m_held);
    m_held.reset();
    if (m_ownText || !m_draft)
        m_own.replace(edit.position, edit.removed, edit.inserted);
    else
        m_draft->edit(edit.position, edit.removed, edit.inserted);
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
    if (source->hasText() && !isReadOnly()) {
        QTextCursor cursor = textCursor();
        insertEditorText(cursor, source->text());
        setTextCursor(cursor);
    }
}

QMimeData *EditorField::createMimeDataFromSelection() const
{
    // The toolkit's copy turns no-break spaces into blanks.
    auto *data = new QMimeData;
    data->setText(selectedText());
    return data;
}

void EditorField::inputMethodEvent(QInputMethodEvent *event)
{
    const QString commit = event->commitString();
    const auto isBreak = [](QChar c) { return c == u'\n' || isKeptSeparator(c); };
    if (isReadOnly() || std::none_of(commit.begin(), commit.end(), isBreak)) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // A new separator would take the character format at the cursor, which may be a
    // cut's or a kept separator's: the replacement and the preedit go to the toolkit, the
    // commit in through our own marks.
    QInputMethodEvent instead(event->preeditString(), event->attributes());
    instead.setCommitString(QString(), event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&instead);
    QTextCursor cursor = textCursor();
    insertEditorText(cursor, commit);
    setTextCursor(cursor);
    event->accept();
}
