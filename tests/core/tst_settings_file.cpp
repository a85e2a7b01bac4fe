// The settings file's reader against QJsonDocument: whatever the bytes, both give the same
// answer (read or set aside) and the same values, and the files this program writes take
// the fast path.
#include "system/settings_file.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

namespace {

using Values = QMap<QString, QVariant>;

// QVariant's == takes 1 and 1.0, or "1" and 1, for the same; the store does not.
bool sameValues(const Values &a, const Values &b)
{
    // Equal key lists also mean equal lengths, which the three-iterator std::equal needs, and
    // QMap's sorted order lines the values up key by key. A 1 held as int against 1.0 held as
    // double fails on typeId before == is asked.
    return a.keys() == b.keys()
           && std::equal(a.begin(), a.end(), b.begin(),
                         [](const QVariant &x, const QVariant &y) { return x.typeId() == y.typeId() && x == y; });
}

// Percent-encoding turns zero bytes, control characters and broken UTF-8 into plain ASCII, so the
// %s in a warning shows the whole sample instead of stopping at a zero byte. The limit of 300
// counts bytes before encoding; one byte may become three characters.
QByteArray describe(const QByteArray &data)
{
    return data.size() > 300 ? data.left(300).toPercentEncoding() + "..." : data.toPercentEncoding();
}

// What a hand-picked row demands of readFlatSettings: that it reads the file, that it declines, or
// nothing. Agreement between the readers is checked in each case.
enum class Path { Fast, General, Either };

// Checks one file: nothing when a reader differs from QJsonDocument, else whether the fast
// path read it.
std::optional<bool> readsAlike(const QByteArray &data)
{
    Values general;
    const bool readable = readSettingsGeneral(data, general);
    if (!readable)
        general.clear();
    Values values;
    const bool read = readSettings(data, values);
    // The verdicts must match first; the values are compared only when both readers accepted the
    // file, since a refused file has no values to hold to.
    if (read != readable || (read && !sameValues(values, general))) {
        qWarning("readSettings differs from QJsonDocument on %s", describe(data).constData());
        return std::nullopt;
    }
    // Asked directly, because the answer of readSettings does not tell which path produced it.
    // Declining is no failure here, but accepting a file the general reader refuses, or giving
    // other values for it, is.
    const std::optional<Values> flat = readFlatSettings(data);
    if (flat && (!readable || !sameValues(*flat, general))) {
        qWarning("the fast path differs from QJsonDocument on %s", describe(data).constData());
        return std::nullopt;
    }
    // False covers two cases: a file both readers set aside, and one they read alike without the
    // fast path. A caller that needs to know which must ask readSettingsGeneral itself.
    return flat.has_value();
}

// Pieces of a text: what this program writes, then what only another writer or damage gives.
const QList<QByteArray> kCleanPieces = {
    "a", "Word ", "\\n", "\\r\\n", "\\t", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\u00e9", "\\u4E2D", "\\ud83d\\ude00",
    "\\u0000", "\\ufeff", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xef\xbf\xbf", "\x7f", "\xef\xbb\xbf",
};
const QList<QByteArray> kOddPieces = {
    "\\ud83d", "\\ude00", "\\ud83dx", "\\ud83d\\ud83d", "\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80",
    "\x01", "\x1f", "\\x", "\\u12", "\\U0041", QByteArray("\0", 1), "\"", "\\",
};
// These all fit a 32-bit int, both ends included, so a file holding them stays on the fast path.
const QList<QByteArray> kIntegers = {"0", "7", "-3", "123456789", "1234567890", "2147483647", "-2147483648", "-0"};
// A mix of valid JSON that is no plain int, such as 2147483648 (one past the largest) or 2.0, and
// of text that JSON does not allow, such as 01 or +1.
const QList<QByteArray> kOddNumbers = {"2147483648", "-2147483649", "4294967296", "99999999999999999999", "01", "1.5",
                                       "2.0", "1e3", "1E400", "-1e-400", "-", "+1", "1.", ".5", "NaN", "Infinity"};
const QList<QByteArray> kSpaces = {"", " ", "\n  ", "\t", "\r\n"};

} // namespace

// Each test rests on readsAlike: fixed cases with a known path, one long draft and its cut
// versions, then random files. A new case needs only its bytes and, where it matters, the path
// expected.
class SettingsFileTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows come in three groups by expected path. A change that lets the fast path read more
    // shapes must move the affected rows from General to Fast.
    void handPickedFiles_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<Path>("path");
        const QJsonObject written{{QStringLiteral("mds"), QStringLiteral("# Draft\n\n\"quoted\" \\ tab\t中文 😀 \u2028")},
                                  {QStringLiteral("theme"), 2},
                                  {QStringLiteral("first_boot"), false},
                                  {QStringLiteral("lang"), QStringLiteral("zh")}};
        QTest::newRow("as this program writes it") << QJsonDocument(written).toJson(QJsonDocument::Indented) << Path::Fast;
        QTest::newRow("compact") << QJsonDocument(written).toJson(QJsonDocument::Compact) << Path::Fast;
        QTest::newRow("empty object") << QByteArray("{}") << Path::Fast;
        QTest::newRow("spaces everywhere") << QByteArray(" \r\n{\t\"a\" :\n1 ,\r\"b\":true\n}\n\n") << Path::Fast;
        // The fast path goes by the shape of the file, not by what a key is meant to hold, so a
        // text under "theme" and a number under "lang" do not turn it away.
        QTest::newRow("unknown keys and other types") << QByteArray("{\"theme\":\"2\",\"lang\":3,\"x\":\"y\"}") << Path::Fast;
        QTest::newRow("null reads as absent") << QByteArray("{\"mds\":null,\"a\":false}") << Path::Fast;
        QTest::newRow("every escape") << QByteArray("{\"a\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\\u00E9\\ud83d\\ude00\"}") << Path::Fast;
        QTest::newRow("escaped key") << QByteArray("{\"\\u006d\\u0064s\":\"x\"}") << Path::Fast;
        QTest::newRow("raw UTF-8, noncharacter, DEL") << QByteArray("{\"a\":\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xef\xbf\xbf\x7f\"}") << Path::Fast;
        // Here and in the next row U+FEFF is not the first thing in the text, so it is kept and
        // the fast path may read it.
        QTest::newRow("U+FEFF after an escape") << QByteArray("{\"a\":\"\\n\xef\xbb\xbfx\"}") << Path::Fast;
        QTest::newRow("U+FEFF inside a text") << QByteArray("{\"a\":\"x\xef\xbb\xbfx\"}") << Path::Fast;
        QTest::newRow("int bounds") << QByteArray("{\"a\":2147483647,\"b\":-2147483648,\"c\":-0,\"d\":0}") << Path::Fast;

        // Qt's reader drops a text's leading raw U+FEFF and keeps an escaped one.
        QTest::newRow("raw U+FEFF starts a text") << QByteArray("{\"a\":\"\xef\xbb\xbfx\"}") << Path::General;
        QTest::newRow("escaped U+FEFF starts a text") << QByteArray("{\"a\":\"\\ufeffx\"}") << Path::General;
        QTest::newRow("raw U+FEFF is a key") << QByteArray("{\"\xef\xbb\xbf\":1}") << Path::General;
        QTest::newRow("byte order mark before the object") << QByteArray("\xef\xbb\xbf{\"a\":1}") << Path::General;
        QTest::newRow("lone high surrogate") << QByteArray("{\"a\":\"\\ud83dx\"}") << Path::General;
        QTest::newRow("lone high surrogate at the end") << QByteArray("{\"a\":\"x\\ud83d\"}") << Path::General;
        // The second high surrogate pairs with the low one after it, which leaves the first alone.
        // Checking only that a low one turns up later in the text would miss this.
        QTest::newRow("two high surrogates") << QByteArray("{\"a\":\"\\ud83d\\ud83d\\ude00\"}") << Path::General;
        QTest::newRow("lone low surrogate") << QByteArray("{\"a\":\"\\ude00\"}") << Path::General;
        QTest::newRow("lone surrogate in a key") << QByteArray("{\"\\udfff\":1}") << Path::General;
        QTest::newRow("repeated key") << QByteArray("{\"a\":1,\"a\":\"two\"}") << Path::General;
        // The last member counts, so "a" must end up absent and "b" stay 2. Skipping the null as
        // if it were not there would wrongly leave "a" at 1.
        QTest::newRow("repeated key, null last") << QByteArray("{\"a\":1,\"b\":2,\"a\":null}") << Path::General;
        QTest::newRow("nested object") << QByteArray("{\"a\":{\"b\":1},\"c\":true}") << Path::General;
        QTest::newRow("array") << QByteArray("{\"a\":[1,\"x\"],\"c\":3}") << Path::General;
        // The first two lie one step outside int on either side; the third is 2^64, past 64-bit
        // integers too.
        QTest::newRow("past int") << QByteArray("{\"a\":2147483648,\"b\":-2147483649,\"c\":18446744073709551616}") << Path::General;
        // 2.0 and 1e3 are whole numbers in value but not in spelling. The last two leave the range
        // of a double, one towards zero and one towards infinity.
        QTest::newRow("fractions and exponents") << QByteArray("{\"a\":1.5,\"b\":2.0,\"c\":1e3,\"d\":-1e-400,\"e\":1E400}") << Path::General;
        QTest::newRow("deep nesting") << "{\"a\":" + QByteArray(100000, '[') << Path::General;

        QTest::newRow("blank") << QByteArray(" \n\t\v\f\r") << Path::Either;
        QTest::newRow("nothing") << QByteArray() << Path::Either;
        // The bytes double as the row's name. Both come from a C string that ends at its first
        // zero byte, so the cases with a zero byte follow separately with their lengths given.
        for (const char *odd : {"[\"mds\"]", "\"mds\"", "1", "null", "true", "{\"a\":1,}", "{,}", "{\"a\":01}",
                                "{\"a\":+1}", "{\"a\":.5}", "{\"a\":1.}", "{\"a\":NaN}", "{\"a\":Infinity}",
                                "{\"a\":-}", "{'a':1}", "{a:1}", "{\"a\":1} x", "{\"a\":1}{}", "{\"a\" 1}",
                                "{\"a\":1 // note\n}", "{\"a\":TRUE}", "{\"a\":tru}", "{\f}", "{\"a\":\"\\x\"}",
                                "{\"a\":\"\\u12\"}", "{\"a\":\"\\U0041\"}", "{\"a\":\"\t\"}", "{\"a\":\"\x1f\"}",
                                "{\"a\":\"\xc3\"}", "{\"a\":\"\xed\xa0\x80\"}", "{\"a\":\"\xc0\xaf\"}",
                                "{\"a\":\"\xf4\x90\x80\x80\"}", "{\"a\":\"\xff\"}", "{\"\xc3\":1}"})
            QTest::newRow(odd) << QByteArray(odd) << Path::Either;
        QTest::newRow("zero byte after the object") << QByteArray("{\"a\":1}\0", 8) << Path::Either;
        QTest::newRow("zero byte after a value") << QByteArray("{\"a\":1\0}", 8) << Path::Either;
        QTest::newRow("zero byte in a text") << QByteArray("{\"a\":\"x\0y\"}", 11) << Path::Either;
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe{\x01", 5) << Path::Either;
    }
    void handPickedFiles()
    {
        QFETCH(QByteArray, data);
        QFETCH(Path, path);
        const std::optional<bool> fast = readsAlike(data);
        // An empty optional means the readers differ. QVERIFY leaves the function then, so *fast
        // below is never read without a value.
        QVERIFY(fast);
        if (path != Path::Either)
            QCOMPARE(*fast, path == Path::Fast);
    }

    // A long draft with every kind of text in it, as the store writes it, then cut at every
    // place near its ends and at each of its escapes: a cut file is set aside by both.
    void longAndCutFiles()
    {
        // Grows past 4 << 20, that is 4194304 UTF-16 units; the file is larger still, with its
        // escapes and multi-byte characters.
        QString draft;
        const QString line = QStringLiteral("A line with \"quotes\", a back\\slash, a tab\t, 中文, 😀, \u2028 and \u0001.\n");
        while (draft.size() < 4 << 20)
            draft += line;
        const QByteArray data = QJsonDocument(QJsonObject{{QStringLiteral("mds"), draft}, {QStringLiteral("theme"), 3}})
                                    .toJson(QJsonDocument::Indented);
        QCOMPARE(readsAlike(data), std::optional<bool>(true));
        Values values;
        // readsAlike shows only that the readers agree. Comparing with the draft itself also
        // catches a mistake they share.
        QVERIFY(readSettings(data, values));
        QCOMPARE(values.value(QStringLiteral("mds")).toString(), draft);

        const QByteArray small = QJsonDocument(QJsonObject{{QStringLiteral("mds"), QString(line + line)},
                                                           {QStringLiteral("first_boot"), true},
                                                           {QStringLiteral("theme"), -12}})
                                     .toJson(QJsonDocument::Compact);
        // Compact output ends at the closing brace with no newline after it, so each shorter
        // prefix is an incomplete object. The cuts also fall inside escapes and inside multi-byte
        // characters.
        for (qsizetype cut = 1; cut < small.size(); ++cut)
            QCOMPARE(readsAlike(small.left(cut)), std::optional<bool>(false));
        // The first escaped quote is at byte 26 of the indented file, so the cuts run from 6 to
        // 45. Cut 27 ends on a bare backslash, and cut 28 just after an escaped quote, which must
        // not pass for the end of the text.
        const qsizetype head = data.indexOf("\\\"");
        for (qsizetype cut = head - 20; cut < head + 20; ++cut) {
            // Needed beside the next check, whose false would also fit a file that the general
            // reader accepted.
            QVERIFY(!readSettingsGeneral(data.left(cut), values));
            QCOMPARE(readsAlike(data.left(cut)), std::optional<bool>(false));
        }
    }

    // Random flat objects built from the pieces above, now and then with an odd piece or
    // an odd value, and damaged by a few random byte changes. Files with no odd part must
    // take the fast path.
    void randomFiles()
    {
        // A fixed seed gives the same files on each run, so a failure can be repeated. Adding or
        // reordering draws changes the files that follow.
        QRandomGenerator rng(20261218);
        const auto pick = [&rng](const QList<QByteArray> &from) { return from[rng.bounded(int(from.size()))]; };
        int fast = 0;
        for (int round = 0; round < 20000; ++round) {
            bool clean = true;
            // Says yes about once in 16 calls and marks the file unclean for good, even when the
            // odd part chosen turns out harmless.
            const auto odd = [&rng, &clean] {
                const bool yes = rng.bounded(16) == 0;
                clean = clean && !yes;
                return yes;
            };
            QByteArray data = pick(kSpaces) + "{";
            const int members = rng.bounded(7);
            QSet<int> keys;
            for (int m = 0; m < members; ++m) {
                if (m > 0)
                    data += pick(kSpaces) + ",";
                // An odd draw picks from three keys to make repeats likely. A repeat can also
                // happen by chance among the 1000, so the next line looks for one before the key
                // is inserted.
                const int key = rng.bounded(odd() ? 3 : 1000);
                clean = clean && !keys.contains(key);
                keys.insert(key);
                data += pick(kSpaces) + "\"k" + QByteArray::number(key) + "\"" + pick(kSpaces) + ":" + pick(kSpaces);
                switch (rng.bounded(7)) {
                case 0:
                case 1: {
                    data += '"';
                    for (int k = 0, count = rng.bounded(8); k < count; ++k) {
                        const QByteArray piece = odd() ? pick(kOddPieces) : pick(kCleanPieces);
                        // A text starting with U+FEFF goes to the general reader.
                        clean = clean && !(k == 0 && (piece == "\xef\xbb\xbf" || piece == "\\ufeff"));
                        data += piece;
                    }
                    data += '"';
                    break;
                }
                case 2: data += pick({"true", "false", "null"}); break;
                case 3: data += odd() ? pick(kOddNumbers) : pick(kIntegers); break;
                case 4:
                    if (odd())
                        data += pick({"[1, \"a\"]", "{\"x\": 1}", "[]", "{}"});
                    else
                        data += "null";
                    break;
                default: {
                    // Large texts, with their escapes far apart or close together.
                    const QByteArray run(rng.bounded(1, rng.bounded(8) == 0 ? 200000 : 3000), 'x');
                    data += "\"" + run + pick(kCleanPieces) + run.left(rng.bounded(40)) + "\"";
                    break;
                }
                }
            }
            data += pick(kSpaces) + "}" + pick(kSpaces);
            if (odd()) {
                for (int k = rng.bounded(1, 4); k > 0; --k) {
                    // The size is read again for each change, as an earlier one may have removed
                    // or inserted a byte.
                    const qsizetype at = rng.bounded(data.size());
                    switch (rng.bounded(3)) {
                    case 0: data[at] = char(rng.bounded(256)); break;
                    case 1: data.remove(at, 1); break;
                    default: data.insert(at, char(rng.bounded(256))); break;
                    }
                }
            }
            const std::optional<bool> tookFast = readsAlike(data);
            QVERIFY(tookFast);
            // This holds one way only: an unclean file may still take the fast path, for example
            // when the damage merely changed one x in a long run to another letter.
            if (clean && !*tookFast)
                QFAIL(qPrintable(QStringLiteral("a clean file missed the fast path: %1").arg(QString::fromLatin1(describe(data)))));
            fast += *tookFast;
        }
        // For information only; no share is required, and a sudden drop shows up just in the log.
        qInfo("%d of 20000 random files took the fast path", fast);
    }
};

QTEST_GUILESS_MAIN(SettingsFileTest)
#include "tst_settings_file.moc"
