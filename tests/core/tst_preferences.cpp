#include "tmpfs_mount.h"

#include "system/draft_journal.h"
#include "system/preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The journal's record check, as the program computes it.
quint64 fnv1a(const QByteArray &data)
{
    quint64 h = 0xcbf29ce484222325ULL;
    qsizetype i = 0;
    for (; i + 8 <= data.size(); i += 8) {
        quint64 word;
        std::memcpy(&word, data.constData() + i, 8);
        h = (h ^ word) * 0x100000001b3ULL;
    }
    for (; i < data.size(); ++i)
        h = (h ^ quint8(data[i])) * 0x100000001b3ULL;
    return h ^ quint64(data.size());
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readBytes(path)).object();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

ino_t inodeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A draft of about size characters, with text outside the basic plane.
QString draftOfSize(qsizetype size)
{
    QString line = QStringLiteral("A line of the draft, with 中文 and 😀 in it.\n");
    QString text;
    text.reserve(size + line.size());
    while (text.size() < size)
        text += line;
    return text;
}

// The child process: types into a stored draft, says so, then waits to be killed.
int typeAndWait(const QString &path)
{
    Preferences &prefs = Preferences::instance();
    prefs.load(path);
    QString text = *prefs.textValue(QStringLiteral("mds"));
    // As the editor types: the change alone, into a text changed in place.
    for (int i = 0; i < 200; ++i) {
        const qsizetype at = text.size() / 2;
        text.insert(at, QStringLiteral("✓"));
        prefs.editDraft({at, {}, 1}, text);
        if (i % 10 == 0) {
            const QString gone = text.mid(10, 3);
            text.remove(10, 3);
            prefs.editDraft({10, gone, 0}, text);
        }
    }
    writeBytes(path + QStringLiteral(".expected"), text.toUtf8());
    printf("typed\n");
    fflush(stdout);
    pause();
    return 0;
}

// The full-disk session: a stored draft, a paste at its start too large for the disk, its
// first line deleted, a character typed. Each step is the edit and the text on screen.
struct FullDiskStep
{
    DraftJournal::Edit edit;
    QString text;
};
QList<FullDiskStep> fullDiskSteps(const QString &stored)
{
    const QString pastedLine = QStringLiteral("a pasted line, forty-six characters long.....\n");
    const QString paste = pastedLine.repeated(60000 / pastedLine.size());
    QList<FullDiskStep> steps{{{}, stored}};
    QString text = paste + stored;
    steps.append({{0, 0, paste}, text});
    // Laid over the text without the paste, this would take the stored draft's first
    // characters.
    text.remove(0, pastedLine.size());
    steps.append({{0, pastedLine.size(), {}}, text});
    text.append(QLatin1Char('x'));
    steps.append({{text.size() - 1, 0, QStringLiteral("x")}, text});
    return steps;
}

// The child process of the full-disk session: makes the first `count` edits, waits for the
// store to take them, says so, then waits to be killed.
int editOnAFullDisk(const QString &path, int count)
{
    Preferences &prefs = Preferences::instance();
    prefs.load(path);
    const QList<FullDiskStep> steps = fullDiskSteps(*prefs.textValue(QStringLiteral("mds")));
    for (int step = 1; step <= count; ++step) {
        const DraftJournal::Edit &edit = steps.at(step).edit;
        const QString gone = steps.at(step - 1).text.mid(edit.position, edit.removed);
        prefs.editDraft({edit.position, gone, edit.inserted.size()}, steps.at(step).text);
        // Asking for the draft waits until the store has taken every edit.
        if (prefs.textValue(QStringLiteral("mds")) != steps.at(step).text)
            return 1;
    }
    printf("edited\n");
    fflush(stdout);
    pause();
    return 0;
}

} // namespace

class PreferencesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("Quilvar/settings.json")); }

private Q_SLOTS:
    void init()
    {
        QDir(m_dir.filePath(QStringLiteral("Quilvar"))).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("Quilvar"))));
    }

    // A draft that no longer fits on the disk fails as a whole; the earlier file stays.
    void fullDiskKeepsTheEarlierFile()
    {
        TmpfsMount disk(m_dir.filePath(QStringLiteral("Quilvar")), "size=64k");
        SKIP_UNLESS_MOUNTED(disk);
        Preferences &prefs = Preferences::instance();
        prefs.load(path());
        prefs.setText(QStringLiteral("mds"), QStringLiteral("the earlier draft"));
        prefs.setInt(QStringLiteral("theme"), 2);
        QVERIFY(prefs.flush());
        const QByteArray before = readBytes(path());
        QCOMPARE(readJson(path()).value(QStringLiteral("mds")).toString(), QStringLiteral("the earlier draft"));

        prefs.setText(QStringLiteral("mds"), draftOfSize(200 * 1024));
        QVERIFY(!prefs.flush());
        prefs.setInt(QStringLiteral("theme"), 3);
        QVERIFY(!prefs.flush());
        QCOMPARE(readBytes(path()), before);
        // Nothing half-written is left to fill the disk.
        QCOMPARE(QDir(m_dir.filePath(QStringLiteral("Quilvar"))).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("settings.json"), QStringLiteral("settings.json.journal")}));

        // The next start finds the earlier values.
        prefs.load(path());
        QCOMPARE(prefs.textValue(QStringLiteral("mds")), QStringLiteral("the earlier draft"));
        QCOMPARE(prefs.intValue(QStringLiteral("theme")), 2);
        prefs.load(m_dir.filePath(QStringLiteral("elsewhere.json"))); // let go before the unmount
    }

    // Typing goes on while the disk is full: the journal cannot grow and the file cannot be
    // replaced, the earlier file stays, and the latest draft is stored once there is room.
    void typingOnAFullDiskIsStoredOnceThereIsRoom()
    {
        TmpfsMount disk(m_dir.filePath(QStringLiteral("Quilvar")), "size=64k");
        SKIP_UNLESS_MOUNTED(disk);
        Preferences &prefs = Preferences::instance();
        prefs.load(path());
        prefs.setText(QStringLiteral("mds"), QStringLiteral("stored"));
        QVERIFY(prefs.flush());
        const QByteArray before = readBytes(path());
        const QString filler = m_dir.filePath(QStringLiteral("Quilvar/filler"));
        {
            QFile file(filler);
            QVERIFY(file.open(QIODevice::WriteOnly));
            while (file.write(QByteArray(4096, 'f')) == 4096 && file.flush()) {
            }
        }
        QString text = QStringLiteral("stored");
        for (int i = 0; i < 300; ++i) {
            text += QStringLiteral(" typed on a full disk");
            prefs.setText(QStringLiteral("mds"), text);
        }
        QVERIFY(!prefs.flush());
        QCOMPARE(readBytes(path()), before);

        QVERIFY(QFile::remove(filler));
        QVERIFY(prefs.flush());
        QCOMPARE(readJson(path()).value(QStringLiteral("mds")).toString(), text);
        prefs.load(path());
        QCOMPARE(prefs.textValue(QStringLiteral("mds")), text);
        prefs.load(m_dir.filePath(QStringLiteral("elsewhere.json")));
    }

    void unreadableFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"mds\": \"my draft that was cut sh");
        QTest::newRow("not JSON") << QByteArray("mds=my draft\n");
        QTest::newRow("JSON, not an object") << QByteArray("[\"mds\", \"my draft\"]");
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe{\x01", 5);
    }

    // Larger than any draft this program stores: set aside without being read, which for a
    // file near a gigabyte took the start for tens of seconds and gigabytes of memory.
    void fileLargerThanADraftIsKeptAsideUnread()
    {
        {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("{\"mds\": \"") == 9);
            QVERIFY(file.resize(qint64(600) << 20)); // sparse: no disk used
        }
        Preferences &prefs = Preferences::instance();
        prefs.load(path());
        QVERIFY(!prefs.textValue(QStringLiteral("mds")));
        const QString copy = prefs.unreadableCopy();
        QVERIFY(!copy.isEmpty());
        QCOMPARE(QFileInfo(copy).size(), qint64(600) << 20);
        QVERIFY(QFile::remove(copy));
    }
    void unreadableFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        writeBytes(path(), content);
        Preferences &prefs = Preferences::instance();
        prefs.load(path());
        QVERIFY(!prefs.textValue(QStringLiteral("mds")));
        const QString copy = prefs.unreadableCopy();
        QVERIFY(QFileInfo(copy).fileName().startsWith(QStringLiteral("settings.json.unreadable-")));
        QCOMPARE(QFileInfo(copy).absolutePath(), QFileInfo(path()).absolutePath());
        QCOMPARE(readBytes(copy), content);

        prefs.setBool(QStringLiteral("first_boot"), false);
        QVERIFY(prefs.flush());
        QCOMPARE(readJson(path()).value(QStringLiteral("first_boot")), QJsonValue(false));
        QCOMPARE(readBytes(copy), content);
        // A readable file is never set aside.
        prefs.load(path());
        QVERIFY(prefs.unreadableCopy().isEmpty());
        QCOMPARE(QDir(QFileInfo(path()).absolutePath()).entryList({QStringLiteral("*.unreadable-*")}).size(), 1);
    }

    void notARegularFileIsNeverOpened()
    {
        QVERIFY(::mkfifo(QFile::encodeName(path()).constData(), 0600) == 0);
        Preferences &prefs = Preferences::instance();
        prefs.load(path()); // would wait for a writer for ever if it opened the FIFO plainly
        QVERIFY(!prefs.boolValue(QStringLiteral("first_boot")));
        prefs.setBool(QStringLiteral("first_boot"), false);
        QVERIFY(prefs.flush());
        QVERIFY(QFileInfo(path()).isFile());
    }

    // The settings as any JSON reader sees them, however the file is written.
    void valuesAreThoseOfAnyJsonReader()
    {
        Preferences &prefs = Preferences::instance();
        QRandomGenerator rng(11);
        const auto pick = [&rng](const QList<QByteArray> &from) { return from[rng.bounded(int(from.size()))]; };
        const QList<QByteArray> pieces = {
            "a", "Word ", "\\n", "\\r\\n", "\\t", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\u00e9", "\\u4e2d",
            "\\ud83d\\ude00", "\\u0000", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xef\xbf\xbf",
            // What no reader may take: lone surrogates, bad UTF-8, raw controls, bad escapes.
            "\\ud83d", "\\ude00x", "\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\x01", "\x1f", "\\x", "\\u12",
        };
        const QList<QByteArray> numbers = {"0", "7", "-3", "123456789", "1234567890", "2147483648", "-0", "01",
                                           "1.5", "2.0", "1e3", "-", "+1", "1.", ".5"};
        const QList<QByteArray> spaces = {"", " ", "\n  ", "\t", "\r\n"};
        for (int round = 0; round < 400; ++round) {
            QByteArray data = pick(spaces) + "{";
            const int members = rng.bounded(6);
            for (int m = 0; m < members; ++m) {
                if (m > 0)
                    data += pick(spaces) + ",";
                const bool odd = rng.bounded(12) == 0;   // one bad piece now and then
                data += pick(spaces) + "\"k" + QByteArray::number(rng.bounded(odd ? 3 : 1000)) + "\"" + pick(spaces) + ":"
                        + pick(spaces);
                switch (rng.bounded(6)) {
                case 0:
                case 1: {
                    data += '"';
                    for (int k = rng.bounded(8); k > 0; --k)
                        data += pieces[rng.bounded(odd ? int(pieces.size()) : 18)];
                    data += '"';
                    break;
                }
                case 2: data += pick({"true", "false", "null"}); break;
                case 3: data += numbers[rng.bounded(odd ? int(numbers.size()) : 6)]; break;
                case 4: data += pick({"[1, \"a\"]", "{\"x\": 1}", "[]"}); break;
                default: data += "\"" + QByteArray(rng.bounded(3000), 'x') + "\""; break;
                }
            }
            data += pick(spaces) + (rng.bounded(40) == 0 ? "} x" : "}") + pick(spaces);

            // What the JSON reader Qt ships makes of it.
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
            const bool readable = error.error == QJsonParseError::NoError && doc.isObject();
            writeBytes(path(), data);
            prefs.load(path());
            QVERIFY2(prefs.unreadableCopy().isEmpty() == readable, data.constData());
            const QJsonObject object = doc.object();
            for (auto it = object.begin(); it != object.end(); ++it) {
                const QJsonValue v = it.value();
                const bool integral = v.isDouble() && std::trunc(v.toDouble()) == v.toDouble()
                                      && std::abs(v.toDouble()) <= INT_MAX;
                QCOMPARE(prefs.boolValue(it.key()), v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt);
                QCOMPARE(prefs.intValue(it.key()), integral ? std::optional<int>(int(v.toDouble())) : std::nullopt);
                QCOMPARE(prefs.textValue(it.key()), v.isString() ? std::optional<QString>(v.toString()) : std::nullopt);
            }
            // Its writer stopped, a fresh folder for the next file.
            prefs.load(m_dir.filePath(QStringLiteral("parked.json")));
            QDir(m_dir.filePath(QStringLiteral("Quilvar"))).removeRecursively();
            QDir().mkpath(m_dir.filePath(QStringLiteral("Quilvar")));
        }
    }

    // Texts come back from the file as they went in, whatever characters they hold.
    void storedTextsComeBackWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("U+FEFF first") << QStringLiteral("\ufeff# Title\n");
        QTest::newRow("U+FEFF alone") << QStringLiteral("\ufeff");
        QTest::newRow("U+FEFF inside and last") << QStringLiteral("a\ufeffb\ufeff");
        QTest::newRow("zero, separators, no-break spaces")
            << QStringLiteral("\u0000x\u2028y\u2029z\u00a0\u202f\r\n\r\t");
        QTest::newRow("pairs and marks") << QStringLiteral("\U0001F44D\U0001F3FD e\u0301 \U0001F468\u200D\U0001F469");
    }
    void storedTextsComeBackWhole()
    {
        QFETCH(QString, text);
        Preferences &prefs = Preferences::instance();
        prefs.load(path());
        prefs.setText(QStringLiteral("mds"), text);
        prefs.setText(QStringLiteral("title"), text);
        QVERIFY(prefs.flush());
        prefs.load(path());
        QVERIFY(prefs.unreadableCopy().isEmpty());
        QCOMPARE(prefs.textValue(QStringLiteral("mds")), std::optional<QString>(text));
        QCOMPARE(prefs.textValue(QStringLiteral("title")), std::optional<QString>(text));
    }

    // What start-up reads ahead is taken only while the files are still those it read.
    void readAheadIsTakenWhileTheStoreIsUnchanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("draft");
        QTest::newRow("nothing") << QString() << QStringLiteral("first");
        QTest::newRow("file replaced") << QStringLiteral("replace") << QStringLiteral("second");
        QTest::newRow("file rewritten in place, same size") << QStringLiteral("rewrite") << QStringLiteral("frist");
        QTest::newRow("journal written") << QStringLiteral("journal") << QStringLiteral("first typed");
        QTest::newRow("another store read ahead") << QStringLiteral("other") << QStringLiteral("first");
    }
    void readAheadIsTakenWhileTheStoreIsUnchanged()
    {
        QFETCH(QString, change);
        QFETCH(QString, draft);
        // The writer of an earlier load, stopped here, has nothing left to write into this one.
        Preferences &prefs = Preferences::instance();
        prefs.load(m_dir.filePath(QStringLiteral("parked.json")));
        const auto settings = [](const QString &mds) {
            return QJsonDocument(QJsonObject{{QStringLiteral("mds"), mds}, {QStringLiteral("theme"), 1}}).toJson();
        };
        writeBytes(path(), settings(QStringLiteral("first")));
        const QString other = m_dir.filePath(QStringLiteral("Quilvar/other.json"));
        writeBytes(other, settings(QStringLiteral("other")));

        prefs.readAhead(change == QStringLiteral("other") ? other : path());
        prefs.readAheadDone().waitForFinished();
        if (change == QStringLiteral("replace")) {
            writeBytes(path() + QStringLiteral(".new"), settings(draft));
            QVERIFY(::rename(QFile::encodeName(path() + QStringLiteral(".new")).constData(), QFile::encodeName(path()).constData()) == 0);
        } else if (change == QStringLiteral("rewrite")) {
            writeBytes(path(), settings(draft));
        } else if (change == QStringLiteral("journal")) {
            DraftJournal journal(path() + QStringLiteral(".journal"));
            QVERIFY(journal.reset(QStringLiteral("first")));
            QVERIFY(journal.append({{5, 0, QStringLiteral(" typed")}}));
        }
        prefs.load(path());
        QCOMPARE(prefs.textValue(QStringLiteral("mds")), draft);
        QCOMPARE(prefs.intValue(QStringLiteral("theme")), 1);
    }

    // The draft handed over to its owner is a string of the owner's alone, read ahead or
    // at load, with or without edits to replay: the owner changes it in place, and a share
    // with the store would turn its first edit into a copy of the whole draft. The edits it
    // then sends alone reach the store, which asked still gives the draft.
    void takenDraftIsTheOwnersAlone_data()
    {
        QTest::addColumn<bool>("readAhead");
        QTest::addColumn<bool>("journaled");
        QTest::newRow("read at load") << false << false;
        QTest::newRow("read ahead") << true << false;
        QTest::newRow("read ahead, edits replayed") << true << true;
    }
    void takenDraftIsTheOwnersAlone()
    {
        QFETCH(bool, readAhead);
        QFETCH(bool, journaled);
        Preferences &prefs = Preferences::instance();
        prefs.load(m_dir.filePath(QStringLiteral("parked.json")));
        QString expected = draftOfSize(300 * 1024);
        writeBytes(path(), QJsonDocument(QJsonObject{{QStringLiteral("mds"), expected}}).toJson());
        if (journaled) {
            DraftJournal journal(path() + QStringLiteral(".journal"));
            QVERIFY(journal.reset(expected));
            QVERIFY(journal.append({{5, 0, QStringLiteral(" typed")}}));
            expected.insert(5, QStringLiteral(" typed"));
        }
        if (readAhead)
            prefs.readAhead(path());
        prefs.load(path());
        std::optional<QString> draft = prefs.takeDraft();
        QVERIFY(draft);
        QCOMPARE(*draft, expected);
        QVERIFY(draft->isDetached());

        for (int i = 0; i < 20; ++i) {
            const QString gone = draft->mid(i * 100, 2);
            draft->replace(i * 100, 2, QStringLiteral("abc"));
            prefs.editDraft({i * 100, gone, 3}, *draft);
            expected.replace(i * 100, 2, QStringLiteral("abc"));
        }
        QVERIFY(draft->isDetached());
        QCOMPARE(prefs.textValue(QStringLiteral("mds")), expected);
        QVERIFY(prefs.flush());
        QCOMPARE(readJson(path()).value(QStringLiteral("mds")).toString(), expected);
    }

    // Reading ahead happens before this process knows it is the only one: it changes nothing.
    void readAheadWritesNothing()
    {
        Preferences &prefs = Preferences::instance();
        prefs.load(m_dir.filePath(QStringLiteral("parked.json")));
        const QByteArray damaged("{\"mds\": \"cut sh");
        writeBytes(path(), damaged);
        const QDir folder(m_dir.filePath(QStringLiteral("Quilvar")));
        const QStringList files = folder.entryList(QDir::Files);
        prefs.readAhead(path());
        prefs.readAheadDone().waitForFinished();
        QCOMPARE(readBytes(path()), damaged);
        QCOMPARE(folder.entryList(QDir::Files), files);
        prefs.load(path());
        QVERIFY(!prefs.unreadableCopy().isEmpty());
        QCOMPARE(readBytes(prefs.unreadableCopy()), damaged);
    }

    // Typing appends to the journal; the stored file is rewritten only once the journal has
    // grown to a good part of the draft and typing pauses, or when the store is flushed.
    void typingAppendsUntilTheJournalGrows()
    {
        const QString base = draftOfSize(2 * 1024 * 1024);
        const QString journal = path() + QStringLiteral(".journal");
        Preferences &prefs = Preferences::instance();
        prefs.load(path());
        prefs.setInt(QStringLiteral("theme"), 2);
        prefs.setText(QStringLiteral("mds"), base);
        QVERIFY(prefs.flush());
        const ino_t stored = inodeOf(path());
        const qint64 journalBefore = QFileInfo(journal).size();

        QString text = base;
        for (int i = 0; i < 50; ++i) {
            text.insert(i * 1000, QStringLiteral("typed "));
            // Edits alone, and now and then the whole draft, as a new page of the window sends it.
            if (i % 20 == 10)
                prefs.setText(QStringLiteral("mds"), QString(text.constData(), text.size()));
            else
                prefs.editDraft({i * 1000, {}, 6}, text);
        }
        QCOMPARE(prefs.textValue(QStringLiteral("mds")), text);
        QTRY_VERIFY(QFileInfo(journal).size() > journalBefore);
        // The file with the draft and every other value was not written again, and what
        // the journal holds gives the typed text.
        QCOMPARE(inodeOf(path()), stored);
        QVERIFY(QFileInfo(journal).size() < 64 * 1024);
        QCOMPARE(*DraftJournal::replay(journal, base).text, text);

        // Pastes that grow the journal past an eighth of the draft: folded at the pause.
        const QString paste = draftOfSize(3000);
        for (int i = 0; i < 100; ++i) {
            text.insert(i * 5000, paste);
            prefs.editDraft({i * 5000, {}, paste.size()}, text);
        }
        QTRY_VERIFY_WITH_TIMEOUT(inodeOf(path()) != stored, 10000);
        QCOMPARE(readJson(path()).value(QStringLiteral("mds")).toString(), text);
        QCOMPARE(readJson(path()).value(QStringLiteral("theme")), QJsonValue(2));
        QVERIFY(QFileInfo(journal).size() < 1024);
        prefs.load(path());
        QCOMPARE(prefs.textValue(QStringLiteral("mds")), text);
    }

    void draftSurvivesAKill()
    {
        Preferences &prefs = Preferences::instance();
        prefs.load(path());
        const QString base = draftOfSize(1024 * 1024);
        prefs.setText(QStringLiteral("mds"), base);
        prefs.setText(QStringLiteral("lang"), QStringLiteral("zh"));
        QVERIFY(prefs.flush());
        prefs.load(m_dir.filePath(QStringLiteral("elsewhere.json")));

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--type-and-wait"), path()});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(20000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("typed"));
        const QString expected = QString::fromUtf8(readBytes(path() + QStringLiteral(".expected")));
        // Killed the moment the files hold every edit, as a crash right after typing: nothing
        // the store still keeps in memory may be needed then.
        QTRY_VERIFY_WITH_TIMEOUT(DraftJournal::replay(path() + QStringLiteral(".journal"), base).text == expected, 20000);
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());

        // Only the edits were written: the stored draft is still the one before.
        QCOMPARE(readJson(path()).value(QStringLiteral("mds")).toString(), base);
        QVERIFY(QFileInfo(path() + QStringLiteral(".journal")).size() < 64 * 1024);
        prefs.load(path());
        QCOMPARE(prefs.textValue(QStringLiteral("mds")), expected);
        QCOMPARE(prefs.textValue(QStringLiteral("lang")), QStringLiteral("zh"));
        // The recovered draft is then stored whole.
        QVERIFY(prefs.flush());
        QCOMPARE(readJson(path()).value(QStringLiteral("mds")).toString(), expected);
    }

    void damagedJournalKeepsWhatIsIntact_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("intactEdits"); // of three; -1: nothing applies, the stored draft stays
        QTest::newRow("whole") << "none" << 3;
        QTest::newRow("torn inside the last record") << "cut 3" << 2;
        QTest::newRow("torn inside the last record's head") << "cut 20" << 2;
        QTest::newRow("last record's bytes changed") << "flip 2" << 2;
        QTest::newRow("garbage after the last record") << "append" << 3;
        QTest::newRow("journal of another draft") << "foreign" << -1;
        QTest::newRow("empty file") << "empty" << -1;
    }
    void damagedJournalKeepsWhatIsIntact()
    {
        QFETCH(QString, damage);
        QFETCH(int, intactEdits);
        const QString journal = m_dir.filePath(QStringLiteral("j"));
        const QString base = QStringLiteral("stored draft 😀");
        const QStringList steps{QStringLiteral("stored draft 😀 one"), QStringLiteral("one 😀 draft"),
                                QStringLiteral("one 😀 draft, and more")};
        DraftJournal writer(journal);
        QVERIFY(writer.reset(damage == QLatin1String("foreign") ? QStringLiteral("other") : base));
        QString previous = base;
        for (const QString &step : steps)
            QVERIFY(writer.append({DraftJournal::diff(std::exchange(previous, step), step)}));

        QByteArray bytes = readBytes(journal);
        if (damage.startsWith(QLatin1String("cut")))
            bytes.chop(damage.section(QLatin1Char(' '), 1).toInt());
        else if (damage == QLatin1String("flip 2"))
            bytes[bytes.size() - 2] = char(bytes[bytes.size() - 2] ^ 0x20);
        else if (damage == QLatin1String("append"))
            bytes += QByteArray("\x10\x00\x00\x00garbage", 11);
        else if (damage == QLatin1String("empty"))
            bytes.clear();
        writeBytes(journal, bytes);

        const DraftJournal::Replay replay = DraftJournal::replay(journal, base);
        QCOMPARE(*replay.text, intactEdits < 0 ? base : steps.at(intactEdits - 1));
        QCOMPARE(replay.clean, damage == QLatin1String("none"));
    }

    // A paste that the full disk refuses, then a small edit that would fit: the small edit
    // must not reach the journal on top of the missing paste. Killed after each step, the
    // next start finds a text that was on screen, never the deletion laid over the text
    // without the paste.
    void fullDiskNeverJournalsOverAGap_data()
    {
        QTest::addColumn<int>("steps");
        QTest::newRow("killed after the refused paste") << 1;
        QTest::newRow("killed after the deletion") << 2;
        QTest::newRow("killed after a key") << 3;
    }
    void fullDiskNeverJournalsOverAGap()
    {
        QFETCH(int, steps);
        TmpfsMount disk(m_dir.filePath(QStringLiteral("Quilvar")), "size=96k");
        SKIP_UNLESS_MOUNTED(disk);
        const QString stored = QStringLiteral("first line of the draft\n") + QString(40 * 1024, QLatin1Char('d'));
        {
            Preferences &prefs = Preferences::instance();
            prefs.load(path());
            prefs.setText(QStringLiteral("mds"), stored);
            QVERIFY(prefs.flush());
            prefs.load(m_dir.filePath(QStringLiteral("elsewhere.json")));
        }
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--edit-on-a-full-disk"), path(), QString::number(steps)});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(60000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("edited"));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());

        QStringList onScreen;
        for (const FullDiskStep &step : fullDiskSteps(stored).mid(0, steps + 1))
            onScreen.append(step.text);
        Preferences &prefs = Preferences::instance();
        prefs.load(path());
        const std::optional<QString> recovered = prefs.textValue(QStringLiteral("mds"));
        QVERIFY(recovered);
        QVERIFY2(onScreen.contains(*recovered),
                 qPrintable(QStringLiteral("recovered %1 characters starting \"%2\"")
                                .arg(recovered->size())
                                .arg(recovered->left(30))));
        // The start stores what it recovered: still a text that was on screen.
        prefs.flush();
        prefs.load(path());
        QVERIFY(onScreen.contains(*prefs.textValue(QStringLiteral("mds"))));
        prefs.load(m_dir.filePath(QStringLiteral("elsewhere.json")));
    }

    // The user hears once that the draft cannot be stored, however many keys fail, and the
    // store tells again only after it has stored the draft since.
    void draftThatCannotBeStoredIsToldOnce()
    {
        TmpfsMount disk(m_dir.filePath(QStringLiteral("Quilvar")), "size=96k");
        SKIP_UNLESS_MOUNTED(disk);
        QList<bool> told;
        std::mutex toldMutex;
        Preferences &prefs = Preferences::instance();
        prefs.setDraftStoredListener([&](bool stored) {
            std::lock_guard lock(toldMutex);
            told.append(stored);
        });
        auto toldSoFar = [&] {
            std::lock_guard lock(toldMutex);
            return told;
        };
        prefs.load(path());
        QString text = QStringLiteral("stored");
        prefs.setText(QStringLiteral("mds"), text);
        QVERIFY(prefs.flush());
        const QString paste(120000, QLatin1Char('p'));
        for (int i = 0; i < 20; ++i) {
            text.insert(0, i == 0 ? paste : QStringLiteral("k"));
            prefs.editDraft({0, {}, i == 0 ? paste.size() : 1}, text);
            QCOMPARE(prefs.textValue(QStringLiteral("mds")), text);
        }
        QCOMPARE(toldSoFar(), QList<bool>{false});
        QVERIFY(!prefs.flush());

        // Room again: the next key stores the draft whole, and the listener hears of it.
        text.truncate(100);
        prefs.setText(QStringLiteral("mds"), text);
        QVERIFY(prefs.flush());
        QCOMPARE(toldSoFar(), (QList<bool>{false, true}));
        QCOMPARE(readJson(path()).value(QStringLiteral("mds")).toString(), text);
        prefs.setDraftStoredListener({});
        prefs.load(m_dir.filePath(QStringLiteral("elsewhere.json")));
    }

    // Edits aimed at what the replay's own structure finds hard: the seams between its
    // pieces, removals across several of them, insertions longer than a piece, a text
    // emptied and filled again. Each replay is compared with a plain QString given the
    // same edits.
    void journalReplaysEditsAtTheSeams()
    {
        const QString journal = m_dir.filePath(QStringLiteral("j"));
        QRandomGenerator random(20261218);
        QString text = draftOfSize(30000);
        const QString base = text;
        DraftJournal writer(journal);
        QVERIFY(writer.reset(text));
        for (int i = 0; i < 3000; ++i) {
            const QString before = text;
            // Near a multiple of 2048, where a piece of the replay would end.
            const qsizetype seam = qsizetype(random.bounded(int(text.size() / 2048 + 1))) * 2048;
            const qsizetype at = std::clamp<qsizetype>(seam + random.bounded(-3, 4), 0, text.size());
            switch (random.bounded(6)) {
            case 0:
                text.insert(at, QChar(QLatin1Char('a' + random.bounded(26))));
                break;
            case 1:
                text.remove(at, random.bounded(1, 3));
                break;
            case 2:
                text.remove(at, random.bounded(2000, 7000));
                break;
            case 3:
                text.insert(at, draftOfSize(random.bounded(4000, 9000)));
                break;
            case 4:
                if (random.bounded(50) == 0)
                    text.clear();
                break;
            default:
                text.replace(at, random.bounded(10), QStringLiteral("😀"));
            }
            if (text != before)
                QVERIFY(writer.append({DraftJournal::diff(before, text)}));
            if (i % 500 == 0) {
                const DraftJournal::Replay replay = DraftJournal::replay(journal, base);
                QVERIFY(replay.clean);
                QCOMPARE(*replay.text, text);
            }
        }
        const DraftJournal::Replay replay = DraftJournal::replay(journal, base);
        QVERIFY(replay.clean);
        QCOMPARE(*replay.text, text);
    }

    // A journal written before records carried the length of their text still replays.
    void journalOfTheFirstFormatReplays()
    {
        const QString journal = m_dir.filePath(QStringLiteral("j"));
        const QString base = QStringLiteral("stored");
        QByteArray bytes("QVDJ0001", 8);
        bytes.resize(24);
        qToLittleEndian<quint64>(quint64(base.size()), bytes.data() + 8);
        // The header's hash of the base text, as both formats compute it.
        DraftJournal writer(journal);
        QVERIFY(writer.reset(base));
        bytes.replace(16, 8, readBytes(journal).mid(16, 8));
        const QString inserted = QStringLiteral(" ✓");
        QByteArray payload(16, '\0');
        qToLittleEndian<quint64>(quint64(base.size()), payload.data());
        qToLittleEndian<quint64>(0, payload.data() + 8);
        payload.append(reinterpret_cast<const char *>(inserted.constData()), inserted.size() * 2);
        QByteArray head(8, '\0');
        qToLittleEndian<quint32>(quint32(payload.size()), head.data());
        qToLittleEndian<quint32>(quint32(fnv1a(payload)), head.data() + 4);
        writeBytes(journal, bytes + head + payload);
        const DraftJournal::Replay replay = DraftJournal::replay(journal, base);
        QVERIFY(replay.clean);
        QCOMPARE(*replay.text, base + inserted);
    }

    // Replaying the journal gives the typed text exactly, whatever the edits were.
    void journalReplaysRandomEdits()
    {
        const QString journal = m_dir.filePath(QStringLiteral("j"));
        QRandomGenerator random(20261215);
        QString text = draftOfSize(20000);
        DraftJournal writer(journal);
        QVERIFY(writer.reset(text));
        const QString base = text;
        const QString pieces[] = {QStringLiteral("x"), QStringLiteral("\n\n```\n"), QStringLiteral("😀"),
                                  QStringLiteral("- item\n"), draftOfSize(3000)};
        // Edits reach the journal one by one or several at once, as the writer finds them.
        QList<DraftJournal::Edit> waiting;
        for (int i = 0; i < 500; ++i) {
            const qsizetype at = random.bounded(int(text.size() + 1));
            const QString before = text;
            switch (random.bounded(3)) {
            case 0:
                text.insert(at, pieces[random.bounded(5)]);
                break;
            case 1:
                text.remove(at, random.bounded(40));
                break;
            default:
                text.replace(at, random.bounded(5), pieces[random.bounded(4)]);
            }
            waiting.append(DraftJournal::diff(before, text));
            if (random.bounded(4) == 0) {
                QVERIFY(writer.append(waiting));
                waiting.clear();
            }
        }
        QVERIFY(writer.append(waiting));
        const DraftJournal::Replay replay = DraftJournal::replay(journal, base);
        QVERIFY(replay.clean);
        QCOMPARE(*replay.text, text);
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--type-and-wait") == 0) {
        QCoreApplication application(argc, argv);
        return typeAndWait(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 4 && qstrcmp(argv[1], "--edit-on-a-full-disk") == 0) {
        QCoreApplication application(argc, argv);
        return editOnAFullDisk(QString::fromLocal8Bit(argv[2]), atoi(argv[3]));
    }
    QCoreApplication application(argc, argv);
    PreferencesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_preferences.moc"
