#pragma once

// Random edits of every kind applied to the editor and, the plain way, to a QString: the
// text the user typed, opened or pasted. Shared by the differential test and the fuzz
// target, which differ only in where the choices come from.

#include "pages/home/editor_field.h"
#include "pages/home/editor_layout.h"
#include "pages/home/find_bar.h"
#include "text/draft_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <functional>
#include <vector>

namespace differential {

// Where the choices come from: a number below `bound` (which is at least 1).
using Pick = std::function<quint32(quint32 bound)>;

// Characters and clusters that ask the most of the editor's text.
inline const QStringList &pieces()
{
    static const QStringList list = {
        QStringLiteral("a"), QStringLiteral("Z"), QStringLiteral(" "), QStringLiteral("  "), QStringLiteral("\t"),
        QStringLiteral("word"), QStringLiteral("*"), QStringLiteral("#"), QStringLiteral("-"), QStringLiteral("."),
        QStringLiteral("\n"), QStringLiteral("\n"), QStringLiteral("\n\n"),
        QStringLiteral("\u00a0"), QStringLiteral("\u202f"), QStringLiteral("\u2007"), QStringLiteral("\u200b"),
        QStringLiteral("\ufeff"), QStringLiteral("\u200d"), QStringLiteral("\u00e9"), QStringLiteral("e\u0301"),
        QStringLiteral("\u0301"), QStringLiteral("\u4e2d\u6587"), QStringLiteral("\U0001F600"),
        QStringLiteral("\U0001F468\u200d\U0001F469\u200d\U0001F467"), QStringLiteral("\U0001F1E9\U0001F1EA"),
        QStringLiteral("\u2764\ufe0f"), QStringLiteral("\u1100\u1161\u11a8"), QStringLiteral("\u05e9\u05dc"),
    };
    return list;
}

// The characters the machinery itself uses or that a document turns into its own
// separators; they come as they are too.
inline const QStringList &separators()
{
    static const QStringList list = {
        QStringLiteral("\r"), QStringLiteral("\r\n"), QString(QChar::LineSeparator), QString(QChar::ParagraphSeparator),
        QString(QChar(0xFDD0)), QString(QChar(0xFDD1)), QString(QChar(0)), QString(QChar(0xD800)), QString(QChar(0xDC00)),
    };
    return list;
}

struct Options
{
    // Also these separators, in pastes, input method commits and replacements.
    QStringList separators = differential::separators();
};

// Every character not plain ASCII as its code.
inline QString visible(const QString &s)
{
    QString out;
    for (const QChar c : s)
        out += c.unicode() < 0x7f && c.unicode() >= 0x20 ? QString(c) : QStringLiteral("<%1>").arg(c.unicode(), 0, 16);
    return out;
}

class Driver
{
public:
    Driver(EditorField *editor, FindBar *findBar, Pick pick, Options options = {})
        : m_editor(editor), m_findBar(findBar), m_pick(std::move(pick)), m_options(options)
    {
    }

    const QString &reference() const { return m_text; }
    // The draft the editor edits, checked as well: its text, and a text rebuilt from
    // nothing but the changes it publishes, as the preview and the store follow it.
    void followDraft(const text::DraftText *draft)
    {
        m_draft = draft;
        const auto copy = [draft] { return QString(draft->text().constData(), draft->text().size()); };
        m_followed = copy();
        QObject::connect(draft, &text::DraftText::replaced, &m_context, [this, copy] { m_followed = copy(); });
        QObject::connect(draft, &text::DraftText::changed, &m_context, [this](const text::TextEdit &edit) {
            const qsizetype removed = edit.removed.size();
            if (edit.position < 0 || edit.added < 0 || edit.position + removed > m_followed.size()
                || QStringView(m_followed).mid(edit.position, removed) != edit.removed
                || edit.position + edit.added > m_draft->text().size()) {
                m_followBroken = true;
                return;
            }
            const QStringView inserted = QStringView(m_draft->text()).mid(edit.position, edit.added);
            m_followed.replace(edit.position, removed, inserted.data(), inserted.size());
        });
    }
    // What the last step did, for a failure message.
    QString lastStep() const { return visible(m_steps.join(QStringLiteral(" / "))); }

    void load(const QString &text)
    {
        m_text = text;
        m_undo.clear();
        m_redo.clear();
        // Loading is no edit: a draft that holds another text takes the editor's with the
        // first step that changes it, and is held to it from then on.
        m_draftHeld = m_draft && m_draft->text() == text;
        // Enter ends a line as the text's first line ends.
        const qsizetype firstEnd = text.indexOf(u'\n');
        m_lineEnd = firstEnd > 0 && text.at(firstEnd - 1) == u'\r' ? QStringLiteral("\r\n") : QStringLiteral("\n");
        m_editor->load(text);
    }

    // One random edit; false when the editor's text is no longer the reference.
    bool step()
    {
        placeCursor();
        QTextDocument *doc = m_editor->document();
        // Each step its own undo step: the document merges adjacent typing only while it
        // is modified.
        doc->setModified(false);
        const int undoSteps = doc->availableUndoSteps();
        const QString before = m_text;
        const quint32 op = m_pick(12);
        m_steps.append(QString());
        if (m_steps.size() > 4)
            m_steps.removeFirst();
        switch (op) {
        case 0:
        case 1:
            type(randomText(false, 4));
            return settled(before);
        case 2:
            paste(randomText(true, 0));
            break;
        case 3:
            backspace();
            break;
        case 4:
            deleteForward();
            break;
        case 5:
            deleteWord(m_pick(2) == 0);
            break;
        case 6:
            undoRedo(true);
            return settled(before);
        case 7:
            undoRedo(false);
            return settled(before);
        case 8:
            replaceAll();
            break;
        case 9:
            commit(randomText(true, 6));
            break;
        case 10:
            copy();
            break;
        default:
            findNext();
            break;
        }
        if (doc->availableUndoSteps() != undoSteps || m_text != before) {
            m_undo.push_back(before);
            m_redo.clear();
        }
        return settled(before);
    }

    // After a step: a step that changed the text was an edit, which the draft took.
    bool settled(const QString &before)
    {
        if (m_draft && m_text != before)
            m_draftHeld = true;
        return agrees();
    }

    // The editor's text, its document read whole, the selection and a copy of it agree
    // with the reference.
    bool agrees() const
    {
        if (m_editor->text() != m_text)
            return false;
        if (m_draftHeld && (m_draft->text() != m_text || m_followBroken || m_followed != m_text))
            return false;
        if (editorPlainText(m_editor->document(), lineCuts(m_editor->document())) != m_text)
            return false;
        const qsizetype start = m_editor->selectionInText().start.value;
        const qsizetype end = m_editor->selectionInText().end.value;
        return start >= 0 && start <= end && end <= m_text.size()
            && m_editor->selectedText() == m_text.mid(start, end - start);
    }

    // Where the editor first differs from the reference, for a failure message.
    QString difference() const
    {
        const auto first = [](const QString &a, const QString &b) {
            qsizetype i = 0;
            while (i < a.size() && i < b.size() && a.at(i) == b.at(i))
                ++i;
            const auto show = [i](const QString &s) { return visible(s.mid(qMax(qsizetype(0), i - 8), 24)); };
            return QStringLiteral("at %1 of %2/%3: %4 | %5").arg(i).arg(a.size()).arg(b.size()).arg(show(a), show(b));
        };
        const QString whole = editorPlainText(m_editor->document(), lineCuts(m_editor->document()));
        QString out = QStringLiteral("text() ") + first(m_editor->text(), m_text) + QStringLiteral("; document ")
            + first(whole, m_text);
        if (m_draftHeld) {
            out += QStringLiteral("; draft ") + first(m_draft->text(), m_text) + QStringLiteral("; followed ")
                + (m_followBroken ? QStringLiteral("a change that does not fit") : first(m_followed, m_text));
        }
        return out;
    }

private:
    QString randomText(bool withSeparators, int most)
    {
        const int kind = most ? 0 : int(m_pick(8));
        QString text;
        const auto piece = [&] {
            const QStringList &extra = m_options.separators;
            if (withSeparators && !extra.isEmpty() && m_pick(5) == 0)
                return extra.at(int(m_pick(quint32(extra.size()))));
            return pieces().at(int(m_pick(quint32(pieces().size()))));
        };
        if (kind == 6 && m_pick(3) == 0) {
            // A line of prose about as long as one that is cut, on either side of it: its
            // pieces end no line, or it would fall into short ones and never be cut.
            const auto inLine = [&] {
                const QString p = piece();
                const bool endsALine = std::any_of(p.cbegin(), p.cend(), [](QChar c) {
                    return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator
                        || c == QChar(0xFDD0) || c == QChar(0xFDD1);
                });
                return endsALine ? QStringLiteral("a") : p;
            };
            const int length = int(kEditorProseLine - kEditorProseChunk / 2 + m_pick(2 * kEditorProseChunk));
            while (text.size() < length) {
                const int letters = 1 + int(m_pick(12));
                for (int i = 0; i < letters; ++i)
                    text += m_pick(60) ? QString(QLatin1Char(char('a' + m_pick(26)))) : inLine();
                text += QLatin1Char(' ');
            }
            return text;
        }
        if (kind == 6) {
            // A line long enough to be cut, with few blanks and clusters at random.
            const int length = kEditorLongLine + int(m_pick(3 * kEditorChunk));
            while (text.size() < length)
                text += m_pick(40) ? QString(QLatin1Char(char('A' + m_pick(26)))) : piece();
            return text;
        }
        if (kind == 7) {
            // Many short lines, which share blocks.
            const int lines = 20 + int(m_pick(200));
            for (int i = 0; i < lines; ++i)
                text += piece() + QStringLiteral("line") + piece() + QLatin1Char('\n');
            return text;
        }
        const int count = 1 + int(m_pick(quint32(most ? most : 12)));
        for (int i = 0; i < count; ++i)
            text += piece();
        return text;
    }

    // A random cursor and, at times, a selection; half of them at a cut, at the edge of
    // a block or at a separator, where the machinery works.
    void placeCursor()
    {
        const auto position = [&]() -> qsizetype {
            const QTextDocument *doc = m_editor->document();
            if (m_pick(2) == 0) {
                const int at = int(m_pick(quint32(doc->characterCount())));
                const QTextBlock block = doc->findBlock(at);
                const qsizetype blockStart = m_editor->textPosition(DocumentPosition{block.position()}).value;
                const qsizetype blockEnd
                    = m_editor->textPosition(DocumentPosition{block.position() + block.length() - 1}).value;
                const qsizetype inBlock = m_editor->textPosition(DocumentPosition{at}).value;
                switch (m_pick(3)) {
                case 0:
                    return blockStart;
                case 1:
                    return blockEnd;
                default:
                    return inBlock;
                }
            }
            return qsizetype(m_pick(quint32(m_text.size() + 1)));
        };
        const qsizetype at = position();
        const qsizetype anchor = m_pick(4) == 0 ? position() : at;
        m_editor->setTextCursor(m_editor->cursorFor(TextPosition{anchor}, TextPosition{at}));
    }

    std::pair<qsizetype, qsizetype> selection() const
    {
        const auto [start, end] = m_editor->selectionInText();
        return {start.value, end.value};
    }

    void replaceSelection(const QString &with)
    {
        const auto [start, end] = selection();
        m_text.replace(start, end - start, with);
    }

    void key(QKeyCombination combination, const QString &text = {})
    {
        QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers(), text);
        QKeyEvent release(QEvent::KeyRelease, combination.key(), combination.keyboardModifiers(), text);
        QApplication::sendEvent(m_editor, &press);
        QApplication::sendEvent(m_editor, &release);
    }

    void key(QKeySequence::StandardKey standard)
    {
        const QList<QKeySequence> bound = QKeySequence::keyBindings(standard);
        if (!bound.isEmpty())
            key(bound.first()[0]);
    }

    // Typed as a keyboard would: Enter for a line end, one key per character otherwise.
    void type(const QString &text)
    {
        m_steps.last() = QStringLiteral("type ") + text;
        for (qsizetype i = 0; i < text.size(); ++i) {
            // Each key is an undo step of its own.
            m_editor->document()->setModified(false);
            m_undo.push_back(m_text);
            m_redo.clear();
            const QChar c = text.at(i);
            if (c == u'\n') {
                replaceSelection(m_lineEnd);
                key(Qt::Key_Return);
                continue;
            }
            const qsizetype length = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            const QString typed = text.mid(i, length);
            i += length - 1;
            replaceSelection(typed);
            key(QKeyCombination(Qt::Key_unknown), typed);
        }
    }

    void paste(const QString &text)
    {
        m_steps.last() = QStringLiteral("paste ") + text.left(80);
        replaceSelection(text);
        QApplication::clipboard()->setText(text);
        m_editor->paste();
    }

    void commit(const QString &text)
    {
        m_steps.last() = QStringLiteral("commit ") + text;
        replaceSelection(text);
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(m_editor, &event);
    }

    // The line of the reference around position `at`: [start, end), end before its line end.
    std::pair<qsizetype, qsizetype> lineAround(qsizetype at) const
    {
        const auto isEnd = [](QChar c) { return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator
                                             || c == QChar::LineSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1); };
        qsizetype start = at;
        while (start > 0 && !isEnd(m_text.at(start - 1)))
            --start;
        qsizetype end = at;
        while (end < m_text.size() && !isEnd(m_text.at(end)))
            ++end;
        return {start, end};
    }

    // The length of the line end at `at`, backward or forward: one character, or CR LF.
    qsizetype lineEndLength(qsizetype at, bool backward) const
    {
        if (backward)
            return at >= 2 && m_text.at(at - 1) == u'\n' && m_text.at(at - 2) == u'\r' ? 2 : 1;
        return at + 1 < m_text.size() && m_text.at(at) == u'\r' && m_text.at(at + 1) == u'\n' ? 2 : 1;
    }

    void removeSelectionOr(const std::function<std::pair<qsizetype, qsizetype>(qsizetype)> &range)
    {
        const auto [start, end] = selection();
        if (start != end) {
            m_text.remove(start, end - start);
            return;
        }
        const auto [from, to] = range(start);
        m_text.remove(from, to - from);
    }

    void backspace()
    {
        m_steps.last() = QStringLiteral("backspace");
        removeSelectionOr([this](qsizetype at) -> std::pair<qsizetype, qsizetype> {
            if (at == 0)
                return {0, 0};
            const auto [start, end] = lineAround(at);
            if (at == start)
                return {at - lineEndLength(at, true), at};
            // One code point, a surrogate pair whole.
            const bool pair = at >= 2 && m_text.at(at - 1).isLowSurrogate() && m_text.at(at - 2).isHighSurrogate();
            return {at - (pair ? 2 : 1), at};
        });
        key(QKeyCombination(Qt::Key_Backspace));
    }

    void deleteForward()
    {
        m_steps.last() = QStringLiteral("delete");
        removeSelectionOr([this](qsizetype at) -> std::pair<qsizetype, qsizetype> {
            const auto [start, end] = lineAround(at);
            if (at == end)
                return {at, at < m_text.size() ? at + lineEndLength(at, false) : at};
            // One grapheme cluster, as the line's own layout sees it.
            const QString line = m_text.mid(start, end - start);
            return {at, start + QTextLayout(line).nextCursorPosition(int(at - start), QTextLayout::SkipCharacters)};
        });
        key(Qt::Key_Delete);
    }

    void deleteWord(bool backward)
    {
        const QKeySequence::StandardKey standard = backward ? QKeySequence::DeleteStartOfWord : QKeySequence::DeleteEndOfWord;
        if (QKeySequence::keyBindings(standard).isEmpty())
            return;
        m_steps.last() = backward ? QStringLiteral("delete to word start") : QStringLiteral("delete to word end");
        removeSelectionOr([this, backward](qsizetype at) -> std::pair<qsizetype, qsizetype> {
            const auto [start, end] = lineAround(at);
            const QString line = m_text.mid(start, end - start);
            if (backward) {
                if (at == start)
                    return {at > 0 ? at - lineEndLength(at, true) : at, at};
                return {start + QTextLayout(line).previousCursorPosition(int(at - start), QTextLayout::SkipWords), at};
            }
            if (at == end)
                return {at, at < m_text.size() ? at + lineEndLength(at, false) : at};
            return {at, start + QTextLayout(line).nextCursorPosition(int(at - start), QTextLayout::SkipWords)};
        });
        key(standard);
    }

    void undoRedo(bool undo)
    {
        m_steps.last() = undo ? QStringLiteral("undo") : QStringLiteral("redo");
        std::vector<QString> &from = undo ? m_undo : m_redo;
        std::vector<QString> &to = undo ? m_redo : m_undo;
        if (from.empty())
            return;
        to.push_back(m_text);
        m_text = from.back();
        from.pop_back();
        if (undo)
            m_editor->undo();
        else
            m_editor->redo();
    }

    // Replaces every match of a piece of the text, or of a random text.
    void replaceAll()
    {
        QString needle;
        if (!m_text.isEmpty() && m_pick(4)) {
            const qsizetype at = m_pick(quint32(m_text.size()));
            needle = m_text.mid(at, 1 + m_pick(3));
        } else {
            needle = randomText(false, 2);
        }
        const QString replacement = m_pick(4) ? randomText(true, 3) : QString();
        const bool matchCase = m_pick(2);
        m_steps.last() = QStringLiteral("replace all ") + needle + QStringLiteral(" by ") + replacement;
        m_findBar->matchCase()->setChecked(matchCase);
        m_findBar->findField()->setText(needle);
        m_findBar->replaceField()->setText(replacement);
        // Matches as a search finds them, left to right.
        const Qt::CaseSensitivity cs = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
        for (qsizetype at = m_text.indexOf(needle, 0, cs); at >= 0; at = m_text.indexOf(needle, at + replacement.size(), cs))
            m_text.replace(at, needle.size(), replacement);
        m_findBar->replaceAll();
    }

    // Finds a piece of the text: the match is selected as it stands in the text.
    void findNext()
    {
        if (m_text.isEmpty())
            return;
        const qsizetype at = m_pick(quint32(m_text.size()));
        const QString needle = m_text.mid(at, 1 + m_pick(4));
        m_steps.last() = QStringLiteral("find ") + needle;
        m_findBar->matchCase()->setChecked(true);
        m_findBar->findField()->setText(needle);
        m_findBar->findNext();
        const auto [start, end] = selection();
        const QString selected = m_text.mid(start, end - start);
        // A CR LF that the match splits is selected whole.
        const bool lead = selected.startsWith(QLatin1String("\r\n")) && needle.startsWith(u'\n');
        const bool trail = selected.endsWith(QLatin1String("\r\n")) && needle.endsWith(u'\r');
        const QString match = selected.mid(lead ? 1 : 0, selected.size() - (lead ? 1 : 0) - (trail ? 1 : 0));
        if (match != needle || m_editor->selectedText() != selected)
            m_text += QStringLiteral("<find selected something else>");
    }

    void copy()
    {
        m_steps.last() = QStringLiteral("copy");
        const auto [start, end] = selection();
        if (start == end)
            return;
        m_editor->copy();
        if (QApplication::clipboard()->text() != m_text.mid(start, end - start))
            m_text += QStringLiteral("<copy differs>");
    }

    EditorField *m_editor;
    FindBar *m_findBar;
    Pick m_pick;
    Options m_options;
    QString m_text;
    QString m_lineEnd = QStringLiteral("\n");
    const text::DraftText *m_draft = nullptr;
    QString m_followed;
    bool m_followBroken = false;
    bool m_draftHeld = false;
    QObject m_context;
    QStringList m_steps;
    std::vector<QString> m_undo;
    std::vector<QString> m_redo;
};

} // namespace differential
