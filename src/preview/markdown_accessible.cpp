/*
 * Presents the preview to screen readers as a document with one child per slot of the view.
 * Children are built when first asked for and kept in a cache that is emptied when the view's
 * generation changes. The document also answers as a text of its own, taken from the view's plain
 * text, while selections and positions are left to the children. installAccessibleFactory() must
 * have run before Qt can find any of this; the view's constructor calls it.
 */
#include "preview/markdown_accessible.h"

#include "preview/accessible_nodes.h"
#include "preview/markdown_view.h"

#include <QAccessibleWidget>

#include <algorithm>

namespace markdown {

namespace {

class MarkdownViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit MarkdownViewAccessible(MarkdownView *view)
        : QAccessibleWidget(view, QAccessible::Document) {}
    ~MarkdownViewAccessible() override { m_cache.clear(); }

    MarkdownView *view() const { return static_cast<MarkdownView *>(widget()); }

    // Each method that deals with children comes through here, so none sees nodes of an earlier
    // parse. The list is then sized to the present blocks, with null for a node not built yet.
    NodeCache &cache() const
    {
        const quint64 generation = PreviewAccess::generation(*view());
        if (m_cache.generation != generation) {
            m_cache.clear();
            m_cache.generation = generation;
        }
        m_cache.top.resize(PreviewAccess::blockCount(*view()), nullptr);
        return m_cache;
    }

    int childCount() const override { return int(cache().top.size()); }
    QAccessibleInterface *child(int index) const override
    {
        NodeCache &c = cache();
        if (index < 0 || index >= int(c.top.size()))
            return nullptr;
        // A reference into the list, so the node built below is stored for the next call, and
        // asking twice for an index gives the same object.
        QAccessibleInterface *&n = c.top[std::size_t(index)];
        if (!n)
            n = buildBlockNodes(view(), std::size_t(index), c, const_cast<MarkdownViewAccessible *>(this));
        return n;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const NodeCache &c = cache();
        // Finds only nodes that child() has already built. One from an earlier generation is no
        // longer listed and gives -1.
        const auto it = std::find(c.top.begin(), c.top.end(), child);
        return it == c.top.end() ? -1 : int(it - c.top.begin());
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const int slot = PreviewAccess::slotAt(*view(), view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return slot < 0 ? nullptr : child(slot);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return view()->plainText();
        // The fallback name applies only when the view's own name is empty; otherwise the base
        // class reports that name.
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
        // The cast matters: the text interface is the second base class, at another address than
        // the object, and the caller gets only an untyped pointer.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // Selections and positions belong to the blocks' own text elements.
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

private:
    mutable NodeCache m_cache;
};

// Qt offers each factory the class name and the object. Returning null passes the object on to the
// others, and the widget check comes before the cast that relies on it.
QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (className == QLatin1String("markdown::MarkdownView") && object && object->isWidgetType())
        return new MarkdownViewAccessible(static_cast<MarkdownView *>(object));
    return nullptr;
}

} // namespace

void installAccessibleFactory()
{
    // A static local is initialised once, so the factory is installed a single time however many
    // views are made.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace markdown
