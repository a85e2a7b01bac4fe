/*
 * Presents the editor field to assistive tools as editable, multi-line text. Once the factory is
 * installed, Qt calls it when it needs an interface for an object, and it answers for an
 * EditorField with an adapter. The adapter keeps no text or cursor of its own: each query reads
 * the field, and offsets are converted by the field's own position methods. Cursor moves and new
 * selections go through select, and edits through replaceText; both clamp offsets to the text,
 * since callers may pass numbers that are out of range.
 */
#include "pages/home/editor_accessible.h"

#include "pages/home/editor_field.h"
#include "pages/home/editor_layout.h"

#include <QAccessibleWidget>
#include <QScrollBar>
#include <QTextCursor>

namespace {

class EditorAccessible : public QAccessibleWidget, public QAccessibleTextInterface, public QAccessibleEditableTextInterface
{
public:
    explicit EditorAccessible(EditorField *field)
        : QAccessibleWidget(field, QAccessible::EditableText)
    {
    }

    EditorField *field() const { return static_cast<EditorField *>(widget()); }

    // Qt finds the text and editing interfaces through this call. The casts matter: with several
    // base classes each interface sits at its own address, and a void pointer to the whole object
    // would be read wrongly.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return field()->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !field()->isReadOnly();
        s.readOnly = field()->isReadOnly();
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    // Offsets are those of text().
    QString text(int startOffset, int endOffset) const override
    {
        const QString &all = field()->text();
        const qsizetype start = qBound(qsizetype(0), qsizetype(startOffset), all.size());
        // A negative end means the end of the text, and an end before start gives an empty piece.
        // In "hello", 3 to 99 gives "lo", 2 to -1 gives "llo" and 4 to 2 gives nothing.
        const qsizetype end = endOffset < 0 ? all.size() : qBound(start, qsizetype(endOffset), all.size());
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(field()->text().size()); }

    int cursorPosition() const override { return int(field()->cursorInText().value); }
    void setCursorPosition(int position) override { select(position, position); }

    int selectionCount() const override { return field()->textCursor().hasSelection() ? 1 : 0; }
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !field()->textCursor().hasSelection())
            return;
        const auto [start, end] = field()->selectionInText();
        *startOffset = int(start.value);
        *endOffset = int(end.value);
    }
    // The field has a single selection, so adding one replaces the current one; index 0 is the
    // only valid index elsewhere.
    void addSelection(int startOffset, int endOffset) override { select(startOffset, endOffset); }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            select(startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex != 0)
            return;
        QTextCursor cursor = field()->textCursor();
        // Clearing drops the anchor but leaves the cursor where it was, and works on a copy, so it
        // must be set back on the field.
        cursor.clearSelection();
        field()->setTextCursor(cursor);
    }

    QRect characterRect(int offset) const override
    {
        const QTextCursor cursor = field()->cursorFor(TextPosition{offset}, TextPosition{offset});
        QRect r = field()->cursorRect(cursor);
        const QString character = text(offset, offset + 1);
        // A cursor rectangle is only as wide as the caret, so the width comes from the character's
        // advance. At the end of the text there is no character and the advance is 0; the minimum
        // of 1 keeps the rectangle from being empty.
        r.setWidth(qMax(1, field()->fontMetrics().horizontalAdvance(character)));
        return QRect(field()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = field()->viewport()->mapFromGlobal(point);
        // Points outside the viewport give -1, before the field is asked for a position.
        if (!field()->viewport()->rect().contains(local))
            return -1;
        return int(field()->textPositionAt(local).value);
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        select(startIndex, endIndex);
        field()->ensureCursorVisible();
    }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        // Plain text: one run without attributes.
        *startOffset = 0;
        *endOffset = characterCount();
        Q_UNUSED(offset);
        return {};
    }

    void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, QString()); }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    // Deleting is a replacement by nothing and inserting one of an empty range, so the read-only
    // check here covers all three. Offsets may come in either order: 7 and 3 replace the range
    // from 3 to 7, and in a text of 5 units 4 and 9 replace only the last one.
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        if (field()->isReadOnly())
            return;
        const qsizetype size = field()->text().size();
        const qsizetype start = qBound(qsizetype(0), qsizetype(qMin(startOffset, endOffset)), size);
        const qsizetype end = qBound(qsizetype(0), qsizetype(qMax(startOffset, endOffset)), size);
        field()->setTextCursor(field()->replaceText(TextPosition{start}, TextPosition{end}, text));
    }

private:
    // Clamps each offset on its own and does not sort them, so a backward selection keeps its
    // direction. Equal offsets just place the cursor.
    void select(int anchor, int position)
    {
        const qsizetype size = field()->text().size();
        field()->setTextCursor(field()->cursorFor(TextPosition{qBound(qsizetype(0), qsizetype(anchor), size)},
                                                  TextPosition{qBound(qsizetype(0), qsizetype(position), size)}));
    }
};

// Qt tries an object's class name and then those of its base classes; null means this factory has
// nothing for the name and lets the search go on.
QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (className == QLatin1String("EditorField") && object && object->isWidgetType())
        return new EditorAccessible(static_cast<EditorField *>(object));
    return nullptr;
}

} // namespace

void installEditorAccessibleFactory()
{
    // The static's initialiser runs on the first call only, so repeated calls do not register the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}
