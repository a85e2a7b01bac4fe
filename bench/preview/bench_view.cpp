// Typing into a 1 MB document while the preview shows its middle: how far the
// visible text moves, how much of the viewport is repainted and how long a key
// takes to the repaint, for an edit above the view (a table, a code block, prose,
// Chinese prose) and one on screen; the repaint of a 1 MB single list with
// nothing changed; keys typed inside a 1 MB single list and table; and spans packed
// into one long word. The reference is
// QTextDocument::setMarkdown + layout of the same text, in the same run.
#include "bench_document.h"
#include "markdown/parser.h"
#include "preview/markdown_view.h"
#include "preview/style_sheet.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

struct PaintArea : QObject
{
    qint64 pixels = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            for (const QRect &r : static_cast<QPaintEvent *>(event)->region())
                pixels += qint64(r.width()) * r.height();
        }
        return false;
    }
};

QString filler(qsizetype bytes)
{
    QString text;
    for (int n = 0; text.size() < bytes; ++n)
        text += QStringLiteral("Paragraph %1 with *some* words that wrap over a couple of lines in the pane, "
                               "and a [link](https://example.com/%1) too.\n\n").arg(n);
    return text;
}

double reference(const QString &text, int width)
{
    QTextDocument doc;
    doc.setDefaultFont(markdown::StyleSheet::make(1).body);
    doc.setTextWidth(width);
    QElapsedTimer t;
    t.start();
    doc.setMarkdown(text, QTextDocument::MarkdownDialectGitHub);
    doc.documentLayout()->documentSize();
    return ms(t);
}

struct Case
{
    const char *name;
    QString block;    // at the top of the document
    QString after;    // the edit goes after this text
    QString typed;
    bool onScreen = false;
};

void typing(const Case &c, const QString &body)
{
    QString text = c.block + QStringLiteral("\n\n") + body;
    markdown::MarkdownView view;
    view.resize(700, 900);
    view.show();
    view.setMarkdown(text);
    bench::settle();
    const int middle = int(text.size() / 2);
    const qsizetype probeAt = text.indexOf(QStringLiteral("Paragraph "), middle);
    const QString probe = text.mid(probeAt, text.indexOf(u' ', probeAt + 10) - probeAt + 1);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + view.textPosition(probe).y() - 300);
    view.viewport()->repaint();
    bench::settle();
    qsizetype at = c.onScreen ? probeAt + probe.size() : text.indexOf(c.after) + c.after.size();

    PaintArea area;
    view.viewport()->installEventFilter(&area);
    std::vector<double> keys;
    int moved = 0;
    const QPoint start = view.textPosition(probe);
    for (const QChar ch : c.typed) {
        text.insert(at++, ch);
        QElapsedTimer t;
        t.start();
        view.setMarkdown(text);
        QCoreApplication::processEvents();   // the repaint the edit asked for
        keys.push_back(ms(t));
        bench::settle();
        moved = std::max(moved, std::abs(view.textPosition(probe).y() - start.y()));
    }
    const double viewportPixels = double(view.viewport()->width()) * view.viewport()->height();
    const double ref = reference(text, view.viewport()->width() - 32);
    std::printf("%-28s key to repaint median %7.2f ms (ref/key %6.1f x), visible text moved %4d px, "
                "repainted %5.2f viewports per key\n",
                c.name, median(keys), ref / median(keys), moved,
                double(area.pixels) / viewportPixels / double(c.typed.size()));
}

void longList()
{
    QString list;
    for (int i = 0; list.size() < 1024 * 1024; ++i)
        list += QStringLiteral("- item %1 of a very long list\n").arg(i);
    markdown::MarkdownView view;
    view.resize(700, 900);
    view.show();
    view.setMarkdown(list);
    bench::settle();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    view.viewport()->repaint();
    bench::settle();
    std::vector<double> paints;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        view.viewport()->repaint();
        paints.push_back(ms(t));
    }
    std::printf("%-28s repaint with nothing changed median %7.2f ms (ref/repaint %6.1f x)\n", "1 MB single list",
                median(paints), reference(list, view.viewport()->width() - 32) / median(paints));
}

// Keys typed into an item in the middle of a 1 MB document that is one list or one
// table, shown on screen; against a whole parse of the text (md4c and our model of the
// block) and QTextDocument in the same run.
void bigBlock(const char *name, const QString &text, const QString &probe, const QString &after)
{
    markdown::MarkdownView view;
    view.resize(700, 900);
    view.show();
    view.setMarkdown(text);
    bench::settle();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + view.textPosition(probe).y() - 300);
    view.viewport()->repaint();
    bench::settle();
    QString typed = text;
    qsizetype at = typed.indexOf(after) + after.size();
    PaintArea area;
    view.viewport()->installEventFilter(&area);
    std::vector<double> keys;
    const QString word = QStringLiteral(" and more words typed here");
    for (const QChar ch : word) {
        typed.insert(at++, ch);
        QElapsedTimer t;
        t.start();
        view.setMarkdown(typed);
        QCoreApplication::processEvents();
        keys.push_back(ms(t));
        bench::settle();
    }
    std::vector<double> parses;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        const markdown::ParsedText parsed = markdown::parseInOneRun(typed);
        for (std::size_t b = 0; b < parsed.blocks.size(); ++b)
            (void)markdown::buildBlock(parsed, b);
        parses.push_back(ms(t));
    }
    const double viewportPixels = double(view.viewport()->width()) * view.viewport()->height();
    std::printf("%-28s key to repaint median %7.2f ms (whole parse/key %6.1f x, QTextDocument/key %6.1f x), "
                "repainted %5.2f viewports per key\n",
                name, median(keys), median(parses) / median(keys),
                reference(typed, view.viewport()->width() - 32) / median(keys),
                double(area.pixels) / viewportPixels / double(word.size()));
}

// Spans packed into one word: the first render and a key typed at the end.
void spans(const char *name, const QString &unit, int count)
{
    QString text = unit.repeated(count);
    markdown::MarkdownView view;
    view.resize(700, 900);
    view.show();
    QElapsedTimer t;
    t.start();
    view.setMarkdown(text);
    view.viewport()->repaint();
    const double first = ms(t);
    bench::settle();
    std::vector<double> keys;
    for (int i = 0; i < 5; ++i) {
        text += u'x';
        t.restart();
        view.setMarkdown(text);
        view.viewport()->repaint();
        keys.push_back(ms(t));
        bench::settle();
    }
    std::printf("%-28s first render %7.2f ms, key to repaint median %7.2f ms (budget 100 ms)\n", name, first,
                median(keys));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("HarmonyOS_Sans"), QStringLiteral("Noto Sans"));
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // An argument runs only the cases whose name holds it.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const auto wanted = [&](const char *name) { return only.isEmpty() || QString::fromLatin1(name).contains(only); };
    const QString body = filler(1024 * 1024);
    const QList<Case> cases{
        {"table above the view", QStringLiteral("| a | b |\n|---|---|\n| c | d |"), QStringLiteral("| c | d |"),
         QStringLiteral("\n| e | f |\n| g | h |")},
        {"code block above the view", QStringLiteral("```\nint x;\n```"), QStringLiteral("int x;"),
         QStringLiteral("\nint y;\nint z;")},
        {"prose above the view", QStringLiteral("Some prose."), QStringLiteral("Some prose"),
         QStringLiteral(" and then much more prose than fits on one line of the pane, typed key by key")},
        {"Chinese above the view", QStringLiteral("中文的段落。"), QStringLiteral("中文"),
         QStringLiteral("一个很长的段落需要换行才能放得下这么多的汉字和标点符号。")},
        {"prose on screen", QString(), QString(), QStringLiteral("typed on screen"), true},
    };
    for (const Case &c : cases) {
        if (wanted(c.name))
            typing(c, body);
    }
    if (wanted("1 MB single list"))
        longList();
    if (wanted("typing in a 1 MB list")) {
        QString list;
        for (int i = 0; list.size() < 1024 * 1024; ++i)
            list += QStringLiteral("- item %1 of a very long list\n").arg(i);
        bigBlock("typing in a 1 MB list", list, QStringLiteral("item 15000 of"), QStringLiteral("item 15000 of"));
    }
    if (wanted("typing in a 1 MB table")) {
        QString table = QStringLiteral("| a | b | c |\n|---|---|---|\n");
        for (int i = 0; table.size() < 1024 * 1024; ++i)
            table += QStringLiteral("| %1 | some *text* | more |\n").arg(i);
        bigBlock("typing in a 1 MB table", table, QStringLiteral("15000"), QStringLiteral("| 15000 | some"));
    }
    if (wanted("~~a x 100,000"))
        spans("~~a x 100,000", QStringLiteral("~~a"), 100000);
    if (wanted("**_ x 50,000"))
        spans("**_ x 50,000", QStringLiteral("**_"), 50000);
    return 0;
}
