// The Markdown model alone: a whole parse in one md4c run against the chunked parse
// and an incremental update after one keystroke, at several sizes and inside one big
// list and one big table; a keystroke in a text with link reference definitions against
// the same text without them; a keystroke in inputs that are slow to parse against one
// in the mixed text; and the parse of inputs whose spans or bare links md4c handles
// slowly. Prints medians; ratios are against a reference measured in the same run.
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

// The median time of a keystroke typed at `at`, one letter after another; the most
// blocks one of them changed in *changed. With `models`, the key also builds the models
// of the blocks it changed, as the preview does before it lays them out.
double keyMs(const QString &text, qsizetype at, std::size_t *changed = nullptr, int keys = 41, bool models = false)
{
    IncrementalParser parser;
    parser.reset(text);
    QString typed = text;
    std::vector<double> times;
    std::size_t most = 0;
    for (int i = 0; i < keys; ++i) {
        typed.insert(at + i, QChar(u'a' + i % 26));
        times.push_back(timeMs([&] {
            const IncrementalParser::Update u = parser.update(typed, TextEdit{at + i, {}, 1});
            most = std::max(most, u.inserted);
            for (std::size_t b = u.first; models && b < u.first + u.inserted; ++b)
                (void)buildBlock(parser.parsed(), b);
        }));
    }
    if (changed)
        *changed = most;
    return median(times);
}

// The mixed text where every fifth link refers to one of `definitions` link reference
// definitions (one per title), which are spread through the text when `defined`.
QString withReferences(qsizetype bytes, int definitions, bool defined)
{
    QString text = mixed(bytes);
    const QString link = QStringLiteral("[link](https://example.com/");
    int n = 0;
    for (qsizetype at = text.indexOf(link); at >= 0; at = text.indexOf(link, at + 1), ++n) {
        if (n % 5 != 0)
            continue;
        const qsizetype end = text.indexOf(u')', at);
        text.replace(at, end + 1 - at, u"[link][Site " + QString::number(n / 5 % definitions) + u']');
    }
    if (!defined)
        return text;
    const QString section = QStringLiteral("\n## Section ");
    const qsizetype step = text.size() / definitions;
    for (int k = definitions - 1; k >= 0; --k) {
        const qsizetype at = text.indexOf(section, k * step);
        const QString site = QString::number(k);
        text.insert(at + 1, u"[site " + site + u"]: https://example.com/site/" + site + u" \"Site " + site + u"\"\n\n");
    }
    return text;
}

// Where a keystroke goes: after the words of a paragraph in the middle of the text.
qsizetype middleOfParagraph(const QString &text)
{
    return text.indexOf(QStringLiteral(" with "), text.size() / 2) + 5;
}

void references()
{
    const QString plain = withReferences(1024 * 1024, 50, false);
    const QString defined = withReferences(1024 * 1024, 50, true);
    std::size_t changed = 0;
    const double without = keyMs(plain, middleOfParagraph(plain));
    const double with = keyMs(defined, middleOfParagraph(defined), &changed);
    std::printf("1 MB, 50 definitions    keystroke %7.3f ms  without them %7.3f ms  ratio %5.2f  blocks changed <= %zu\n",
                with, without, with / without, changed);
    // Typing into a definition's destination changes what links far away show.
    const qsizetype destination = defined.indexOf(QStringLiteral("/site/25 ")) + 8;
    const double redefine = keyMs(defined, destination, &changed);
    std::printf("  in a definition       keystroke %7.3f ms  ratio %6.2f  blocks changed <= %zu\n", redefine,
                redefine / without, changed);
}

// Keystrokes in inputs that parse slowly per key, against one in the mixed text.
void slowKeys(const char *name, const QString &text, qsizetype at, double reference)
{
    std::size_t changed = 0;
    const double key = keyMs(text, at, &changed, 11, true);
    std::vector<double> whole;
    for (int i = 0; i < 3; ++i)
        whole.push_back(timeMs([&] { (void)parseBlocks(text); }));
    std::printf("%-34s keystroke %8.3f ms  ratio %7.1f  blocks changed <= %zu  whole parse %7.2f ms\n", name, key,
                key / reference, changed, median(whole));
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

    std::printf("== link reference definitions: one keystroke (median)\n");
    references();

    std::printf("== one keystroke (parse and the changed blocks' models) in the middle of inputs slow to parse, against the mixed 1 MB text\n");
    const QString mixed1 = mixed(1024 * 1024);
    const double reference = keyMs(mixed1, middleOfParagraph(mixed1), nullptr, 41, true);
    std::printf("%-34s keystroke %8.3f ms\n", "mixed GFM 1 MB", reference);
    const auto middle = [](const QString &t) { return t.size() / 2; };
    const QString rules = QStringLiteral("***\n").repeated(200000);
    slowKeys("\"***\" rules x 200,000", rules, rules.indexOf(u'\n', middle(rules)), reference);
    const QString entities = QStringLiteral("&amp;").repeated(200000);
    slowKeys("\"&amp;\" x 200,000", entities, middle(entities) / 5 * 5, reference);
    const QString headings = QStringLiteral("# h\n").repeated(100000);
    slowKeys("headings x 100,000", headings, headings.indexOf(u'\n', middle(headings)), reference);
    const QString tildes = QStringLiteral("~~a").repeated(100000);
    slowKeys("\"~~a\" x 100,000", tildes, middle(tildes) / 3 * 3, reference);
    QString definitions = QStringLiteral("[r0], [r1] and [r2].\n\n");
    for (int n = 0; n < 100000; ++n)
        definitions += u"[r" + QString::number(n) + u"]: /u" + QString::number(n) + u'\n';
    slowKeys("definitions x 100,000, in one", definitions, definitions.indexOf(QStringLiteral("/u50000\n")) + 7,
             reference);
    slowKeys("definitions x 100,000, in a link", definitions, 3, reference);
    const QString line = QString(1024 * 1024, u'a');
    slowKeys("1 MB line of \"a\"", line, middle(line), reference);

    std::printf("== inputs md4c or the layout handle slowly\n");
    pathological("\"~~a\" x 100,000", QStringLiteral("~~a").repeated(100000));
    pathological("\"**_\" x 50,000", QStringLiteral("**_").repeated(50000));
    pathological("\"www.a_\" x 200,000 (no blank)", QStringLiteral("www.a_").repeated(200000));
    pathological("\"http://a.b \" x 200,000", QStringLiteral("http://a.b ").repeated(200000));
    pathological("\"www.a.b/c?d \" x 200,000", QStringLiteral("www.a.b/c?d ").repeated(200000));
    return 0;
}
