#include "window_harness.h"

#include "system/draft_journal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <sys/stat.h>

namespace {

const QString kDraft = QStringLiteral("the draft");

// A returning user: agreement accepted, a stored draft.
QJsonObject returningUser()
{
    return {{QStringLiteral("first_boot"), false},
            {QStringLiteral("first_boot_user"), false},
            {QStringLiteral("lang"), QStringLiteral("en")},
            {QStringLiteral("mds"), kDraft}};
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// The draft as the next start would find it: the stored one with its journal's edits.
QString storedDraft(const RunningApp &app)
{
    const QJsonValue stored = app.storedSettings().value(QStringLiteral("mds"));
    const std::optional<QString> base = stored.isString() ? std::optional(stored.toString()) : std::nullopt;
    const DraftJournal::Replay replay = DraftJournal::replay(app.settingsPath() + QStringLiteral(".journal"), base);
    return replay.text.value_or(QString());
}

// Puts the caret at the end of the editor's text and types "!": what the stored draft
// then holds is the text the editor showed.
void appendToEditor(const QString &window)
{
    const QRect g = RunningApp::geometryOf(window);
    xdotool({QStringLiteral("mousemove"), QString::number(g.x() + g.width() * 3 / 4), QString::number(g.y() + 150),
             QStringLiteral("click"), QStringLiteral("1")});
    xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("ctrl+End"), QStringLiteral("exclam")});
}

// The bottom bar is white; the scrim of a notice darkens it.
QColor barColour(const RunningApp &app, const QString &window)
{
    const QRect g = RunningApp::geometryOf(window);
    const QImage shot = app.screenshot();
    const QPoint bar(g.x() + 100, g.y() + g.height() - 20);
    return shot.rect().contains(bar) ? shot.pixelColor(bar) : QColor();
}

// The visible window of the program, painted or not.
QString anyWindow(RunningApp &running)
{
    QElapsedTimer timer;
    timer.start();
    const QString pid = QString::number(running.process().processId());
    while (timer.elapsed() < 15000) {
        const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid});
        if (!ids.isEmpty())
            return ids.split(QLatin1Char('\n')).last();
        QThread::msleep(100);
    }
    return {};
}

} // namespace

// The real program started with a document, as a desktop launcher starts it.
class LaunchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (the test runs under xvfb-run)");
    }

    // In the documents folder or anywhere else, by path or by address: the editor shows
    // the document, and the stored draft stays until the text is edited.
    void opensTheNamedDocument_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("named");
        QTest::newRow("documents folder") << "Documents/Quilvar/note.md" << "path";
        QTest::newRow("elsewhere") << "elsewhere/read me.md" << "path";
        QTest::newRow("file address") << "elsewhere/read me.md" << "address";
        // The toolkit's own option -reverse, given after "--" relative to the working folder.
        QTest::newRow("after --") << "-reverse" << "after --";
    }
    void opensTheNamedDocument()
    {
        QFETCH(QString, where);
        QFETCH(QString, named);
        RunningApp app(returningUser());
        const QString path = QDir(app.home()).filePath(where);
        const QString text = QStringLiteral("# Launched\n\nfrom the desktop");
        QVERIFY(writeFile(path, text.toUtf8()));
        QStringList arguments{path};
        if (named == QLatin1String("address"))
            arguments = {QUrl::fromLocalFile(path).toString()};
        else if (named == QLatin1String("after --"))
            arguments = {QStringLiteral("--"), where};
        QVERIFY(app.start(arguments));
        const QString window = app.waitForWindow();
        QVERIFY2(!window.isEmpty(), "no visible window");
        QCOMPARE(storedDraft(app), kDraft);
        appendToEditor(window);
        QTRY_COMPARE_WITH_TIMEOUT(storedDraft(app), text + QLatin1Char('!'), 10000);
    }

    // A later start with another document hands it to the running window and ends.
    void laterStartHandsTheDocumentOver()
    {
        RunningApp app(returningUser());
        const QString first = QDir(app.home()).filePath(QStringLiteral("first.md"));
        const QString second = QDir(app.home()).filePath(QStringLiteral("elsewhere/second.md"));
        QVERIFY(writeFile(first, "first document"));
        QVERIFY(writeFile(second, "second document"));
        QVERIFY(app.start({first}));
        const QString window = app.waitForWindow();
        QVERIFY2(!window.isEmpty(), "no visible window");
        QCOMPARE(app.startAgain({second}), 0);
        QCOMPARE(app.process().state(), QProcess::Running);
        appendToEditor(window);
        QTRY_COMPARE_WITH_TIMEOUT(storedDraft(app), QStringLiteral("second document!"), 10000);
    }

    // A file that cannot be opened shows a notice over the window; the editor keeps the
    // draft.
    void unreadableDocumentLeavesTheDraft_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("later");
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("fifo") << "fifo" << false;
        QTest::newRow("fifo, later start") << "fifo" << true;
    }
    void unreadableDocumentLeavesTheDraft()
    {
        QFETCH(QString, kind);
        QFETCH(bool, later);
        RunningApp app(returningUser());
        const QString path = QDir(app.home()).filePath(QStringLiteral("bad.md"));
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("binary"))
            QVERIFY(writeFile(path, QByteArray("\xff\xfe\x00\x80 not text", 14)));
        QString window;
        if (later) {
            QVERIFY(app.start());
            window = app.waitForWindow();
            QVERIFY2(!window.isEmpty(), "no visible window");
            QCOMPARE(app.startAgain({path}), 0);
        } else {
            QVERIFY(app.start({path}));
            window = anyWindow(app);
            QVERIFY2(!window.isEmpty(), "no visible window");
        }
        // The notice's scrim over the white bar.
        QTRY_VERIFY_WITH_TIMEOUT(barColour(app, window).isValid() && barColour(app, window).lightness() < 240, 10000);
        // The editor and the stored draft stay as they were.
        QCOMPARE(storedDraft(app), kDraft);
    }
};

QTEST_GUILESS_MAIN(LaunchTest)
#include "tst_launch.moc"
