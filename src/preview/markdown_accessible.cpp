#include "preview/markdown_accessible.h"

#include "preview/markdown_view.h"

#include <QAccessibleWidget>

namespace markdown {

namespace {

class MarkdownViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit MarkdownViewAccessible(MarkdownView *view)
        : QAccessibleWidget(view, QAccessible::Document) {}

    MarkdownView *view() const { return static_cast<MarkdownView *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return view()->plainText();
        if (t == QAccessible::Name && view()->accessibleName().isEmpty())
            return MarkdownView::tr("Markdown preview");
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.selectableText = true;
        s.multiLine = true;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The selection lives in one run; screen readers get the text, not its offsets.
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        return view()->plainText().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(view()->plainText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (className == QLatin1String("markdown::MarkdownView") && object && object->isWidgetType())
        return new MarkdownViewAccessible(static_cast<MarkdownView *>(object));
    return nullptr;
}

} // namespace

void installAccessibleFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace markdown
