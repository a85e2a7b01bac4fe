// Our dialect, case by case, through the md2html developer tool.
#include <QProcess>
#include <QTest>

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
    tool.closeWriteChannel();
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return "tool failed";
    return tool.readAllStandardOutput();
}

void TestDialect::render_data()
{
    QTest::addColumn<QByteArray>("markdown");
    QTest::addColumn<QByteArray>("html");

    // Blocks.
    QTest::newRow("empty text") << QByteArray() << QByteArray();
    // md4c 0.4.8 closes an emphasis it never opened here; found by the fuzzer.
    QTest::newRow("unbalanced span from md4c") << QByteArray("www..o*s**g**** ")
                                               << QByteArray("<p><a href=\"http://www..o*s**g\">www..o*s**g</a>***</p>\n");
    QTest::newRow("first-run draft") << QByteArray("# Markdown Editor : )") << QByteArray("<h1>Markdown Editor : )</h1>\n");
    QTest::newRow("atx levels") << QByteArray("## b\n###### f") << QByteArray("<h2>b</h2>\n<h6>f</h6>\n");
    QTest::newRow("setext") << QByteArray("A\n===\nB\n---") << QByteArray("<h1>A</h1>\n<h2>B</h2>\n");
    QTest::newRow("thematic break") << QByteArray("***\n- - -") << QByteArray("<hr />\n<hr />\n");
    QTest::newRow("fenced code loses one final line end")
        << QByteArray("```js\nx  = 1\n\n```") << QByteArray("<pre><code>x  = 1\n</code></pre>\n");
    QTest::newRow("tilde fence") << QByteArray("~~~\n<b>&amp;\n~~~") << QByteArray("<pre><code>&lt;b&gt;&amp;amp;</code></pre>\n");
    QTest::newRow("indented code") << QByteArray("    a\n      b\n") << QByteArray("<pre><code>a\n  b</code></pre>\n");
    QTest::newRow("link reference definition")
        << QByteArray("[x]: /url\n\n[x] and [y]") << QByteArray("<p><a href=\"/url\">x</a> and [y]</p>\n");

    // Soft and hard breaks, quotes.
    QTest::newRow("soft break joins with one blank") << QByteArray("a\nb") << QByteArray("<p>a b</p>\n");
    QTest::newRow("blank before soft break") << QByteArray("a \n   b") << QByteArray("<p>a b</p>\n");
    QTest::newRow("hard break by two blanks") << QByteArray("a  \nb") << QByteArray("<p>a<br />\nb</p>\n");
    QTest::newRow("hard break by backslash") << QByteArray("a\\\n  b") << QByteArray("<p>a<br />\nb</p>\n");
    QTest::newRow("quoted lines keep line ends")
        << QByteArray("> a\n> b") << QByteArray("<blockquote>\n<p>a<br />\nb</p>\n</blockquote>\n");
    QTest::newRow("lazy quote continuation keeps line end")
        << QByteArray("> a\nb") << QByteArray("<blockquote>\n<p>a<br />\nb</p>\n</blockquote>\n");
    QTest::newRow("list inside quote keeps line ends")
        << QByteArray("> - a\n>   b") << QByteArray("<blockquote>\n<ul>\n<li>a<br />\nb</li>\n</ul>\n</blockquote>\n");

    // Emphasis, strikethrough, code spans.
    QTest::newRow("emphasis kinds")
        << QByteArray("*a* _b_ **c** __d__ ***e***")
        << QByteArray("<p><em>a</em> <em>b</em> <strong>c</strong> <strong>d</strong> <em><strong>e</strong></em></p>\n");
    QTest::newRow("lone stars stay text") << QByteArray("a * b _ c") << QByteArray("<p>a * b _ c</p>\n");
    QTest::newRow("double tildes strike") << QByteArray("~~a b~~") << QByteArray("<p><del>a b</del></p>\n");
    QTest::newRow("single tildes stay text") << QByteArray("~a b~") << QByteArray("<p>~a b~</p>\n");
    QTest::newRow("triple tildes stay text") << QByteArray("x ~~~a~~~") << QByteArray("<p>x ~~~a~~~</p>\n");
    QTest::newRow("strike inside emphasis") << QByteArray("*~~a~~*") << QByteArray("<p><em><del>a</del></em></p>\n");
    QTest::newRow("emphasis inside strike") << QByteArray("~~*a* b~~") << QByteArray("<p><del><em>a</em> b</del></p>\n");
    QTest::newRow("single tilde around emphasis") << QByteArray("~*a*~") << QByteArray("<p>~<em>a</em>~</p>\n");
    QTest::newRow("strike around link")
        << QByteArray("~~[a](/u)~~") << QByteArray("<p><del><a href=\"/u\">a</a></del></p>\n");
    QTest::newRow("tildes in code span") << QByteArray("`~~a~~` ~~`b`~~")
                                         << QByteArray("<p><code>~~a~~</code> <del><code>b</code></del></p>\n");
    QTest::newRow("escaped tildes stay text") << QByteArray("\\~~a~~") << QByteArray("<p>~~a~~</p>\n");
    QTest::newRow("strike not across spans") << QByteArray("~~a *b~~ c*")
                                             << QByteArray("<p>~~a <em>b~~ c</em></p>\n");
    QTest::newRow("whitespace-flanked tildes") << QByteArray("a ~~ b ~~ c") << QByteArray("<p>a ~~ b ~~ c</p>\n");
    QTest::newRow("code span line end is a blank") << QByteArray("`a\nb`") << QByteArray("<p><code>a b</code></p>\n");

    // Entities and HTML are shown as typed.
    QTest::newRow("entities as typed")
        << QByteArray("&amp; &copy; &#35; &#x41;") << QByteArray("<p>&amp;amp; &amp;copy; &amp;#35; &amp;#x41;</p>\n");
    QTest::newRow("inline bold tags as typed")
        << QByteArray("a <b>bold</b> c") << QByteArray("<p>a &lt;b&gt;bold&lt;/b&gt; c</p>\n");
    QTest::newRow("top-level html block left out")
        << QByteArray("a\n\n<div>\nhidden *x*\n</div>\n\nb") << QByteArray("<p>a</p>\n<p>b</p>\n");
    QTest::newRow("html block in quote shown literally")
        << QByteArray("> <div>\n> x\n> </div>") << QByteArray("<blockquote>\n<p>&lt;div&gt;\nx\n&lt;/div&gt;</p>\n</blockquote>\n");
    QTest::newRow("html block in list item shown literally")
        << QByteArray("- <div>\n  x") << QByteArray("<ul>\n<li>\n<p>&lt;div&gt;\nx</p>\n</li>\n</ul>\n");
    QTest::newRow("html comment at top level left out") << QByteArray("<!-- c -->\n\nx") << QByteArray("<p>x</p>\n");

    // Links.
    QTest::newRow("inline link") << QByteArray("[a *b*](http://x.org \"t\")")
                                 << QByteArray("<p><a href=\"http://x.org\">a <em>b</em></a></p>\n");
    QTest::newRow("angle autolinks") << QByteArray("<https://x.org> <me@x.org>")
                                     << QByteArray("<p><a href=\"https://x.org\">https://x.org</a> <a href=\"mailto:me@x.org\">me@x.org</a></p>\n");
    QTest::newRow("bare addresses")
        << QByteArray("http://a.org https://b.org ftp://c.org www.d.org")
        << QByteArray("<p><a href=\"http://a.org\">http://a.org</a> <a href=\"https://b.org\">https://b.org</a> "
                      "<a href=\"ftp://c.org\">ftp://c.org</a> <a href=\"http://www.d.org\">www.d.org</a></p>\n");
    QTest::newRow("bare e-mail stays text") << QByteArray("me@x.org") << QByteArray("<p>me@x.org</p>\n");
    QTest::newRow("backslash escape") << QByteArray("\\*a\\*") << QByteArray("<p>*a*</p>\n");

    // Images and the size suffix.
    QTest::newRow("image") << QByteArray("![alt *x*](a.png \"t\")") << QByteArray("<p><img src=\"a.png\" alt=\"alt x\" /></p>\n");
    QTest::newRow("size suffix") << QByteArray("![](a.png#100x50)")
                                 << QByteArray("<p><img src=\"a.png\" alt=\"\" width=\"100\" height=\"50\" /></p>\n");
    QTest::newRow("size suffix with letters")
        << QByteArray("![](a.png#axb)") << QByteArray("<p><img src=\"a.png\" alt=\"\" /></p>\n");
    QTest::newRow("two hashes") << QByteArray("![](a#1x2#3)") << QByteArray("<p><img src=\"a\" alt=\"\" /></p>\n");
    QTest::newRow("image in link")
        << QByteArray("[![](i.png)](/u)") << QByteArray("<p><a href=\"/u\"><img src=\"i.png\" alt=\"\" /></a></p>\n");

    // Lists.
    QTest::newRow("bullets of every kind")
        << QByteArray("- a\n\n+ b\n\n* c")
        << QByteArray("<ul>\n<li>a</li>\n</ul>\n<ul>\n<li>b</li>\n</ul>\n<ul>\n<li>c</li>\n</ul>\n");
    QTest::newRow("ordered start 3") << QByteArray("3. a\n4. b") << QByteArray("<ol start=\"3\">\n<li>a</li>\n<li>b</li>\n</ol>\n");
    QTest::newRow("ordered paren delimiter") << QByteArray("1) a") << QByteArray("<ol>\n<li>a</li>\n</ol>\n");
    QTest::newRow("task boxes")
        << QByteArray("- [x] a\n- [X] b\n- [ ] c\n- [y] d")
        << QByteArray("<ul>\n<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> a</li>\n"
                      "<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> b</li>\n"
                      "<li><input type=\"checkbox\" disabled=\"\" /> c</li>\n<li>[y] d</li>\n</ul>\n");
    QTest::newRow("nested list")
        << QByteArray("- a\n  - b") << QByteArray("<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul>\n</li>\n</ul>\n");
    QTest::newRow("loose list") << QByteArray("- a\n\n- b")
                                << QByteArray("<ul>\n<li>\n<p>a</p>\n</li>\n<li>\n<p>b</p>\n</li>\n</ul>\n");

    // Tables.
    QTest::newRow("table alignment colons")
        << QByteArray("| a | b | c | d |\n|:--|:-:|--:|---|\n| 1 | 2 | 3 | 4 |")
        << QByteArray("<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"center\">b</th>\n"
                      "<th align=\"right\">c</th>\n<th>d</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
                      "<td align=\"left\">1</td>\n<td align=\"center\">2</td>\n<td align=\"right\">3</td>\n"
                      "<td>4</td>\n</tr>\n</tbody>\n</table>\n");
    QTest::newRow("table with inlines and a short row")
        << QByteArray("a | b\n---|---\n*x* |") << QByteArray("<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n"
                                                           "<tbody>\n<tr>\n<td><em>x</em></td>\n<td></td>\n</tr>\n</tbody>\n</table>\n");

    // Not in the dialect.
    // Without footnotes, "[^1]: n" is an ordinary link reference definition.
    QTest::newRow("no footnotes") << QByteArray("a[^1]\n\n[^1]: n") << QByteArray("<p>a<a href=\"n\">^1</a></p>\n");
    QTest::newRow("no heading anchors") << QByteArray("# A {#id}") << QByteArray("<h1>A {#id}</h1>\n");
    QTest::newRow("no emoji codes") << QByteArray(":smile:") << QByteArray("<p>:smile:</p>\n");
    QTest::newRow("CR and CRLF line ends") << QByteArray("a\r\nb\rc") << QByteArray("<p>a b c</p>\n");
}

void TestDialect::render()
{
    QFETCH(QByteArray, markdown);
    QFETCH(QByteArray, html);
    QCOMPARE(md2html(markdown), html);
}

void TestDialect::invalidUtf8()
{
    const QByteArray out = md2html(QByteArray("a \xff\xfe b\n\n\xc3"));
    QVERIFY(out.startsWith("<p>a "));
    QVERIFY(out.contains("\xef\xbf\xbd"));
}

QTEST_GUILESS_MAIN(TestDialect)
#include "tst_dialect.moc"
