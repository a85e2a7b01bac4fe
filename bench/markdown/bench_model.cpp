// The Markdown model alone: a whole parse in one md4c run against the chunked parse
// and an incremental update after one keystroke, at several sizes and inside one big
// list and one big table; and the parse of inputs whose spans or bare links md4c
// handles slowly. Prints medians; ratios are against the one-run parse in the same run.
#include "markdown/incremental_parser.h"
#include "markdown/parser.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace markdown;

namespace {

QString mixed(qsizetype bytes)
{
    QString text;
    for (int n = 0; text.size() < bytes; ++n) {
        const QString num = QString::number(n);
        text += u"## Section " + num + u"\n\nParagraph " + num
                + u" with *emphasis*, **strong**, a [link](https://example.com/" + num
                + u") and `code` in a sentence long enough to wrap.\nA second line of it.\n\n"
                + u"- item " + num + u"\n- item two\n  - nested\n- [x] done\n\n"
                + u"| a | b |\n|---|:-:|\n| " + num + u" | ~~old~~ |\n\n"
                + u"```cpp\nint f() { return " + num + u"; }\n```\n\n> quoted " + num + u"\n\n";
    }
    return text;
}

QString bigList(qsizetype bytes)
{
    QString text;
    for (int n = 0; text.size() < bytes; ++n)
        text += u"- item " + QString::number(n) + u" with some *text* in it\n";
    return text;
}

QString bigTable(qsizetype bytes)
{
    QString text = QStringLiteral("| a | b | c |\n|---|---|---|\n");
    for (int n = 0; text.size() < bytes; ++n)
        text += u"| " + QString::number(n) + u" | some *text* | more |\n";
    return text;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double timeMs(const std::function<void()> &f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

void keystrokes(const char *name, const QString &text)
{
    std::vector<double> oneRun;
    std::vector<double> chunked;
    for (int i = 0; i < 3; ++i) {
        oneRun.push_back(timeMs([&] { (void)parseInOneRun(text); }));
        chunked.push_back(timeMs([&] { (void)parseBlocks(text); }));
    }
    IncrementalParser parser;
    parser.reset(text);
    QString typed = text;
    const qsizetype at = text.size() / 2;
    std::vector<double> keys;
    std::size_t changed = 0;
    for (int i = 0; i < 40; ++i) {
        typed.insert(at + i, QChar(u'a' + i % 26));
        keys.push_back(timeMs([&] {
            const IncrementalParser::Update u = parser.update(typed, TextEdit{at + i, {}, 1});
            changed = std::max(changed, u.inserted);
        }));
    }
    const double one = median(oneRun);
    std::printf("%-22s %9.2f MB  one run %8.2f ms  chunked %8.2f ms  keystroke %7.3f ms  (%6.0fx)  blocks changed <= %zu\n",
                name, double(text.toUtf8().size()) / (1024 * 1024), one, median(chunked), median(keys),
                one / median(keys), changed);
}

void pathological(const char *name, const QString &text)
{
    std::vector<double> runs;
    std::size_t blocks = 0;
    for (int i = 0; i < 3; ++i) {
        runs.push_back(timeMs([&] {
            const ParsedText p = parseBlocks(text);
            for (std::size_t b = 0; b < p.blocks.size(); ++b)
                (void)buildBlock(p, b);
            blocks = p.blocks.size();
        }));
    }
    std::printf("%-34s parse + model %8.2f ms  (budget 100 ms)  blocks %zu\n", name, median(runs), blocks);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("== full parse against one keystroke (median)\n");
    keystrokes("mixed GFM 10 KB", mixed(10 * 1024));
    keystrokes("mixed GFM 1 MB", mixed(1024 * 1024));
    keystrokes("mixed GFM 5 MB", mixed(5 * 1024 * 1024));
    keystrokes("mixed GFM 20 MB", mixed(20 * 1024 * 1024));
    keystrokes("one list, 1 MB", bigList(1024 * 1024));
    keystrokes("one table, 1 MB", bigTable(1024 * 1024));

    std::printf("== inputs md4c or the layout handle slowly\n");
    pathological("\"~~a\" x 100,000", QStringLiteral("~~a").repeated(100000));
    pathological("\"**_\" x 50,000", QStringLiteral("**_").repeated(50000));
    pathological("\"www.a_\" x 200,000 (no blank)", QStringLiteral("www.a_").repeated(200000));
    pathological("\"http://a.b \" x 200,000", QStringLiteral("http://a.b ").repeated(200000));
    pathological("\"www.a.b/c?d \" x 200,000", QStringLiteral("www.a.b/c?d ").repeated(200000));
    return 0;
}
