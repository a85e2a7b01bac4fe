// Our dialect, case by case, through the md2html developer tool.
#include <QFile>
#include <QProcess>
#include <QTest>

// Each case from dialect.txt becomes one data row, which render() sends through the md2html
// program and compares byte for byte. Broken UTF-8 has its own test, since it is written as bytes
// in the code.
class TestDialect : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void render_data();
    void render();
    void invalidUtf8();
};

static QByteArray md2html(const QByteArray &markdown)
{
    QProcess tool;
    tool.start(QStringLiteral(MD2HTML_PATH), {});
    tool.write(markdown);
    // The tool reads its input to the end before it parses; without this it would wait until the
    // timeout below.
    tool.closeWriteChannel();
    // A timeout or a non-zero exit becomes text that matches no expected HTML, so the comparison
    // fails and shows it.
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return "tool failed";
    return tool.readAllStandardOutput();
}

// Reads the cases of dialect.txt: a title line, then the Markdown and the HTML inside
// an "example" fence, separated by a line holding only ".".
void TestDialect::render_data()
{
    QTest::addColumn<QByteArray>("markdown");
    QTest::addColumn<QByteArray>("html");

    QFile file(qEnvironmentVariable("QUILVAR_TEST_DATA") + QStringLiteral("/markdown/dialect.txt"));
    QVERIFY2(file.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(file.fileName()));
    // A fence of 32 backticks, so that examples can hold ordinary code fences.
    const QByteArray fence(32, '`');
    // Tabs and carriage returns are written as visible signs, since text mode would turn a real CR
    // LF into a plain line feed.
    const auto decode = [](QByteArray line) { return line.replace("→", "\t").replace("␍", "\r"); };

    QByteArray title;
    QList<QByteArray> markdown;
    QByteArray html;
    enum { Outside, InMarkdown, InHtml } where = Outside;
    int cases = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (where == Outside) {
            if (line == fence + " example") {
                QVERIFY2(!title.isEmpty(), "an example without a title");
                where = InMarkdown;
                markdown.clear();
                html.clear();
            } else if (!line.isEmpty() && !line.startsWith('#')) {
                // Lines starting with # are comments here. Of several title lines, the last before
                // the example counts.
                title = line;
            }
        } else if (where == InMarkdown) {
            if (line == ".")
                where = InHtml;
            else
                markdown.append(decode(line));
        } else if (line == fence) {
            // The Markdown is joined without a final newline, while every line of HTML ends in
            // one, as the expected output must.
            QTest::newRow(title.constData()) << markdown.join('\n') << html;
            // Cleared so that the next example cannot pass under this title.
            title.clear();
            where = Outside;
            ++cases;
        } else {
            html += decode(line) + '\n';
        }
    }
    QVERIFY2(where == Outside, "the last example is not closed");
    // A data file without examples must not pass as a success.
    QVERIFY(cases > 0);
}

void TestDialect::render()
{
    QFETCH(QByteArray, markdown);
    QFETCH(QByteArray, html);
    QCOMPARE(md2html(markdown), html);
}

void TestDialect::invalidUtf8()
{
    // Two bytes that never occur in UTF-8, and at the very end a lead byte with nothing after it.
    const QByteArray out = md2html(QByteArray("a \xff\xfe b\n\n\xc3"));
    QVERIFY(out.startsWith("<p>a "));
    // The UTF-8 form of U+FFFD, which Qt puts in place of bytes it cannot decode.
    QVERIFY(out.contains("\xef\xbf\xbd"));
}

QTEST_GUILESS_MAIN(TestDialect)
#include "tst_dialect.moc"
