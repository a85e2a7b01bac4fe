// The block model of inputs built to be slow or deep: what is capped, and that the
// text survives the cap.
#include "markdown/parser.h"

#include <QTest>

using namespace markdown;

// Feeds the parser inputs that nest thousands deep or repeat a marker thousands of times, and
// checks the shape of the block tree that comes back. Each data row holds an input with the limits
// and counts expected of it. The test parses the input, walks the top-level blocks recursively
// into one Shape, then compares that Shape with the row. The text gathered on the way shows
// whether what lost its markup is still there.
class TestModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pathologicalShape_data();
    void pathologicalShape();
};

namespace {

struct Shape
{
    int blockDepth = 0;
    // Counted from 1 for a span directly in a block, while blockDepth counts from 0 for a
    // top-level block.
    int spanDepth = 0;
    int spans = 0;
    // Links are counted in spans too, so a row with 300 links and 600 other spans expects 900
    // spans.
    int links = 0;
    bool simplified = false;
    QString text;
};

void walkInlines(Shape &s, const std::vector<Inline> &inlines, int depth)
{
    for (const Inline &in : inlines) {
        switch (in.kind) {
        case Inline::Kind::Text:
        case Inline::Kind::Code:
            s.text += in.text;
            break;
        case Inline::Kind::LineBreak:
            s.text += u'\n';
            break;
        default:
            ++s.spans;
            s.links += in.kind == Inline::Kind::Link ? 1 : 0;
            s.spanDepth = std::max(s.spanDepth, depth + 1);
            walkInlines(s, in.children, depth + 1);
            break;
        }
    }
}

void walkBlock(Shape &s, const Block &b, int depth)
{
    s.blockDepth = std::max(s.blockDepth, depth);
    // One simplified block anywhere in the tree sets the flag for the whole document.
    s.simplified = s.simplified || b.simplified;
    s.text += b.text;
    walkInlines(s, b.inlines, 0);
    for (const auto &row : b.rows)
        for (const auto &cell : row)
            walkInlines(s, cell, 0);
    for (const Block &c : b.children)
        walkBlock(s, c, depth + 1);
}

} // namespace

void TestModel::pathologicalShape_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("maxBlockDepth");
    // An upper bound, as maxBlockDepth is; here too -1 means not checked.
    QTest::addColumn<int>("maxSpanDepth");
    QTest::addColumn<int>("spans");       // -1: not checked
    QTest::addColumn<int>("links");       // -1: not checked
    QTest::addColumn<bool>("simplified");
    QTest::addColumn<QString>("survivor"); // text that must be there ...
    QTest::addColumn<int>("survivors");    // ... this many times

    QTest::newRow("10,000 nested quotes")
        << QString(10000, u'>') + u" deep" << 1 << 25 << 0 << 0 << 0 << false << QStringLiteral("deep") << 1;
    // Item i is indented by 2i blanks, which puts it inside the item before it. The input comes to
    // about 100 million characters, and all 10,000 x must be found although blocks may go only 25
    // deep.
    QTest::newRow("10,000 nested list items") << [] {
        QString t;
        for (int i = 0; i < 10000; ++i)
            t += QString(i * 2, u' ') + u"- x\n";
        return t;
    }() << 1 << 25 << 0 << 0 << 0 << false << QStringLiteral("x") << 10000;
    QTest::newRow("10,000 nested emphasis")
        << QString(10000, u'*') + u'x' + QString(10000, u'*') << 1 << 0 << 24 << -1 << 0 << false << QStringLiteral("x") << 1;
    // Only the last ] is followed by (u), so the outermost pair alone becomes a link and the pairs
    // inside it stay text.
    QTest::newRow("10,000 nested brackets")
        << QString(10000, u'[') + u'x' + QString(10000, u']') + u"(u)" << 1 << 0 << 1 << 1 << 1 << false
        << QStringLiteral("x") << 1;
    // Strike spans beyond the budget stay "~~" text.
    QTest::newRow("~~a repeated 100,000 times")
        << QStringLiteral("~~a").repeated(100000) << 1 << 0 << 1 << 2000 << 0 << true << QStringLiteral("a") << 100000;
    // At the budget's edge: a delimiter after the last pair it allows makes the block
    // simplified, even one that could not pair; unpaired runs stay text where they are.
    QTest::newRow("exactly the budget of strike pairs")
        << QStringLiteral("~~a~~ ").repeated(2000) << 1 << 0 << 1 << 2000 << 0 << false << QStringLiteral("~~") << 0;
    QTest::newRow("a lone delimiter after the budget of strike pairs")
        << QStringLiteral("~~a~~ ").repeated(2000) + u"~~b" << 1 << 0 << 1 << 2000 << 0 << true
        << QStringLiteral("~~") << 1;
    // The 2,001st pair keeps its markers, so ~~a~~ is found once in the text.
    QTest::newRow("one strike pair over the budget")
        << QStringLiteral("~~a~~ ").repeated(2001) << 1 << 0 << 1 << 2000 << 0 << true << QStringLiteral("~~a~~") << 1;
    // A run of entities is shown as written, and strikes pair around entities.
    QTest::newRow("&amp; repeated 200,000 times")
        << QStringLiteral("&amp;").repeated(200000) << 1 << 0 << 0 << 0 << 0 << false << QStringLiteral("&amp;")
        << 200000;
    // Each repetition has two strike pairs, so 10 of them give 20 spans.
    QTest::newRow("strikes around entities")
        << QStringLiteral("~~&amp;&lt;~~ &#126;~~x~~&copy; ").repeated(10) << 1 << 0 << 1 << 20 << 0 << false
        << QStringLiteral("&amp;&lt;") << 10;
    // How deep the spans nest and what text remains are left open here; the count must stop at
    // 2,000.
    QTest::newRow("**_ repeated 50,000 times")
        << QStringLiteral("**_").repeated(50000) << 1 << 0 << -1 << 2000 << 0 << true << QString() << 0;
    // Bare links beyond the budget of a paragraph stay text.
    QTest::newRow("200,000 bare www links in a paragraph")
        << QStringLiteral("www.a.org ").repeated(200000) << 1 << 0 << 1 << 1000 << 1000 << true
        << QStringLiteral("www.a.org") << 200000;
    // Each paragraph holds 1,500 addresses and may turn 1,000 into links, which gives 2 x 1,000 =
    // 2,000 links, while all 3,000 addresses stay in the text.
    QTest::newRow("bare link budget is per paragraph")
        << QString(QStringLiteral("http://a.b ").repeated(1500) + u"\n\n").repeated(2) << 2 << 0 << 1 << 2000 << 2000 << true
        << QStringLiteral("http://a.b") << 3000;
    QTest::newRow("www run without blanks")
        << QStringLiteral("www.a_").repeated(200000) << 1 << 0 << -1 << -1 << -1 << true << QStringLiteral("www.a_")
        << 200000;
    QTest::newRow("a paragraph under the budgets is not simplified")
        << QStringLiteral("~~a~~ *b* www.c.org ").repeated(300) << 1 << 0 << 1 << 900 << 300 << false
        << QStringLiteral("www.c.org") << 300;
    QTest::newRow("5 MB single line") << QString(5 * 1024 * 1024, u'a') << 1 << 0 << 0 << 0 << 0 << false
                                      << QString(5 * 1024 * 1024, u'a') << 1;
}

void TestModel::pathologicalShape()
{
    QFETCH(QString, input);
    QFETCH(int, blocks);
    QFETCH(int, maxBlockDepth);
    QFETCH(int, maxSpanDepth);
    QFETCH(int, spans);
    QFETCH(int, links);
    QFETCH(bool, simplified);
    QFETCH(QString, survivor);
    QFETCH(int, survivors);

    const Document doc = parseDocument(input);
    // Only top-level blocks are counted, so 10,000 nested quotes are 1.
    QCOMPARE(int(doc.blocks.size()), blocks);
    Shape s;
    for (const Block &b : doc.blocks)
        walkBlock(s, b, 0);
    QVERIFY2(s.blockDepth <= maxBlockDepth, qPrintable(QString::number(s.blockDepth)));
    if (maxSpanDepth >= 0)
        QVERIFY2(s.spanDepth <= maxSpanDepth, qPrintable(QString::number(s.spanDepth)));
    if (spans >= 0)
        QCOMPARE(s.spans, spans);
    if (links >= 0)
        QCOMPARE(s.links, links);
    // Compared both ways: a block simplified without need fails the row too.
    QCOMPARE(s.simplified, simplified);
    // A survivors count of 0 asks that the text is absent, as for ~~ when every pair became a
    // span.
    if (!survivor.isEmpty())
        QCOMPARE(int(s.text.count(survivor)), survivors);
}

QTEST_GUILESS_MAIN(TestModel)
#include "tst_model.moc"
