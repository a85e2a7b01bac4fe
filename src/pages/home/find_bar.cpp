/*
 * Searches the editor's text for what the find field holds, selects or replaces matches and marks
 * those in view. Typing, buttons and keys lead to the same few search methods, and these do
 * nothing while the editor is still loading. No list of matches is kept: the editor's selection is
 * the place a search goes on from, its end for the next match and its start for the previous one.
 * Matches are found at positions of text(), which leaves out the cuts of long lines, so the editor
 * has to turn them into cursors. Marks are extra selections, asked for through m_highlight and
 * dropped when the bar hides.
 */
#include "pages/home/find_bar.h"

#include "pages/home/editor_field.h"
#include "pages/home/editor_layout.h"
#include "theme/fonts.h"
#include "theme/metrics.h"
#include "theme/palette.h"
#include "theme/style_sheets.h"
#include "utils/app_state.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QToolButton>

namespace {

// More marks than fit on a screen only cost time.
constexpr int kMaxMarks = 2000;

QToolButton *toolButton(const QString &glyph, const QString &tip, const QString &name)
{
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setText(glyph);
    button->setToolTip(tip);
    // The button shows only an arrow or a cross, so the tip is also what a screen reader gets.
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFixedSize(theme::kFindButtonSize, theme::kFindButtonSize);
    button->setStyleSheet(theme::findButtonStyleSheet());
    return button;
}

QPushButton *textButton(const QString &text, const QString &name)
{
    auto *button = new QPushButton(text);
    button->setObjectName(name);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(theme::appFont(theme::kLabelTextSize, QFont::Medium));
    button->setStyleSheet(theme::dialogButtonStyleSheet());
    return button;
}

QLineEdit *field(const QString &placeholder, const QString &name)
{
    auto *field = new QLineEdit;
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    // The placeholder disappears once something is typed; the accessible name still tells what the
    // field is for.
    field->setAccessibleName(placeholder);
    field->setClearButtonEnabled(false);
    field->setFont(theme::appFont(theme::kLabelTextSize));
    field->setMinimumHeight(theme::kFindButtonSize);
    field->setStyleSheet(theme::fieldStyleSheet());
    return field;
}

} // namespace

FindBar::FindBar(EditorField *editor, QWidget *parent)
    : QWidget(parent)
    , m_editor(editor)
{
    setObjectName(QStringLiteral("findBar"));
    setAccessibleName(str("find_field"));
    auto *grid = new QGridLayout(this);
    // The round save button stands over the left end of the bar: keep the fields clear of it.
    grid->setContentsMargins(theme::kSaveButtonSize / 2 + theme::kNotchMargin + 4, 8, 10, 8);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);

    m_find = field(str("find_field"), QStringLiteral("findField"));
    m_previous = toolButton(QStringLiteral("\u2191"), str("find_previous"), QStringLiteral("findPrevious"));
    m_next = toolButton(QStringLiteral("\u2193"), str("find_next"), QStringLiteral("findNext"));
    m_case = new QCheckBox(str("find_case"));
    m_case->setObjectName(QStringLiteral("matchCase"));
    m_case->setFont(theme::appFont(theme::kLabelTextSize));
    m_case->setCursor(Qt::PointingHandCursor);
    m_close = toolButton(QStringLiteral("\u2715"), str("find_close"), QStringLiteral("findClose"));
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("findStatus"));
    m_status->setFont(theme::appFont(theme::kHintTextSize));
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(theme::color(theme::kHint).name()));

    auto *findRow = new QHBoxLayout;
    findRow->setSpacing(4);
    findRow->addWidget(m_find, 1);
    findRow->addWidget(m_status);
    findRow->addWidget(m_previous);
    findRow->addWidget(m_next);
    findRow->addSpacing(4);
    findRow->addWidget(m_case);
    findRow->addWidget(m_close);
    // The rows and their widgets are made without a parent; adding the row to the bar's grid makes
    // the widgets children of the bar, which then owns them.
    grid->addLayout(findRow, 0, 0);

    m_replace = field(str("replace_field"), QStringLiteral("replaceField"));
    m_replaceOne = textButton(str("replace_one"), QStringLiteral("replaceOne"));
    m_replaceAll = textButton(str("replace_all"), QStringLiteral("replaceAll"));
    auto *replaceRow = new QHBoxLayout;
    replaceRow->setSpacing(4);
    replaceRow->addWidget(m_replace, 1);
    replaceRow->addWidget(m_replaceOne);
    replaceRow->addWidget(m_replaceAll);
    grid->addLayout(replaceRow, 1, 0);

    // textEdited comes only from the user's typing, not from setText(), so open() can fill the
    // field without starting a search that would move the selection.
    connect(m_find, &QLineEdit::textEdited, this, &FindBar::searchAsTyped);
    connect(m_case, &QCheckBox::toggled, this, &FindBar::searchAsTyped);
    connect(m_previous, &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(m_next, &QToolButton::clicked, this, &FindBar::findNext);
    connect(m_close, &QToolButton::clicked, this, &FindBar::closeBar);
    connect(m_replaceOne, &QPushButton::clicked, this, &FindBar::replaceOne);
    connect(m_replaceAll, &QPushButton::clicked, this, &FindBar::replaceAll);
    m_find->installEventFilter(this);
    m_replace->installEventFilter(this);

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape closes the bar only while the focus is in the bar or one of its children; elsewhere
    // the key is left alone.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &FindBar::closeBar);

    // The marks follow what is in view and what is typed.
    connect(m_editor->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { m_highlight.request(); });
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (isVisible())
            m_highlight.request();
    });
    // Until a long text is in, the editor holds only its beginning: nothing is searched.
    connect(m_editor, &EditorField::loaded, this, [this] {
        if (isVisible())
            m_highlight.request();
    });
    // An explicit hide keeps the bar closed when its parent is shown; otherwise it would appear
    // together with the page.
    hide();
}

void FindBar::openFind()
{
    open(m_find);
}

void FindBar::openReplace()
{
    open(m_replace);
}

// Both ways of opening share this and differ only in the field that gets the focus. With no usable
// selection the previous search text stays.
void FindBar::open(QLineEdit *focus)
{
    const QString selected = m_editor->selectedText();
    if (!selected.isEmpty() && !selected.contains(QLatin1Char('\n'))) {
        m_find->setText(selected);
        // The text was just taken from the editor, so an older "none found" message no longer
        // holds.
        showFound(true);
    }
    show();
    focus->setFocus(Qt::ShortcutFocusReason);
    focus->selectAll();
    // If the bar was already open, show() sends no show event, so marks for a new search text must
    // be asked for here.
    m_highlight.request();
}

void FindBar::closeBar()
{
    hide();
    m_editor->setFocus(Qt::OtherFocusReason);
}

void FindBar::showEvent(QShowEvent *event)
{
    // Back from file mode with the bar still open: mark the matches again.
    m_highlight.request();
    QWidget::showEvent(event);
}

void FindBar::hideEvent(QHideEvent *event)
{
    // This runs too when the page holding the bar is switched away, so no marks stay behind in the
    // editor.
    m_editor->setExtraSelections({});
    QWidget::hideEvent(event);
}

// Takes the result of indexOf or lastIndexOf as it is, a negative value meaning no match. The
// length comes from the find field, which must still hold the text searched for: "cat" found at 10
// selects [10, 13).
bool FindBar::selectMatch(qsizetype at)
{
    if (at < 0)
        return false;
    m_editor->setTextCursor(m_editor->cursorCovering(TextPosition{at}, TextPosition{at + m_find->text().size()}));
    m_editor->ensureCursorVisible();
    return true;
}

void FindBar::showFound(bool found)
{
    m_status->setText(found ? QString() : str("find_none"));
}

bool FindBar::findNext()
{
    if (m_editor->isLoading())
        return false;
    const QString needle = m_find->text();
    if (needle.isEmpty())
        return false;
    const Qt::CaseSensitivity cs = m_case->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const QString &text = m_editor->text();
    // Starting at the selection's end steps past the current match: in "cat cat" with [0, 3)
    // selected, the search finds 4. From there nothing follows, so the second search starts at 0
    // and finds the first again.
    qsizetype at = text.indexOf(needle, m_editor->selectionInText().end.value, cs);
    if (at < 0)
        at = text.indexOf(needle, 0, cs);
    const bool found = selectMatch(at);
    showFound(found);
    m_highlight.request();
    return found;
}

bool FindBar::findPrevious()
{
    if (m_editor->isLoading())
        return false;
    const QString needle = m_find->text();
    if (needle.isEmpty())
        return false;
    const Qt::CaseSensitivity cs = m_case->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const QString &text = m_editor->text();
    const qsizetype start = m_editor->selectionInText().start.value;
    // lastIndexOf counts a negative start from the end: only search back when there is room.
    qsizetype at = start > 0 ? text.lastIndexOf(needle, start - 1, cs) : -1;
    // No match begins before the selection, so the search goes round and takes the last one in the
    // text.
    if (at < 0)
        at = text.lastIndexOf(needle, text.size(), cs);
    const bool found = selectMatch(at);
    showFound(found);
    m_highlight.request();
    return found;
}

void FindBar::searchAsTyped()
{
    if (m_editor->isLoading())
        return;
    const QString needle = m_find->text();
    if (needle.isEmpty()) {
        // findNext() returns at once on an empty search text, so the message and the marks are
        // cleared here.
        showFound(true);
        m_highlight.request();
        return;
    }
    // The match under the cursor stays when the typed text still matches there.
    QTextCursor cursor = m_editor->textCursor();
    // Drops the selection and puts the cursor at its start, since findNext() searches from the
    // end. With "ca" selected at [4, 6), typing a "t" searches from 4 and can select "cat" at [4,
    // 7).
    cursor.setPosition(cursor.selectionStart());
    m_editor->setTextCursor(cursor);
    findNext();
}

void FindBar::replaceOne()
{
    if (m_editor->isLoading())
        return;
    const QString needle = m_find->text();
    if (needle.isEmpty())
        return;
    const Qt::CaseSensitivity cs = m_case->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QTextCursor cursor = m_editor->textCursor();
    // Only a selection that is itself a match is replaced. With anything else selected, the first
    // press merely finds the next match and leaves the text alone.
    if (cursor.hasSelection() && QString::compare(m_editor->selectedText(), needle, cs) == 0) {
        insertEditorText(cursor, m_replace->text());
        // textCursor() gave a copy; setting it back makes findNext() go on from where the
        // insertion left it.
        m_editor->setTextCursor(cursor);
    }
    findNext();
}

int FindBar::replaceAll()
{
    if (m_editor->isLoading())
        return 0;
    const QString needle = m_find->text();
    if (needle.isEmpty())
        return 0;
    const Qt::CaseSensitivity cs = m_case->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const QString replacement = m_replace->text();
    const QString &text = m_editor->text();
    const qsizetype first = text.indexOf(needle, 0, cs);
    if (first < 0) {
        showFound(false);
        return 0;
    }
    // The new text between the first and the last match is built in one pass and goes in
    // as one edit: one undo step, and no per-match relayout of a big document.
    QString span;
    int count = 0;
    qsizetype copied = first;
    // Each round adds the untouched text since the last match, then the replacement. In "xaya",
    // "a" to "bb" gives "bb", then "ybb", and [1, 4) becomes "bbybb" with a count of 2. The search
    // reads the unchanged text, so a replacement containing the search text is not matched again
    // and the loop ends.
    for (qsizetype at = first; at >= 0; at = text.indexOf(needle, copied, cs)) {
        span.append(QStringView(text).mid(copied, at - copied));
        span.append(replacement);
        copied = at + needle.size();
        ++count;
    }
    // Appending may reserve more room than the text needs; this gives it back before the edit.
    span.squeeze();
    m_editor->setTextCursor(m_editor->replaceText(TextPosition{first}, TextPosition{copied}, span));
    showFound(true);
    m_highlight.request();
    return count;
}

void FindBar::highlight()
{
    if (m_editor->isLoading())
        return;
    const QString needle = m_find->text();
    if (!isVisible() || needle.isEmpty()) {
        m_editor->setExtraSelections({});
        return;
    }
    const Qt::CaseSensitivity cs = m_case->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const QString &text = m_editor->text();
    const QRect view = m_editor->viewport()->rect();
    // Starts one search length above the view, to catch a match that begins there and reaches into
    // it. The lower bound of 0 matters because indexOf counts a negative start from the end.
    const qsizetype from = qMax(qsizetype(0), m_editor->textPositionAt(view.topLeft()).value - needle.size());
    QTextCursor last = m_editor->cursorForPosition(view.bottomRight());
    // A block may hold many short lines, so its end can lie below the view; matches down to there
    // are marked too.
    last.movePosition(QTextCursor::EndOfBlock);
    const qsizetype to = qMin(text.size(), m_editor->textPosition(DocumentPosition{last.position()}).value + needle.size());

    QTextCharFormat mark;
    mark.setBackground(theme::color(theme::kFindMatch));
    QList<QTextEdit::ExtraSelection> marks;
    // Moves on by the whole match, so marks never overlap: "aa" in "aaaa" is marked at 0 and 2,
    // the same matches replaceAll() takes.
    for (qsizetype at = text.indexOf(needle, from, cs); at >= 0 && at + needle.size() <= to && marks.size() < kMaxMarks;
         at = text.indexOf(needle, at + needle.size(), cs)) {
        marks.append({m_editor->cursorCovering(TextPosition{at}, TextPosition{at + needle.size()}), mark});
    }
    // This replaces the whole list, so marks of an earlier search or scroll position go without
    // being cleared first.
    m_editor->setExtraSelections(marks);
}

// Watches both fields. Enter replaces in the replace field, with or without Shift; in the find
// field Shift turns the search backwards.
bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (watched == m_replace)
                replaceOne();
            else if (key->modifiers() & Qt::ShiftModifier)
                findPrevious();
            else
                findNext();
            // The key is used up here and does not reach the line edit.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FindBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), theme::color(theme::kWhite));
    p.setPen(theme::color(theme::kFieldBorder));
    p.drawLine(0, 0, width(), 0);
}
