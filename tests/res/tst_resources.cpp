// The long legal texts are shown verbatim and joined with fixed separators,
// so their line structure is part of the interface; these checks guard it.
#include <QDate>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSvgRenderer>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Travels through the test table as a plain int, so longTexts() casts it back to Kind before
// choosing the check.
enum Kind { Intro, Agreement, Privacy };

// What each language fixes about the three texts.
struct Language
{
    // Serves both as the key language() compares and as the middle part of the resource file name.
    QString code;
    // Looked for as a case-sensitive substring: in the agreement's closing line, and in the
    // opening sentence and signature of the policy.
    QString maker;
    QString agreementTitle;
    QString introHeading;
    QStringList agreementHeadings;
    // Entries must repeat strings of agreementHeadings exactly. One that differs matches no
    // heading, and that section's numbering then goes unchecked.
    QStringList numberedSections;
    QString privacyTitle;
    QStringList privacyHeadings;
    // Includes everything before the date, even the blank after the English colon, because
    // policyDates() parses whatever follows the prefix. The Chinese prefix ends in a full-width
    // colon with no blank.
    QString updatedPrefix;
    QString effectivePrefix;
    QString dateFormat;
};

// Any code other than "en" gets the Chinese entry. Both entries are built once and last until the
// program ends, so callers may keep the reference.
const Language &language(const QString &code)
{
    static const Language en{
        u"en"_s,
        u"developer"_s,
        u"Quilvar User Agreement"_s,
        u"Introduction"_s,
        {u"I. Personal Information"_s, u"II. Information Security"_s,
         u"III. Principle of Restricted Use"_s, u"IV. Disclosure of personal information"_s,
         u"V. Software Distribution"_s, u"VI. Compliance with laws and regulatory policies"_s,
         u"VII. Exemption from Liability"_s, u"VIII. Entry into force and change of agreement"_s,
         u"IX. Changes, interruptions and termination of services"_s,
         u"X. Jurisdiction and Application of Law"_s, u"XI. How to Contact Us"_s},
        {u"VII. Exemption from Liability"_s,
         u"IX. Changes, interruptions and termination of services"_s},
        u"Quilvar Privacy Policy"_s,
        {u"1. Scope of Application"_s, u"2. Use of Information"_s, u"3. Information Disclosure"_s,
         u"4. Information Storage and Exchange"_s, u"5. Information Security"_s,
         u"6. Changes to this Privacy Policy"_s, u"7. Use of SDK"_s, u"8. Other"_s,
         u"9. Contact"_s},
        u"Updated: "_s,
        u"Effective: "_s,
        u"MMMM d, yyyy"_s,
    };
    static const Language zh{
        u"zh"_s,
        u"开发者"_s,
        u"Quilvar用户协议"_s,
        u"引言"_s,
        {u"一、个人信息"_s, u"二、信息安全"_s, u"三、限制使用原则"_s, u"四、个人信息的披露"_s,
         u"五、软件的分发"_s, u"六、遵守法律法规及监管政策"_s, u"七、免责声明"_s,
         u"八、协议的生效与变更"_s, u"九、服务的变更、中断与终止"_s, u"十、管辖与法律适用"_s,
         u"十一、如何联系我们"_s},
        {u"七、免责声明"_s, u"九、服务的变更、中断与终止"_s},
        u"Quilvar隐私政策"_s,
        {u"1. 适用范围"_s, u"2. 信息的使用"_s, u"3. 信息披露"_s, u"4. 信息存储与交换"_s,
         u"5. 信息安全"_s, u"6. 本隐私政策的变更"_s, u"7. SDK的使用"_s, u"8. 其他"_s,
         u"9. 联系方式"_s},
        u"更新时间："_s,
        u"生效时间："_s,
        u"yyyy年M月d日"_s,
    };
    return code == en.code ? en : zh;
}

// For "user_pop_content" and "en" this gives ":/i18n/user_pop_content.en.txt".
QString resourcePath(const QString &name, const QString &lang)
{
    return u":/i18n/"_s + name + u'.' + lang + u".txt"_s;
}

// Empty when the resource is missing or not valid UTF-8; the caller fails on that.
QString readText(const QString &path)
{
    QFile file(path);
    // Opened without QIODevice::Text, so carriage returns are not translated away and the check in
    // longTexts() can still find them.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    auto decode = QStringDecoder(QStringDecoder::Utf8);
    // The decoder works only when its result is turned into a QString. With auto here, hasError()
    // would be asked before any byte was decoded.
    QString text = decode(file.readAll());
    return decode.hasError() ? QString() : text;
}

// Walks the lines of a text; reading past the end yields a marker that no
// expected line can equal, so a short text fails with a readable message.
class Lines
{
public:
    // split() keeps empty parts, so a final line break shows up as one more empty line: "a\n"
    // becomes "a" and "". The checks of how a text ends rely on this.
    explicit Lines(const QString &text) : m_lines(text.split(u'\n')) {}
    // At the end the position stays where it is, so repeated calls keep returning the marker.
    QString next() { return atEnd() ? endMarker() : m_lines.at(m_pos++); }
    // peek(0) is the line next() would return, and peek(1) the one after it. Neither moves the
    // position.
    QString peek(qsizetype ahead = 0) const
    {
        return m_pos + ahead < m_lines.size() ? m_lines.at(m_pos + ahead) : endMarker();
    }
    bool atEnd() const { return m_pos >= m_lines.size(); }
    qsizetype lineNumber() const { return m_pos + 1; }
    static QString endMarker() { return u"<end of text>"_s; }

private:
    QStringList m_lines;
    qsizetype m_pos = 0;
};

// Failure message for the line just read.
QByteArray where(const Lines &lines, const QString &seen, const char *problem)
{
    // next() has already moved on, hence the minus one. The text and the problem go into a single
    // arg() call, so a "%3" inside a resource line is not mistaken for a placeholder.
    return u"line %1 \"%2\" %3"_s.arg(lines.lineNumber() - 1).arg(seen, QLatin1String(problem)).toUtf8();
}

// These checks are macros because a failing QVERIFY2 returns from the function it stands in. In a
// helper function it would leave only the helper, and the caller would go on with the next line.
// The line is read into a variable first, since every next() moves the position and the message
// needs the same line.
#define EXPECT_EMPTY(lines)                                                                        \
    do {                                                                                           \
        const QString seen_ = (lines).next();                                                      \
        QVERIFY2(seen_.isEmpty(), where((lines), seen_, "should be empty").constData());        \
    } while (false)

// Leaves the line in out so that the caller can check its content further. The empty test comes
// first because front() must not be called on an empty string.
#define EXPECT_TEXT(lines, out)                                                                    \
    do {                                                                                           \
        (out) = (lines).next();                                                                    \
        QVERIFY2(!(out).isEmpty() && (out) != Lines::endMarker() && !(out).front().isSpace(),      \
                 where((lines), (out), "should be a line of text").constData());                  \
    } while (false)

#define EXPECT_END(lines)                                                                          \
    do {                                                                                           \
        const QString seen_ = (lines).next();                                                      \
        QVERIFY2(seen_ == Lines::endMarker(), where((lines), seen_, "should not be there").constData()); \
    } while (false)

void checkIntro(const QString &text)
{
    // The panel joins the texts with two empty lines between them, so this
    // text must open with its own line break and end without one.
    Lines lines(text);
    QString line;
    EXPECT_EMPTY(lines);
    EXPECT_TEXT(lines, line);
    QVERIFY2(line.contains(u"Quilvar"_s), "the thanks line should name the program");
    EXPECT_EMPTY(lines);
    EXPECT_TEXT(lines, line);
    // The shortest accepted shape is "\nA\n\nB". A line break after B would add an empty fifth
    // line and fail here.
    EXPECT_END(lines);
}

void checkAgreement(const QString &text, const Language &lang)
{
    QVERIFY2(!text.endsWith(u'\n'), "the agreement must not end with a line break");
    Lines lines(text);
    QString line;
    QCOMPARE(lines.next(), lang.agreementTitle);
    EXPECT_EMPTY(lines);
    QCOMPARE(lines.next(), lang.introHeading);
    EXPECT_EMPTY(lines);
    // The three introductory paragraphs stand on consecutive lines, with no empty line between
    // them.
    for (int i = 0; i < 3; ++i)
        EXPECT_TEXT(lines, line);
    for (const QString &heading : lang.agreementHeadings) {
        EXPECT_EMPTY(lines);
        QCOMPARE(lines.next(), heading);
        EXPECT_EMPTY(lines);
        const bool numbered = lang.numberedSections.contains(heading);
        int item = 0;
        // A section needs at least one line and runs up to the next empty line, which is left for
        // the check that follows. The atEnd() test is needed because the end marker is not empty
        // and would otherwise be read as another line.
        do {
            EXPECT_TEXT(lines, line);
            if (numbered) {
                // The first item must start with "1. ", the second with "2. " and so on. "1. Text"
                // passes, while "1.  Text" fails because a blank follows the label. The size test
                // keeps at() within the line.
                const QString label = QString::number(++item) + u". "_s;
                QVERIFY2(line.startsWith(label) && line.size() > label.size()
                             && !line.at(label.size()).isSpace(),
                         where(lines, line, "should be the next numbered item").constData());
            }
        } while (!lines.peek().isEmpty() && !lines.atEnd());
        if (numbered)
            QVERIFY2(item >= 2, qPrintable(heading + u" should list numbered items"_s));
    }
    EXPECT_EMPTY(lines);
    EXPECT_TEXT(lines, line);
    QVERIFY2(line.contains(lang.maker), "the closing line should speak of the developer");
    EXPECT_END(lines);
}

// Returns the two dates of the policy's closing block, invalid when absent.
std::pair<QDate, QDate> policyDates(const QString &text, const Language &lang)
{
    // Both start out invalid and stay so if no line has the prefix or the rest does not match the
    // format. If a prefix occurs twice, the later line wins.
    QDate updated, effective;
    for (const QString &line : text.split(u'\n')) {
        if (line.startsWith(lang.updatedPrefix))
            updated = QDate::fromString(line.mid(lang.updatedPrefix.size()), lang.dateFormat);
        else if (line.startsWith(lang.effectivePrefix))
            effective = QDate::fromString(line.mid(lang.effectivePrefix.size()), lang.dateFormat);
    }
    return {updated, effective};
}

void checkPrivacy(const QString &text, const Language &lang)
{
    QVERIFY2(text.endsWith(u'\n') && !text.endsWith(u"\n\n"_s),
             "the policy must end with exactly one line break");
    Lines lines(text);
    QString line;
    QCOMPARE(lines.next(), lang.privacyTitle);
    EXPECT_EMPTY(lines);
    EXPECT_TEXT(lines, line);
    QVERIFY2(line.contains(lang.maker), "the opening sentence should name the developer");
    EXPECT_EMPTY(lines);
    EXPECT_TEXT(lines, line);

    // After four blanks comes either "* " and a visible character, or a character that is neither
    // a blank nor a star. So "    * item" and "    text" pass, while "    *item" and a line
    // indented by five blanks fail.
    static const QRegularExpression bodyLine(u"^    (\\* \\S|[^\\s*])"_s);
    for (const QString &heading : lang.privacyHeadings) {
        EXPECT_EMPTY(lines);
        QCOMPARE(lines.next(), heading);
        // The loop looks two lines ahead and takes an empty line only if an indented one follows.
        // The empty line before the next heading, or before the signature, therefore stays unread
        // for the check that expects it.
        int blocks = 0;
        // Each body line stands after an empty line and is indented by four blanks.
        while (lines.peek().isEmpty() && lines.peek(1).startsWith(u' ')) {
            EXPECT_EMPTY(lines);
            line = lines.next();
            QVERIFY2(bodyLine.match(line).hasMatch(),
                     where(lines, line, "should be indented by four blanks, items as \"* \"")
                         .constData());
            ++blocks;
        }
        // A body that is not indented never enters the loop, so it is reported here.
        QVERIFY2(blocks > 0, qPrintable(heading + u" has no indented body"_s));
    }
    EXPECT_EMPTY(lines);
    EXPECT_TEXT(lines, line);
    QVERIFY2(line.contains(lang.maker), "the signature should be the developer");
    EXPECT_EMPTY(lines);
    EXPECT_TEXT(lines, line);
    QVERIFY2(line.startsWith(lang.updatedPrefix), where(lines, line, "should give the update date").constData());
    EXPECT_EMPTY(lines);
    EXPECT_TEXT(lines, line);
    QVERIFY2(line.startsWith(lang.effectivePrefix),
             where(lines, line, "should give the effective date").constData());
    // This is the empty part that split() yields after the final line break.
    EXPECT_EMPTY(lines);
    EXPECT_END(lines);

    const auto [updated, effective] = policyDates(text, lang);
    QVERIFY2(updated.isValid(), "the update date should read as a date");
    QVERIFY2(effective.isValid(), "the effective date should read as a date");
    // Both dates may fall on the same day.
    QVERIFY2(updated <= effective, "the policy cannot take effect before it was written");

    // Both languages describe the same revision of the policy.
    const Language &other = language(lang.code == u"en"_s ? u"zh"_s : u"en"_s);
    // If the other language's file cannot be read, its dates are invalid and differ from the valid
    // ones here, so the comparison fails.
    const auto otherDates =
        policyDates(readText(resourcePath(u"user_privacy_content"_s, other.code)), other);
    QCOMPARE(updated, otherDates.first);
    QCOMPARE(effective, otherDates.second);
}

} // namespace

// Qt Test runs the private slots as tests and takes the rows for each from the slot of the same
// name ending in _data. The class holds no state, so the tests do not depend on their order.
class TestResources : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void longTexts_data();
    void longTexts();
    void icons_data();
    void icons();
    void documentPicture();
};

void TestResources::longTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<int>("kind");

    // Name and kind must belong together, since the kind alone decides which structure the file is
    // held to.
    QTest::newRow("intro en") << u"user_pop_content"_s << u"en"_s << int(Intro);
    QTest::newRow("intro zh") << u"user_pop_content"_s << u"zh"_s << int(Intro);
    QTest::newRow("agreement en") << u"user_agreement_content"_s << u"en"_s << int(Agreement);
    QTest::newRow("agreement zh") << u"user_agreement_content"_s << u"zh"_s << int(Agreement);
    QTest::newRow("privacy en") << u"user_privacy_content"_s << u"en"_s << int(Privacy);
    QTest::newRow("privacy zh") << u"user_privacy_content"_s << u"zh"_s << int(Privacy);
}

void TestResources::longTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, lang);
    QFETCH(int, kind);

    const QString text = readText(resourcePath(name, lang));
    QVERIFY2(!text.isEmpty(), "missing, empty or not valid UTF-8");

    QVERIFY2(text.contains(u"Quilvar"_s), "the text should name the program");

    // No contact addresses or links: the texts point to the contact dialog instead.
    for (const QString &banned : {u"@"_s, u"http"_s, u"www."_s, u"://"_s})
        QVERIFY2(!text.contains(banned, Qt::CaseInsensitive),
                 qPrintable(u"contains \"%1\""_s.arg(banned)));

    // Invisible characters an editor may slip in would show up in the panel.
    for (const QChar c : {QChar(u'\r'), QChar(u'\t'), QChar(0xFEFF)})
        QVERIFY2(!text.contains(c), qPrintable(u"contains U+"_s + QString::number(c.unicode(), 16)));
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i)
        QVERIFY2(lines.at(i).isEmpty() || !lines.at(i).back().isSpace(),
                 qPrintable(u"line %1 ends in a blank"_s.arg(i + 1)));

    // The leading :: is required: without it the name would mean the variable being declared, not
    // the function.
    const Language &language = ::language(lang);
    // A failed check inside a helper leaves only that helper, so anything added after the switch
    // would still run.
    switch (Kind(kind)) {
    case Intro:
        checkIntro(text);
        break;
    case Agreement:
        checkAgreement(text, language);
        break;
    case Privacy:
        checkPrivacy(text, language);
        break;
    }
}

void TestResources::icons_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("viewBox");

    const QSize glyph(24, 24);
    for (const char *name : {"folder_star", "note_edit", "user_settings", "save", "cloud_sync",
                             "delete", "check_box", "check_box_empty"})
        QTest::newRow(name) << u":/icons/"_s + QString::fromLatin1(name) + u".svg"_s << glyph;
    QTest::newRow("quilvar") << u":/icons/quilvar.svg"_s << QSize(64, 64);
}

void TestResources::icons()
{
    QFETCH(QString, path);
    QFETCH(QSize, viewBox);

    QSvgRenderer renderer(path);
    QVERIFY2(renderer.isValid(), "missing or not a valid drawing");
    QCOMPARE(renderer.viewBoxF(), QRectF(QPointF(0, 0), viewBox));

    // An icon whose strokes the renderer cannot resolve would come out blank.
    QImage image(viewBox * 2, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and leftovers could be counted as ink below.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // Painting has to be finished before the pixels are read.
    painter.end();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += qAlpha(image.pixel(x, y)) > 128;
    // Asks for more than one row's worth of pixels that are over half opaque: above 48 of 2304 for
    // a 24 by 24 icon, above 128 of 16384 for the 64 by 64 one.
    QVERIFY2(inked > image.width(), "renders (almost) nothing");
}

void TestResources::documentPicture()
{
    // Shown covering a 45 by 45 box; below twice that it blurs on high-density screens.
    const QImage picture(u":/image/icon.png"_s);
    // Must come before the shape check, because a null image is 0 by 0 and would count as square.
    QVERIFY2(!picture.isNull(), "missing or unreadable");
    QCOMPARE(picture.width(), picture.height());
    QVERIFY2(picture.width() >= 90, qPrintable(u"only %1 pixels wide"_s.arg(picture.width())));
}

// The moc output is included below because a class with Q_OBJECT is defined in this source file,
// not in a header.
QTEST_MAIN(TestResources)
#include "tst_resources.moc"
