// Preview speed on a generated 1 MB GFM document (and a Chinese-heavy one), in one run:
// the whole text rendered from nothing by us (parse + model + layout of every block)
// against md4c -> HTML -> QTextDocument::setHtml + layout and QTextDocument::setMarkdown +
// layout of the same text; then, apart, one keystroke handled incrementally (our update to
// the visible part repainted) against QTextDocument's own incremental edit of its rendered
// text (one character inserted through a QTextCursor and laid out again, no Markdown).
#include "bench_document.h"
#include "preview/markdown_view.h"
#include "preview/style_sheet.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <md4c-html.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Appends numbered sections until the UTF-8 size reaches targetBytes, so the result overshoots by
// less than one section. The number makes each "Paragraph N " in the text unique, which run()
// relies on to find one paragraph again.
QString generate(bool chinese, qsizetype targetBytes)
{
    const QString latin = QStringLiteral(
        "Some *emphasis*, some **strong text**, a [link](https://example.com/page) and `inline code` in a "
        "sentence that goes on long enough to wrap over a couple of lines in the preview pane. ");
    const QString han = QStringLiteral(
        "这是一个用于测试的段落，其中包含*强调*、**加粗的文字**、一个[链接](https://example.com/页面)以及"
        "`行内代码`，句子足够长，可以在预览窗格中换行成好几行。中文文本的排版需要正确地处理标点符号。");
    const QString sentence = chinese ? han : latin;
    QString text;
    // Counts bytes, not QString units: a Han character takes three bytes in UTF-8, so the Chinese
    // text reaches the same size with fewer characters.
    for (int n = 0; text.toUtf8().size() < targetBytes; ++n) {
        const QString num = QString::number(n);
        text += u"## Section " + num + u"\n\n";
        text += u"Paragraph " + num + u" begins here. " + sentence + sentence + u"\n" + sentence + u"\n\n";
        text += u"- item " + num + u" one " + sentence + u"\n- item two\n  - nested " + num + u"\n- [x] done task\n\n";
        text += u"1. first\n2. second " + num + u"\n\n";
        // left(30) may cut through markup: the Latin cell ends in "some **strong", whose opening
        // ** has no partner, while the Chinese cut falls just after a closing **.
        text += u"| Name | Value | Note |\n|:-----|:-----:|-----:|\n| a" + num + u" | " + sentence.left(30)
                + u" | x |\n| b | c | ~~old~~ |\n\n";
        text += u"```cpp\nint f" + num + u"(int x) {\n    return x * 2; // a comment that is rather long\n}\n```\n\n";
        text += u"> A quote " + num + u" with\n> two lines.\n\n---\n\n";
    }
    return text;
}

// Takes a copy, so the caller's vector keeps its order. With an even count it returns the upper of
// the two middle values (index 30 of 60); an empty vector gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// Keeps the first number after "VmRSS:", which the kernel gives in kB; -1 when the file or the
// line is not there.
long residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The caller owns the result. Font and width are set before any content, so the text is laid out
// at the final width.
QTextDocument *referenceDocument(const markdown::StyleSheet &style, int width)
{
    auto *doc = new QTextDocument;
    doc->setDefaultFont(style.body);
    doc->setTextWidth(width);
    return doc;
}

// Output callback for md_html, which hands over the HTML in pieces that are not null-terminated;
// userdata is the QByteArray that collects them.
void appendHtml(const MD_CHAR *text, MD_SIZE size, void *userdata)
{
    static_cast<QByteArray *>(userdata)->append(text, qsizetype(size));
}

void run(const char *name, bool chinese)
{
    const QString text = generate(chinese, 1024 * 1024);
    std::printf("== %s: %.2f MB, %lld characters\n", name, double(text.toUtf8().size()) / (1024 * 1024),
                static_cast<long long>(text.size()));

    auto *view = new markdown::MarkdownView;
    view->resize(700, 900);
    view->show();
    QCoreApplication::processEvents();
    // Read only after the view is shown and events have run, when the viewport has its real width;
    // both references wrap at this width.
    const int width = view->viewport()->width() - 32;
    const markdown::StyleSheet style = markdown::StyleSheet::make(1);

    // Full against full, each from nothing. Ours: the first screen, then every other block
    // in idle time; the sum is the whole text laid out.
    QElapsedTimer t;
    t.start();
    view->setMarkdown(text);
    view->viewport()->repaint();
    const double first = ms(t);
    // Processes events without waiting, so the idle-time layout runs until no block is left. The
    // timer is not restarted, so the whole time includes the first screen.
    while (view->layoutPending())
        QCoreApplication::processEvents();
    const double whole = ms(t);
    bench::settle();

    std::vector<double> viaHtml, viaMarkdown;
    for (int i = 0; i < 3; ++i) {
        {
            std::unique_ptr<QTextDocument> doc(referenceDocument(style, width));
            t.restart();
            // The conversion to UTF-8 is inside the timed span because md4c takes bytes, while the
            // view and setMarkdown take the QString as it is.
            const QByteArray utf8 = text.toUtf8();
            QByteArray html;
            md_html(utf8.constData(), MD_SIZE(utf8.size()), appendHtml, &html, MD_DIALECT_GITHUB, 0);
            doc->setHtml(QString::fromUtf8(html));
            // Asking for the size makes QTextDocument finish its layout; without it the clock
            // could stop with part of the text not laid out.
            const QSizeF size = doc->documentLayout()->documentSize();
            viaHtml.push_back(ms(t));
            if (size.isEmpty())
                std::printf("md4c + setHtml laid out nothing\n");
        }
        {
            std::unique_ptr<QTextDocument> doc(referenceDocument(style, width));
            t.restart();
            doc->setMarkdown(text, QTextDocument::MarkdownDialectGitHub);
            const QSizeF size = doc->documentLayout()->documentSize();
            viaMarkdown.push_back(ms(t));
            if (size.isEmpty())
                std::printf("setMarkdown laid out nothing\n");
        }
    }
    const double html = median(viaHtml);
    const double md = median(viaMarkdown);

    // Incremental: scroll so that a paragraph in the middle of the text is on screen, and type there.
    const qsizetype middle = text.indexOf(QStringLiteral("Paragraph "), text.size() / 2);
    // Skips the 10 characters of "Paragraph " to find the space after the number, and keeps that
    // space: "Paragraph 512 " is 14 characters and cannot match "Paragraph 5120".
    const QString marker = text.mid(middle, text.indexOf(u' ', middle + 10) - middle + 1);
    const QPoint at = view->textPosition(marker);
    // Leaves the paragraph about 200 pixels below the top, so the repaint after each key has to
    // draw the changed text.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + at.y() - 200);
    view->viewport()->repaint();
    bench::settle();
    // Just before "begins", so the typed letters leave the marker itself unchanged.
    const qsizetype insertAt = middle + marker.size();

    std::vector<double> keys;
    QString typed = text;
    for (int i = 0; i < 60; ++i) {
        typed.insert(insertAt + i, QChar(u'a' + i % 26));
        // Starts after the insertion, so building the new string is not counted; the view gets the
        // whole text and has to find the change itself.
        t.restart();
        view->setMarkdown(typed);
        view->viewport()->repaint();
        keys.push_back(ms(t));
        // Outside the timed span, so that work left over from this key does not run into the next
        // one's time.
        bench::settle();
    }
    const double key = median(keys);
    // Taken while the view is alive and before the next QTextDocument is built, so that one is not
    // included.
    const long rss = residentKb();

    // QTextDocument's incremental counterpart: its rendered text edited in place, the
    // same paragraph, laid out again.
    std::vector<double> refKeys;
    {
        std::unique_ptr<QTextDocument> doc(referenceDocument(style, width));
        doc->setMarkdown(text, QTextDocument::MarkdownDialectGitHub);
        (void)doc->documentLayout()->documentSize();
        // Without its trailing space the marker could also match a longer number, but the search
        // starts at the top and the numbers ascend: "Paragraph 51" comes before "Paragraph 510".
        QTextCursor cursor = doc->find(marker.trimmed());
        // Moves to the end of the match and drops the selection; otherwise the first insertText
        // would replace the found words.
        cursor.setPosition(cursor.selectionEnd());
        for (int i = 0; !cursor.isNull() && i < 60; ++i) {
            t.restart();
            cursor.insertText(QString(QChar(u'a' + i % 26)));
            const QSizeF size = doc->documentLayout()->documentSize();
            refKeys.push_back(ms(t));
            if (size.isEmpty())
                std::printf("the edited reference laid out nothing\n");
        }
    }
    // Is 0, and so is the printed ratio, when the marker was not found and no key was timed.
    const double refKey = median(refKeys);

    std::printf("full render, whole text, from nothing:\n");
    std::printf("  ours, parse + model + layout of every block: %8.2f ms   (first screen painted after %.2f ms)\n",
                whole, first);
    // Ratios are reference time over ours, so a value above 1 means ours was faster.
    std::printf("  md4c -> HTML -> QTextDocument::setHtml + layout: %8.2f ms   ratio to ours %.2f x\n", html,
                html / whole);
    std::printf("  QTextDocument::setMarkdown + layout:         %8.2f ms   ratio to ours %.2f x\n", md, md / whole);
    std::printf("incremental, one keystroke:\n");
    std::printf("  ours, update + visible repaint, median:      %8.2f ms   (budget 16 ms; min %.2f, max %.2f)\n", key,
                *std::min_element(keys.begin(), keys.end()), *std::max_element(keys.begin(), keys.end()));
    std::printf("  QTextDocument, cursor insert + layout, median: %6.2f ms   ratio to ours %.2f x (no Markdown parse)\n",
                refKey, refKey / key);
    std::printf("resident memory, document rendered:            %8.1f MB  (whole process; budget 150 MB)\n",
                double(rss) / 1024);
    // The view has no parent, so nothing else deletes it before a second run in the same process.
    delete view;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication, which picks its platform plugin when constructed; a value
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("HarmonyOS_Sans"), QStringLiteral("Noto Sans"));
    // With no argument both documents run, and the second one's memory figure then includes what
    // the process kept from the first. A word other than latin or chinese runs neither.
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (which.isEmpty() || which == u"latin")
        run("mixed GFM", false);
    if (which.isEmpty() || which == u"chinese")
        run("Chinese-heavy GFM", true);
    return 0;
}
