// The incremental parse against one md4c run over the same text, after every one of
// many random edits to real documents.
#include "markdown/html_writer.h"
#include "markdown/incremental_parser.h"
#include "markdown/parser.h"

#include <md4c.h>

#include <QDir>
#include <QFile>
#include <QHashFunctions>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <thread>

using namespace markdown;

class TestIncremental : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void randomEdits_data();
    void randomEdits();
    void edits_data();
    void edits();
    void adoptedParseGoesOn_data();
    void adoptedParseGoesOn();
    void linkTableFollowsReplacements();
};

namespace {

enum EditKind { AnyEdits, SmallEdits, ItemEdits, RunEdits };

// Pieces that open or close what runs over several blocks, and ordinary typing.
const char *const kSnippets[] = {
    "a", "Word ", " ", "\n", "\n\n", "\r\n", "\r", "\t", "    ", "```\n", "```", "~~~\n", "- ", "* ", "+ ",
    "1. ", "2) ", "> ", "<!--", "-->", "<div>\n", "</div>\n", "<script>\n", "</script>", "<?php", "?>",
    "[x]: /url\n", "[x]", "]:", "===\n", "---\n", "| a | b |\n|---|---|\n", "*", "_", "`", "# ", "~~",
    "www.example.org ", "http://a.b/c ", "&amp;", "\\", "- [ ] ", "\n    code\n", "<", ">", "***\n", "# h\n",
    "| a | b |\n| --- |\n",
};

// What is typed inside long lists and tables: items, rows, cells and what can end them.
const char *const kItemSnippets[] = {
    "a", "Word ", " ", "  ", "\n", "\n\n", "\t", "    ", "```\n", "- ", "* ", "1. ", "2) ", "> ", "`", "*", "_",
    "|", "\\|", " | ", "`a|b`", "\n- ", "\n  - ", "\n3. ", "\n| x | y |", "\n\n- ", "\n   ```\n", "- [ ] ",
    "<div>\n", "---\n", "===\n",
};

QString snippet(QRandomGenerator &rng)
{
    return QString::fromUtf8(kSnippets[rng.bounded(int(std::size(kSnippets)))]);
}

// A position, often at the start of a line where block markers matter.
qsizetype position(QRandomGenerator &rng, const QString &text)
{
    qsizetype pos = text.isEmpty() ? 0 : rng.bounded(int(text.size() + 1));
    if (rng.bounded(2) == 0) {
        const qsizetype line = text.lastIndexOf(u'\n', pos - 1);
        pos = line < 0 ? 0 : line + 1;
    }
    return pos;
}

struct Edit
{
    qsizetype pos = 0;
    qsizetype removed = 0;
    QString added;
};

// Small edits only, so that long lists and tables stay long while they are typed in.
Edit localEdit(QRandomGenerator &rng, const QString &text)
{
    Edit e;
    e.pos = position(rng, text);
    const qsizetype room = text.size() - e.pos;
    const auto itemSnippet = [&] {
        return QString::fromUtf8(kItemSnippets[rng.bounded(int(std::size(kItemSnippets)))]);
    };
    switch (rng.bounded(12)) {
    case 0:
        e.added = itemSnippet();
        break;
    case 1:
        e.removed = std::min<qsizetype>(room, rng.bounded(1, 8));
        break;
    case 2:
        e.removed = std::min<qsizetype>(room, rng.bounded(1, 4));
        e.added = itemSnippet();
        break;
    case 3:
        e.added = QString(QChar(u"ab #->`~*_\n|<!\\ 1.)"[rng.bounded(20)]));
        break;
    default:   // typing inside a line
        if (rng.bounded(2) == 0) {
            const qsizetype end = text.indexOf(u'\n', e.pos);
            e.pos = end < 0 ? text.size() : end;
        }
        e.added = QString(QChar(u"abc |`\\"[rng.bounded(7)]));
        break;
    }
    return e;
}

// An edit aimed at one item or row of a long list or table: typing in its text or
// deleting from it, an item or row added after it or taken away, and seldom what may
// end or nest items.
Edit itemEdit(QRandomGenerator &rng, const QString &text)
{
    Edit e;
    const qsizetype at = text.isEmpty() ? 0 : rng.bounded(int(text.size()));
    const qsizetype lineStart = text.lastIndexOf(u'\n', at - 1) + 1;
    qsizetype lineEnd = text.indexOf(u'\n', lineStart);
    lineEnd = lineEnd < 0 ? text.size() : lineEnd;
    const QStringView line = QStringView(text).mid(lineStart, lineEnd - lineStart);
    qsizetype marker = 0;   // the item's marker, or a row's first pipe
    while (marker < line.size() && line.at(marker) == u' ')
        ++marker;
    while (marker < line.size() && (line.at(marker).isDigit() || QStringView(u"-*+.)|").contains(line.at(marker))))
        ++marker;
    marker = std::min(line.size(), marker + 1);
    const qsizetype inText = lineStart + marker + rng.bounded(int(line.size() - marker + 1));
    e.pos = inText;
    switch (rng.bounded(24)) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
        e.added = QString(QChar(u"abcxyz 19"[rng.bounded(9)]));
        break;
    case 4:
        e.added = QStringLiteral("word ");
        break;
    case 5:
    case 6:
        e.removed = inText < lineEnd ? 1 : 0;
        e.added = e.removed ? QString() : QStringLiteral("q");
        break;
    case 7:   // another item or row after this one
        e.pos = lineEnd;
        e.added = u'\n' + line.left(marker).toString() + (line.startsWith(u'|') ? QStringLiteral("n | n |") : QStringLiteral("new"));
        break;
    case 8:   // this item or row taken away
        e.pos = lineStart;
        e.removed = std::min(text.size(), lineEnd + 1) - lineStart;
        break;
    case 9:
    case 20:
    case 21:
        e.added = QStringLiteral("*em* `c|d` \\| ");
        break;
    case 22:   // seldom: what may end, nest or loosen items
    default:
        e.added = QString::fromUtf8(kItemSnippets[rng.bounded(int(std::size(kItemSnippets)))]);
        break;
    }
    return e;
}

// What is typed into runs of entities and double tildes: what makes or breaks an entity
// or a tilde run, and what flanks a tilde run or closes the paragraph.
const char *const kRunSnippets[] = {
    "&amp;", "&", ";", "amp", "&#126;", "&#x7E;", "&bogus;", "~", "~~", "~~~", "a", " ", "*", ".", "\\",
    "\n", "\n\n", "`", "~~a", "&amp;&lt;",
};

// An edit inside a run: a piece typed or deleted next to an entity or a tilde.
Edit runEdit(QRandomGenerator &rng, const QString &text)
{
    Edit e;
    qsizetype at = text.isEmpty() ? 0 : rng.bounded(int(text.size()));
    const qsizetype mark = text.indexOf(rng.bounded(2) ? u'&' : u'~', at);
    at = mark >= 0 ? mark : at;
    e.pos = std::clamp<qsizetype>(at + rng.bounded(-1, 3), 0, text.size());
    if (rng.bounded(3) == 0)
        e.removed = std::min<qsizetype>(text.size() - e.pos, rng.bounded(1, 6));
    if (e.removed == 0 || rng.bounded(2))
        e.added = QString::fromUtf8(kRunSnippets[rng.bounded(int(std::size(kRunSnippets)))]);
    return e;
}

// What is typed at link labels and definitions: brackets, colons, case and blanks that
// make labels match or not, line ends that move a title or split a definition, and
// what puts a definition into a list item or a block quote or out of it.
const char *const kReferenceSnippets[] = {
    "[", "]", ":", "]:", "[x]: /u\n", "[Foo]: /f\n", "[foo]", "[FOO][]", "][", "\n", "\n\n", " ", "  ", "\t",
    "x", "X", "ß", "SS", "ẞ", "> ", "- ", "1. ", "    ", "\"t\"", "'", "(", ")", "<", ">", "\\", "!", "|", "`",
    "\n===", "\n---", "[a|b]", "www.x.org", "&amp;",
};

// An edit at a definition or a label: inside it, at its brackets or colon, at the start
// of its line or at its line end.
Edit referenceEdit(QRandomGenerator &rng, const QString &text)
{
    Edit e;
    // A label typed to its end: blanks before its "]" go again. Labels that end in
    // blanks are parsed whole while a definition matches them.
    static const QRegularExpression blanksBeforeBracket(QStringLiteral("[ \\t\\n]+\\]"));
    const QRegularExpressionMatch blanks = blanksBeforeBracket.match(text, text.isEmpty() ? 0 : rng.bounded(int(text.size())));
    if (blanks.hasMatch() && rng.bounded(3) == 0) {
        e.pos = blanks.capturedStart();
        e.removed = blanks.capturedLength() - 1;
        return e;
    }
    qsizetype at = text.isEmpty() ? 0 : rng.bounded(int(text.size()));
    const qsizetype colon = text.indexOf(QLatin1String("]:"), at);
    const qsizetype bracket = text.indexOf(rng.bounded(2) ? u'[' : u']', at);
    at = rng.bounded(2) && colon >= 0 ? colon : (bracket >= 0 ? bracket : at);
    switch (rng.bounded(4)) {
    case 0:
        at = text.lastIndexOf(u'\n', at - 1) + 1;
        break;
    case 1: {
        const qsizetype end = text.indexOf(u'\n', at);
        at = end < 0 ? text.size() : end;
        break;
    }
    default:
        at = std::min<qsizetype>(text.size(), at + rng.bounded(-3, 4));
        break;
    }
    e.pos = std::max<qsizetype>(0, at);
    const qsizetype room = text.size() - e.pos;
    if (rng.bounded(3) == 0)
        e.removed = std::min<qsizetype>(room, rng.bounded(1, 4));
    if (e.removed == 0 || rng.bounded(2))
        e.added = QString::fromUtf8(kReferenceSnippets[rng.bounded(int(std::size(kReferenceSnippets)))]);
    return e;
}

Edit randomEdit(QRandomGenerator &rng, const QString &text)
{
    Edit e;
    if (text.contains(QLatin1String("]:")) && rng.bounded(3) == 0)
        return referenceEdit(rng, text);
    e.pos = position(rng, text);
    const qsizetype room = text.size() - e.pos;
    switch (rng.bounded(6)) {
    case 0:
    case 1:   // typing and markers
        e.added = snippet(rng);
        break;
    case 2:   // deleting a little or a lot
        e.removed = std::min<qsizetype>(room, rng.bounded(2) ? rng.bounded(1, 8) : rng.bounded(1, 600));
        break;
    case 3: { // pasting a piece of the text elsewhere
        const qsizetype from = text.isEmpty() ? 0 : rng.bounded(int(text.size()));
        e.added = text.mid(from, rng.bounded(1, 3000));
        break;
    }
    case 4:   // replacing a selection
        e.removed = std::min<qsizetype>(room, rng.bounded(1, 40));
        e.added = snippet(rng) + snippet(rng);
        break;
    default:  // a character at a time
        e.added = QString(QChar(u"ab #->`~*_\n|[]:<!"[rng.bounded(17)]));
        break;
    }
    if (text.size() > 60000)   // keep the run time bounded
        e.removed = std::min<qsizetype>(room, 20000);
    return e;
}

QString hashes(const ParsedText &p)
{
    QStringList out;
    for (const SourceBlock &b : p.blocks)
        out << QString::number(b.hash, 16);
    return out.join(u' ');
}

QString html(const ParsedText &p)
{
    Document doc;
    for (std::size_t i = 0; i < p.blocks.size(); ++i)
        doc.blocks.push_back(buildBlock(p, i));
    return toHtml(doc);
}

// The update must name the blocks that changed: all others keep their hash.
void checkSplice(const std::vector<std::uint64_t> &before, const ParsedText &after, const IncrementalParser::Update &u)
{
    QVERIFY(u.first + u.removed <= before.size());
    QCOMPARE(before.size() - u.removed + u.inserted, after.blocks.size());
    for (std::size_t i = 0; i < u.first; ++i)
        QCOMPARE(after.blocks[i].hash, before[i]);
    for (std::size_t i = u.first + u.removed; i < before.size(); ++i)
        QCOMPARE(after.blocks[i - u.removed + u.inserted].hash, before[i]);
}

// Long lists and tables, kept item by item: items of every kind, nested lists, loose
// stretches, code in items, cells with escaped pipes and pipes in code.
QString longList(bool ordered)
{
    QString text = QStringLiteral("# Long list\n\n");
    for (int n = 0; n < 400; ++n) {
        const QString marker = ordered ? QString::number(n + 1) + u'.' : QStringLiteral("-");
        const QString pad = QString(marker.size() + 1, u' ');
        text += marker + u' ';
        switch (n % 13) {
        case 3: text += QStringLiteral("[ ] a task with `code`\n"); break;
        case 5: text += QStringLiteral("parent\n") + pad + QStringLiteral("- child one\n") + pad + QStringLiteral("- child two\n"); break;
        case 7: text += QStringLiteral("lazy line\ncontinued here\n"); break;
        case 9: text += (ordered ? QStringLiteral("code follows\n") : QStringLiteral("code follows\n\n")) + pad + QStringLiteral("```\n") + pad + QStringLiteral("- not an item\n") + pad + QStringLiteral("```\n"); break;
        case 11: text += QStringLiteral("*emphasis* and **strong** \\| text\n"); break;
        default: text += QStringLiteral("item ") + QString::number(n) + u'\n';
        }
        if (n == 200)
            text += QStringLiteral("\n> A quote after the first half.\n\n");
    }
    return text + QStringLiteral("\nThe end.\n");
}

// Link reference definitions everywhere they can be, and labels that match them or
// not: case and Unicode folding, collapsed blanks, duplicates (the first wins), titles
// on the next line, definitions in list items and block quotes, over lines, in a
// paragraph that goes on, and brackets that only look like them.
QString referenceDocument()
{
    QString text = QStringLiteral("# References\n\n");
    for (int n = 0; n < 48; ++n) {
        const QString k = QString::number(n);
        const QString next = QString::number((n + 5) % 48);
        switch (n % 12) {
        case 0: text += u"[Label " + k + u"]: /l" + k + u" \"Title\"\n[Other " + k + u"]:\n  /o" + k
                        + u"\n  'title on the next line'\n\nUses [label  " + next + u"], [other " + k + u"][] and [text][LABEL "
                        + k + u"].\n\n"; break;
        case 1: text += u"[label " + k + u"]: /second\n[label " + QString::number(n - 1) + u"]: /dup\nA paragraph after "
                        "definitions, with [Label " + k + u"] and ![image][other " + QString::number(n - 1) + u"].\n\n"; break;
        case 2: text += u"- item [Straße " + k + u"]\n- [STRASSE " + k + u"]: /strasse\n  more [ẞ " + next + u"] text\n\n"; break;
        case 3: text += u"> [quoted " + k + u"]: /q" + k + u"\n> [Quoted " + k + u"] and [quoted\n> " + next + u"] inside\n\n"; break;
        case 4: text += u"> [multi\n> line " + k + u"]: /ml\n\n[Multi Line " + k + u"] and [multi  line " + next + u"]\n\n"; break;
        case 5: text += u"| a | b |\n|---|---|\n| [a|b " + k + u"] | [Label " + next + u"] |\n\n[a|b " + k + u"]: /pipe\n\n"; break;
        case 6: text += u"## Heading [Label " + k + u"] and ![img][Other " + next + u"]\n\nWith [undefined] and [x  y][].\n\n"; break;
        case 7: text += u"[x y]: </x y> (title)\n\nParagraph " + k + u" [see][label " + next + u"].\n\n"; break;
        case 8: text += u"```\n[code " + k + u"]: /not-a-definition\n```\n\n[code " + k + u"]\n\n"; break;
        case 9: text += u"Paragraph line\n[notdef " + k + u"]: /no\n\n[notdef " + k + u"] and [Label " + next + u"]\n\n"; break;
        case 10: text += u"[www.example.org]: http://example.org/" + k + u"\n\n[www.example.org] and www.example.org\n\n"; break;
        default: text += u"- [ ] task [Label " + next + u"]\n\n    [indented " + k + u"]: /code\n\n[indented " + k + u"]\n\n"; break;
        }
    }
    return text;
}

// Runs of one-line link reference definitions, which the parse cuts between lines, and
// what may follow them: a paragraph, a table's rows, a setext underline, a title on the
// next line, a label over lines; links to them above and below.
QString definitionRuns()
{
    QString text = QStringLiteral("Links to [d0], [D 17], [d 33][] and [text][d40].\n\n");
    for (int run = 0; run < 6; ++run) {
        for (int n = 0; n < 40; ++n) {
            const QString k = QString::number(run * 40 + n);
            switch ((run * 40 + n) % 29) {
            case 7: text += u"[d " + k + u"]: /u" + k + u" \"title " + k + u"\"\n"; break;
            case 11: text += u"[d" + k + u"]: /u" + k + u" (paren)\n"; break;
            case 13: text += u"[d" + k + u"]: /dup\n"; break;
            case 19: text += u"[d" + k + u"]:\n/next-line\n"; break;
            case 23: text += u"[d" + k + u"]: /u 'open\n"; break;
            default: text += u"[d" + k + u"]: /u" + k + u'\n';
            }
        }
        switch (run) {
        case 0: text += QStringLiteral("| a |\n|---|\n| b |\n\n"); break;
        case 1: text += QStringLiteral("Setext\n===\n\n"); break;
        case 2: text += QStringLiteral("---\n\n"); break;
        case 3: text += QStringLiteral("A paragraph [d 3] after them.\n\n"); break;
        default: text += QStringLiteral("\n"); break;
        }
    }
    return text + QStringLiteral("Links to [d5], [d 45] and [d100].\n");
}

// Headings and thematic breaks without blank lines between them, which stand alone,
// among lines that do not.
QString standingAlone()
{
    QString text;
    for (int n = 0; n < 600; ++n) {
        switch (n % 10) {
        case 3: text += QStringLiteral("text line %1\n").arg(n); break;
        case 5: text += QStringLiteral("- item\n"); break;
        case 7: text += n % 20 == 7 ? QStringLiteral("***\n") : QStringLiteral("_ _ _\n"); break;
        case 9: text += QStringLiteral("> quote\n"); break;
        default: text += QStringLiteral("%1 heading %2\n").arg(QString(n % 3 + 1, u'#')).arg(n); break;
        }
    }
    return text;
}

// Runs of entities and of "~~a": long ones in a paragraph, one over the per-block span
// budget, entities between tildes, and both in list items, table cells and a quote.
QString entityAndTildeRuns()
{
    QString text = QStringLiteral("# Runs\n\n") + QStringLiteral("&amp;").repeated(2000) + QStringLiteral("\n\n");
    text += QStringLiteral("~~a").repeated(4500) + QStringLiteral("\n\n");
    text += QStringLiteral("a ~~&amp;~~ b &#126;~~c~~&#x7E; ~~&lt;&gt;~~d&copy;~~ e~~ ~~\n\n");
    for (int n = 0; n < 40; ++n)
        text += QStringLiteral("- item &amp;&lt;&amp; ~~a~~a~~ %1 &bogus;&amp;\n").arg(n);
    text += QStringLiteral("\n| a | b |\n|---|---|\n");
    for (int n = 0; n < 30; ++n)
        text += QStringLiteral("| &amp;&amp;~~x~~ | ~~&amp;~~ %1 |\n").arg(n);
    text += QStringLiteral("\n> ") + QStringLiteral("&amp;~~a").repeated(300) + QStringLiteral("\n");
    return text;
}

QString longTable()
{
    QString text = QStringLiteral("Intro.\n\n| one | two | three |\n|:----|:---:|----:|\n");
    for (int n = 0; n < 400; ++n) {
        switch (n % 7) {
        case 2: text += QStringLiteral("| escaped \\| pipe | `a|b` | x |\n"); break;
        case 4: text += QStringLiteral("| only one cell\n"); break;
        case 5: text += QStringLiteral("| | empty | |\n"); break;
        default: text += QStringLiteral("| r%1 | *c* | %1 |\n").arg(n);
        }
    }
    return text + QStringLiteral("\n- after\n");
}

} // namespace

void TestIncremental::randomEdits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("edits");
    QTest::addColumn<int>("kind");
    const QDir dir(qEnvironmentVariable("QUILVAR_TEST_DATA") + QStringLiteral("/markdown"));
    for (const QString &name : dir.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable(name)) << QString::fromUtf8(f.readAll()) << 1000 << int(AnyEdits);
    }
    QTest::newRow("link references") << referenceDocument() << 2000 << int(AnyEdits);
    QTest::newRow("runs of definitions") << definitionRuns() << 1000 << int(AnyEdits);
    QTest::newRow("lines that stand alone") << standingAlone() << 1000 << int(AnyEdits);
    QTest::newRow("entity and tilde runs, edits in runs") << entityAndTildeRuns() << 2000 << int(RunEdits);
    QTest::newRow("entity and tilde runs, any edits") << entityAndTildeRuns() << 1000 << int(AnyEdits);
    for (const EditKind kind : {AnyEdits, SmallEdits, ItemEdits}) {
        const char *const name = kind == AnyEdits ? "any edits" : (kind == SmallEdits ? "small edits" : "edits in items");
        QTest::addRow("long bullet list, %s", name) << longList(false) << 2000 << int(kind);
        QTest::addRow("long ordered list, %s", name) << longList(true) << 2000 << int(kind);
        QTest::addRow("long table, %s", name) << longTable() << 2000 << int(kind);
    }
}

void TestIncremental::randomEdits()
{
    QFETCH(QString, text);
    QFETCH(int, edits);
    QFETCH(int, kind);
    const QString original = text;
    const auto nextEdit = [kind](QRandomGenerator &r, const QString &t) {
        switch (kind) {
        case ItemEdits: return itemEdit(r, t);
        case SmallEdits: return localEdit(r, t);
        case RunEdits: return runEdit(r, t);
        default: return randomEdit(r, t);
        }
    };

    QRandomGenerator rng(20261215);
    IncrementalParser parser;
    parser.reset(text);
    // The chunks give what one md4c run over the document gives.
    QCOMPARE(html(parser.parsed()), html(parseInOneRun(text)));
    QCOMPARE(hashes(parser.parsed()), hashes(parseInOneRun(text)));
    QCOMPARE(hashes(parseBlocks(text)), hashes(parseInOneRun(text)));
    int partial = 0;
    int byItems = 0;
    int followed = 0;
    for (int n = 0; n < edits; ++n) {
        Edit e = nextEdit(rng, text);
        // Edits aimed at items go back to the long list or table now and then, before
        // they have taken it apart.
        if (kind == ItemEdits && n % 100 == 99)
            e = {0, text.size(), original};
        const QString before = text;
        text.replace(e.pos, e.removed, e.added);
        TextEdit change{e.pos, before.mid(e.pos, e.removed), e.added.size()};
        // As the editor sends them: several edits between two updates, merged.
        for (int more = n % 4 == 3 ? 2 : 0; more > 0; --more) {
            const Edit next = nextEdit(rng, text);
            const QString removed = text.mid(next.pos, next.removed);
            text.replace(next.pos, next.removed, next.added);
            mergeEdits(change, TextEdit{next.pos, removed, next.added.size()}, text);
        }
        QCOMPARE(before.mid(change.position, change.removed.size()), change.removed);
        QCOMPARE(QString(before).replace(change.position, change.removed.size(),
                                         text.mid(change.position, change.added)),
                 text);
        std::vector<std::uint64_t> old;
        for (const SourceBlock &b : parser.parsed().blocks)
            old.push_back(b.hash);

        const IncrementalParser::Update u = parser.update(text, n % 5 == 0 ? diffTexts(before, text) : change);
        partial += u.whole ? 0 : 1;
        byItems += u.items ? 1 : 0;
        followed += u.followed ? 1 : 0;
        const ParsedText whole = parseInOneRun(text);
        if (hashes(parser.parsed()) != hashes(whole)) {
            qWarning("edit %d at %lld: -%lld +\"%s\" on:\n%s", n, static_cast<long long>(e.pos),
                     static_cast<long long>(e.removed), qPrintable(e.added), qPrintable(before.mid(std::max<qsizetype>(0, e.pos - 300), 600)));
            const QString a = html(parser.parsed());
            const QString b = html(whole);
            qsizetype d = 0;
            while (d < a.size() && d < b.size() && a[d] == b[d])
                ++d;
            QCOMPARE(a.mid(std::max<qsizetype>(0, d - 200), 400), b.mid(std::max<qsizetype>(0, d - 200), 400));
            QCOMPARE(hashes(parser.parsed()), hashes(whole));
        }
        checkSplice(old, parser.parsed(), u);
        if (QTest::currentTestFailed())
            return;
        if (n % 100 == 0)
            QCOMPARE(html(parser.parsed()), html(whole));
    }
    // Most edits must have been handled without a whole parse, link reference
    // definitions or not.
    QVERIFY2(partial > edits / 2, qPrintable(QString::number(partial)));
    qInfo("%d of %d edits parsed item by item, %d changed definitions followed label by label", byItems, edits,
          followed);
    // Edits aimed at items reach the items' own parse often: a line that may end, nest or
    // loosen items stops it in the whole list until the text goes back.
    if (kind == ItemEdits)
        QVERIFY2(byItems > edits / 3, qPrintable(QString::number(byItems)));
}

namespace {

// How an edit must be parsed at least.
enum Parse { Any, Chunks, Items };   // Chunks: not whole; Items: item by item

// A text where an edit of `shift` bytes in its first paragraph moves the last line of
// a list item's paragraph, before two blank lines, in a later chunk onto an offset
// whose lowest byte md4c 0.4.8 reads as a list item, so that the list ends early (or
// no longer does).
QString listOnMisreadOffset(int shift)
{
    const QString list = QStringLiteral("- a\n  D\n\n\n  code\n");
    QString before = QStringLiteral("Second.\n\n");
    while ((8 + before.toUtf8().size() + list.indexOf(u'D') + shift) % 256 != MD_BLOCK_LI)
        before.insert(0, u'x');
    return QStringLiteral("First.\n\n") + before + list + QStringLiteral("\nAfter.\n");
}

} // namespace

void TestIncremental::edits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("removed");
    QTest::addColumn<QString>("added");
    QTest::addColumn<int>("parse");
    const QString para = QStringLiteral("Some text that fills a paragraph of moderate length for the chunks.\n\n");
    const QString doc = para.repeated(200);
    QTest::newRow("fence opened above many chunks") << doc << int(para.size() * 10) << 0 << QStringLiteral("```\n") << int(Any);
    QTest::newRow("comment opened above many chunks") << doc << int(para.size() * 10) << 0 << QStringLiteral("<!--\n") << int(Any);
    QTest::newRow("list item marker at a chunk start") << QStringLiteral("- a\n\n") + doc << 5 << 0 << QStringLiteral("- ") << int(Any);
    QTest::newRow("blank line removed between chunks") << doc << int(para.size() * 20 - 1) << 1 << QString() << int(Any);
    QTest::newRow("setext underline under a chunk start") << doc << int(para.size() * 20) + 20 << 0 << QStringLiteral("\n===") << int(Any);
    QTest::newRow("CRLF text") << QString(doc).replace(u'\n', QStringLiteral("\r\n")) << 700 << 3 << QStringLiteral("\r\n\r\n```") << int(Any);
    QTest::newRow("everything removed") << doc << 0 << int(doc.size()) << QString() << int(Any);
    QTest::newRow("into an empty text") << QString() << 0 << 0 << doc << int(Any);
    // md4c 0.4.8 leaves an emphasis of the first paragraph open and closes it in the next.
    QTest::newRow("span left open by md4c") << QStringLiteral("***b** www.x.co*e*\n\nwww.x.co*e*, **st\n") << 0 << 0 << QStringLiteral("a") << int(Any);
    QTest::newRow("list moved onto an offset md4c misreads") << listOnMisreadOffset(1) << 0 << 0 << QStringLiteral("x") << int(Chunks);
    QTest::newRow("list moved off an offset md4c misreads") << listOnMisreadOffset(-1) << 0 << 1 << QString() << int(Chunks);

    // Link reference definitions: a definition and the links it makes far away.
    const QString links = doc + QStringLiteral("Links to [some], [SOME][] and ![x][sOmE].\n\n") + doc;
    const QString defined = QStringLiteral("[Some]: /u 'title'\n\n") + links;
    QTest::newRow("link definition added") << links << 0 << 0 << QStringLiteral("[Some]: /u\n\n") << int(Chunks);
    QTest::newRow("link definition removed") << defined << 0 << 20 << QString() << int(Chunks);
    QTest::newRow("link definition's destination edited") << defined << 9 << 1 << QStringLiteral("v") << int(Chunks);
    QTest::newRow("link definition's label edited") << defined << 1 << 4 << QStringLiteral("other") << int(Chunks);
    QTest::newRow("word typed beside link definitions") << defined << int(defined.size() / 3) << 0 << QStringLiteral("word") << int(Chunks);
    QTest::newRow("paragraph line turned into a definition") << QStringLiteral("Intro\n[Some]: /u\n\n") + links << 5 << 0 << QStringLiteral("\n") << int(Chunks);
    QTest::newRow("definition turned into a paragraph line") << QStringLiteral("Intro\n\n[Some]: /u\n\n") + links << 5 << 1 << QString() << int(Chunks);
    QTest::newRow("title moved onto the next line") << defined << 10 << 1 << QStringLiteral("\n") << int(Chunks);
    QTest::newRow("duplicate definition above the first") << defined << 0 << 0 << QStringLiteral("[sOME]: /first\n\n") << int(Chunks);
    QTest::newRow("definition label folded: ẞ and SS") << QStringLiteral("[Straße]: /s\n\n") + doc + QStringLiteral("[STRASSE] [straẞe]\n") << 12 << 0 << QStringLiteral("x") << int(Chunks);
    QTest::newRow("definition in a list item") << QStringLiteral("- item\n- [Some]: /u\n\n") + links << 17 << 0 << QStringLiteral("v") << int(Chunks);
    QTest::newRow("definition in a block quote over two lines") << QStringLiteral("> [Some\n> thing]: /u\n\n") + doc + QStringLiteral("[some thing]\n") << 0 << 0 << QStringLiteral("x") << int(Chunks);
    // md4c finds "[a ]" among three definitions only when its hash and that of "a" meet.
    const QString three = QStringLiteral("[a]: /x\n[d0]: /d0\n[d1]: /d1\n\n") + doc + QStringLiteral("Links.\n");
    QTest::newRow("label ending in a blank") << three << int(three.size() - 2) << 0 << QStringLiteral(" [a ] [a][] [x][a ]") << int(Any);

    // Runs of definitions are cut between lines: what follows a cut decides whether
    // md4c reads the line after it as it would read a paragraph's first line.
    QString run = QStringLiteral("Links [d3] and [d150].\n\n");
    for (int i = 0; i < 300; ++i)
        run += QStringLiteral("[d%1]: /u%1\n").arg(i);
    run += QStringLiteral("\nEnd [d299].\n");
    const auto lineOf = [&run](int n) { return int(run.indexOf(QStringLiteral("[d%1]: ").arg(n))); };
    QTest::newRow("definition's destination edited in a run") << run << lineOf(150) + 9 << 1 << QStringLiteral("x") << int(Chunks);
    QTest::newRow("definition in a run turned into text") << run << lineOf(150) + 4 << 1 << QString() << int(Chunks);
    QTest::newRow("definition in a run turned into a delimiter row") << run << lineOf(151) << lineOf(152) - lineOf(151) - 1 << QStringLiteral("|---|") << int(Any);
    QTest::newRow("each definition line a delimiter row") << run << lineOf(100) << lineOf(101) - lineOf(100) - 1 << QStringLiteral("---") << int(Any);
    QTest::newRow("setext underline in a run") << run << lineOf(200) << 0 << QStringLiteral("===\n") << int(Any);
    QTest::newRow("title on the line after a definition in a run") << run << lineOf(120) << 0 << QStringLiteral("'title'\n") << int(Any);
    QTest::newRow("definition added in a run") << run << lineOf(60) << 0 << QStringLiteral("[d150]: /first\n") << int(Chunks);
    QTest::newRow("blank line in a run") << run << lineOf(80) << 0 << QStringLiteral("\n") << int(Chunks);

    // Lines that stand alone, without blank lines between them.
    QString headings;
    QString rules;
    for (int i = 0; i < 300; ++i) {
        headings += QStringLiteral("# heading %1\n").arg(i);
        rules += i % 2 ? QStringLiteral("***\n") : QStringLiteral("___\n");
    }
    const auto middle = [](const QString &t) { return int(t.indexOf(u'\n', t.size() / 2)); };
    QTest::newRow("word in a heading among headings") << headings << middle(headings) << 0 << QStringLiteral(" word") << int(Chunks);
    QTest::newRow("heading turned into text among headings") << headings << middle(headings) + 1 << 1 << QString() << int(Chunks);
    QTest::newRow("heading turned into text after its mark") << headings << middle(headings) + 2 << 1 << QString() << int(Chunks);
    QTest::newRow("rule turned into text after its marks") << rules << middle(rules) + 3 << 0 << QStringLiteral("x") << int(Chunks);
    // The definition's paragraph would take a line that no longer stands alone.
    const QString definitionAbove = QStringLiteral("[a]: \n/u\n***\ntext\n\n") + doc;
    QTest::newRow("rule under a definition turned into a list mark") << definitionAbove << int(definitionAbove.indexOf(u'*') + 1) << 2 << QString() << int(Chunks);
    QTest::newRow("rule turned into text among rules") << rules << middle(rules) << 0 << QStringLiteral("x") << int(Chunks);
    QTest::newRow("paragraph line above headings") << QStringLiteral("text\n") + headings << 4 << 0 << QStringLiteral("\nmore") << int(Chunks);

    // Tables whose header and delimiter rows have other numbers of cells.
    const QString uneven = doc + QStringLiteral("| a | b |\n| --- |\n| c |\n\n") + doc;
    const int delimiter = int(uneven.indexOf(QStringLiteral("| --- |")) + 6);
    QTest::newRow("delimiter row made as long as the header") << uneven << delimiter << 0 << QStringLiteral(" --- |") << int(Chunks);
    QTest::newRow("header row made longer than the delimiter") << uneven << delimiter - 9 << 0 << QStringLiteral(" x |") << int(Chunks);
    // An uneven header row is a definition once it is no table, whose link would keep
    // its pipe if the rows were counted as md4c splits them.
    const QString definingHeader = QStringLiteral("[la|b]: |\n|---|\n\n") + doc + QStringLiteral("[la|b]\n");
    QTest::newRow("definition in an uneven header row") << definingHeader << int(doc.size()) << 0 << QStringLiteral("word ") << int(Chunks);

    QString list = QStringLiteral("# List\n\n");
    QString table = QStringLiteral("| a | b |\n|---|:-:|\n");
    for (int i = 0; i < 100; ++i) {
        list += QStringLiteral("- item %1\n").arg(i);
        table += QStringLiteral("| %1 | `x|y` \\| z |\n").arg(i);
    }
    const QString after = QStringLiteral("\nAfter.\n");
    QTest::newRow("word in a list item") << list + after << middle(list) << 0 << QStringLiteral(" word") << int(Items);
    QTest::newRow("item added to a list") << list << middle(list) << 0 << QStringLiteral("\n- new") << int(Items);
    QTest::newRow("item appended to a list") << list << int(list.size()) << 0 << QStringLiteral("- new\n") << int(Items);
    QTest::newRow("last item of a list") << list + after << int(list.size() - 1) << 0 << QStringLiteral(" word") << int(Items);
    QTest::newRow("item indented under the one above") << list << middle(list) + 1 << 0 << QStringLiteral("  ") << int(Items);
    QTest::newRow("blank line between items") << list << middle(list) << 0 << QStringLiteral("\n") << int(Any);
    QTest::newRow("fence opened in a list") << list << middle(list) + 1 << 0 << QStringLiteral("```\n") << int(Any);
    QTest::newRow("cell in a table") << table + after << middle(table) - 2 << 0 << QStringLiteral(" \\| w `|`") << int(Items);
    const int firstRow = int(table.indexOf(QStringLiteral("| 0 |")));
    QTest::newRow("cell in a table's first row") << table + after << firstRow + 3 << 0 << QStringLiteral("word") << int(Items);
    QTest::newRow("first row of a table made a blank line") << table + after << firstRow << int(table.indexOf(u'\n', firstRow) - firstRow) << QString() << int(Any);
    QTest::newRow("row inserted above a table's first row") << table + after << firstRow << 0 << QStringLiteral("| new |\n") << int(Items);
    QTest::newRow("row appended to a table") << table << int(table.size()) << 0 << QStringLiteral("| new |\n") << int(Items);
    QTest::newRow("table ended by a blank line") << table << middle(table) << 0 << QStringLiteral("\n") << int(Any);
    // md4c reads a task box against the container the item before left open.
    QString quotes;
    for (int i = 0; i < 40; ++i) {
        quotes += i == 20 ? QStringLiteral("- > quoted\n")
                          : (i == 21 ? QStringLiteral("- [ ] task\n  - nested 21\n") : QStringLiteral("- item %1\n").arg(i));
    }
    QTest::newRow("task after an item ending in a quote") << quotes << int(quotes.indexOf(QStringLiteral("nested 21")) + 3) << 0 << QStringLiteral("x") << int(Any);
    QTest::newRow("link in a list item") << QStringLiteral("[Some]: /u\n\n") + list << middle(list) + 12 << 0 << QStringLiteral(" [some]") << int(Items);
}

// Edits that change what follows far beyond them, against one md4c run over the text.
void TestIncremental::edits()
{
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(int, removed);
    QFETCH(QString, added);
    QFETCH(int, parse);
    IncrementalParser parser;
    parser.reset(text);
    QCOMPARE(hashes(parser.parsed()), hashes(parseInOneRun(text)));
    QString edited = text;
    edited.replace(position, removed, added);
    std::vector<std::uint64_t> before;
    for (const SourceBlock &b : parser.parsed().blocks)
        before.push_back(b.hash);
    const IncrementalParser::Update u = parser.update(edited, TextEdit{position, text.mid(position, removed), added.size()});
    if (parse == Items)
        QVERIFY(u.items);
    if (parse != Any)
        QVERIFY(!u.whole);
    QCOMPARE(html(parser.parsed()), html(parseInOneRun(edited)));
    QCOMPARE(hashes(parser.parsed()), hashes(parseInOneRun(edited)));
    checkSplice(before, parser.parsed(), u);
    // And back.
    parser.update(text, TextEdit{position, added, removed});
    QCOMPARE(hashes(parser.parsed()), hashes(parseInOneRun(text)));
}

void TestIncremental::adoptedParseGoesOn_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("text");
    const QString para = QStringLiteral("Some *text* that fills a paragraph, with `code`.\n\n");
    const QString doc = para.repeated(300) + longList(false) + para.repeated(50);
    QTest::newRow("into an empty parser") << QString() << doc;
    QTest::newRow("over another text") << para.repeated(40) + longTable() << doc;
    QTest::newRow("a text with a link definition") << doc << QStringLiteral("[x]: /u\n\n[x]\n\n") + doc;
}

// A parse made on another thread and taken over gives what the parser's own would, and
// later edits go on from it as from the parser's own.
void TestIncremental::adoptedParseGoesOn()
{
    QFETCH(QString, shown);
    QFETCH(QString, text);
    IncrementalParser own;
    IncrementalParser taker;
    own.reset(shown);
    taker.reset(shown);
    std::vector<std::uint64_t> before;
    for (const SourceBlock &b : taker.parsed().blocks)
        before.push_back(b.hash);

    IncrementalParser ahead;
    std::thread([&ahead, &text] { ahead.reset(text); }).join();
    const IncrementalParser::Update expected = own.reset(text);
    const IncrementalParser::Update u = taker.adopt(std::move(ahead));
    QVERIFY(u.whole);
    QCOMPARE(u.first, expected.first);
    QCOMPARE(u.removed, expected.removed);
    QCOMPARE(u.inserted, expected.inserted);
    checkSplice(before, taker.parsed(), u);
    QCOMPARE(hashes(taker.parsed()), hashes(own.parsed()));

    QRandomGenerator rng(7);
    QString edited = text;
    for (int i = 0; i < 200; ++i) {
        const Edit e = randomEdit(rng, edited);
        const QString removed = edited.mid(e.pos, e.removed);
        edited.replace(e.pos, e.removed, e.added);
        taker.update(edited, TextEdit{e.pos, removed, e.added.size()});
        if (i % 20 == 0)
            QCOMPARE(hashes(taker.parsed()), hashes(parseBlocks(edited)));
    }
    QCOMPARE(html(taker.parsed()), html(parseInOneRun(edited)));
}

// The table keeps what labels matched across replaced definitions. Each round has
// its own hash seed: how Qt lays out the remembered matches decides which walk over
// them goes wrong, so one layout proves little.
void TestIncremental::linkTableFollowsReplacements()
{
    QRandomGenerator rng(20261218);
    const auto someDefinitions = [&rng](int count) {
        LinkDefinitions out;
        for (int k = 0; k < count; ++k)
            out.push_back({QStringLiteral("d%1").arg(rng.bounded(100)), "/u" + std::to_string(rng.bounded(1000))});
        return out;
    };
    std::vector<QString> labels;
    for (int k = 0; k < 100; ++k)
        labels.push_back(QStringLiteral("D%1").arg(k));
    for (int round = 0; round < 2000; ++round) {
        QHashSeed::resetRandomGlobalSeed();
        LinkTable table;
        table.assign(someDefinitions(rng.bounded(1, 150)));
        for (int step = 0; step < 20; ++step) {
            QVERIFY(table.matches(labels));
            const auto size = table.definitions().size();
            const auto at = std::size_t(rng.bounded(int(size) + 1));
            const auto count = std::size_t(rng.bounded(int(size - at) + 1));
            const LinkDefinitions removed(table.definitions().begin() + std::ptrdiff_t(at),
                                          table.definitions().begin() + std::ptrdiff_t(at + count));
            const LinkDefinitions added = someDefinitions(rng.bounded(4));
            table.replace(at, count, added);
            // What the changed definitions' own labels match is the caller's to tell.
            const std::optional<std::vector<int>> truth = matchLabels(table.definitions(), labels);
            QVERIFY(truth);
            for (std::size_t n = 0; n < labels.size(); ++n) {
                const auto isLabel = [&](const LinkDefinition &d) { return d.label.compare(labels[n], Qt::CaseInsensitive) == 0; };
                if (std::any_of(removed.begin(), removed.end(), isLabel) || std::any_of(added.begin(), added.end(), isLabel))
                    table.remember(labels[n], (*truth)[n]);
            }
            QCOMPARE(table.matches(labels), truth);
        }
    }
}

QTEST_GUILESS_MAIN(TestIncremental)
#include "tst_incremental.moc"
