// What a key costs in one long prose paragraph, laid out as one block or cut as the
// editor and the preview cut it. Each figure is given as a ratio to a key in a 1 KB
// paragraph measured in the same process, and in milliseconds on this machine. "As
// built" is the program's own cutting: whole up to 16 KB of prose, in pieces beyond.
#include "markdown/parser.h"
#include "pages/home/editor_layout.h"
#include "preview/block_layout.h"
#include "preview/style_sheet.h"
#include "theme/app_font.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kKeys = 21;
constexpr qreal kWidth = 640;

QString paragraph(qsizetype bytes)
{
    const QString sentence = QStringLiteral(
        "A sentence of ordinary prose, with a *word* set apart, which wraps over the lines of the pane. ");
    QString text;
    while (text.size() < bytes)
        text += sentence;
    text.truncate(bytes);
    return text;
}

// The text cut as the editor cut every long line before: blocks of about 2,000
// characters, each ended after a blank.
QString cutEvery2K(const QString &text)
{
    QString out;
    qsizetype start = 0;
    while (text.size() - start > 2048) {
        qsizetype cut = start + 2048;
        while (cut > start + 1536 && text[cut - 1] != u' ')
            --cut;
        out += text.mid(start, cut - start) + QChar::ParagraphSeparator;
        start = cut;
    }
    return out + text.mid(start);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A key typed in the middle of the text of an editor that holds `blocks`: the plain text
// edit lays the changed block out again while the document changes.
double editorKey(QPlainTextEdit &edit, const QString &blocks)
{
    edit.setPlainText(blocks);
    edit.document()->documentLayout()->documentSize();
    QTextCursor cursor(edit.document());
    std::vector<double> ms;
    QElapsedTimer timer;
    for (int i = 0; i < kKeys; ++i) {
        cursor.setPosition(int(blocks.size() / 2 + i));
        timer.start();
        cursor.insertText(QStringLiteral("a"));
        edit.document()->documentLayout()->blockBoundingRect(cursor.block());
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    return median(ms);
}

// A key typed in the middle of a paragraph, laid out by the preview from the layout before.
double previewKey(const QString &text)
{
    const markdown::StyleSheet style = markdown::StyleSheet::make(1);
    QString t = text;
    auto before = std::make_shared<const markdown::LaidBlock>(
        markdown::layoutBlock(markdown::parseDocument(t).blocks.front(), style, kWidth));
    std::vector<double> ms;
    QElapsedTimer timer;
    for (int i = 0; i < kKeys; ++i) {
        t.insert(t.size() / 2 + i, QLatin1Char('a'));
        const markdown::Document doc = markdown::parseDocument(t);
        timer.start();
        auto next = std::make_shared<const markdown::LaidBlock>(
            markdown::layoutBlock(doc.blocks.front(), style, kWidth, {before}));
        ms.push_back(timer.nsecsElapsed() / 1e6);
        before = next;
    }
    return median(ms);
}

// The same paragraph laid out as one text, as the preview lays out a short one.
double wholeLayoutKey(const QString &text)
{
    const QFont font = markdown::StyleSheet::make(1).body;
    std::vector<double> ms;
    QElapsedTimer timer;
    for (int i = 0; i < kKeys; ++i) {
        timer.start();
        QTextLayout layout(text, font);
        layout.setCacheEnabled(false);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(kWidth);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    return median(ms);
}

// A key as the preview laid out a long paragraph before: only the piece of 1-4 KB it
// fell in is laid out again.
double pieceKey(const QString &text)
{
    qsizetype start = 0;
    for (const qsizetype end : markdown::pieceEnds(text)) {
        if (end > text.size() / 2)
            return wholeLayoutKey(text.mid(start, end - start));
        start = end;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QPlainTextEdit edit;
    edit.setFont(markdown::StyleSheet::make(1).body);
    edit.resize(int(kWidth), 600);
    edit.show();

    const QString small = paragraph(1024);
    const double editorRef = editorKey(edit, small);
    const double previewRef = previewKey(small);
    std::printf("reference, a key in a 1 KB paragraph: editor %.3f ms, preview %.3f ms\n", editorRef, previewRef);
    std::printf("%6s | %-27s | %-27s | %-27s | %-27s | %-27s | %-27s\n", "KB", "editor one block", "editor cut every 2 KB",
                "editor as built",
                "preview one layout", "preview one 1-4 KB piece", "preview as built");
    for (const int kb : {8, 16, 32, 64, 128}) {
        const QString text = paragraph(kb * 1024);
        const double one = editorKey(edit, text);
        const double cut = editorKey(edit, cutEvery2K(text));
        const double editorBuilt = editorKey(edit, editorBlocks(text).text);
        const double whole = wholeLayoutKey(text);
        const double piece = pieceKey(text);
        const double built = previewKey(text);
        std::printf("%6d | %8.3f ms (x%8.1f)     | %8.3f ms (x%8.1f)     | %8.3f ms (x%8.1f)     | %8.3f ms (x%8.1f)     "
                    "| %8.3f ms (x%8.1f)     "
                    "| %8.3f ms (x%8.1f)\n",
                    kb, one, one / editorRef, cut, cut / editorRef, editorBuilt, editorBuilt / editorRef, whole, whole / previewRef, piece, piece / previewRef,
                    built, built / previewRef);
    }
    return 0;
}
