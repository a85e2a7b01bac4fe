#include "system/single_instance.h"
#include "utils/launch_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Everything the program keeps for a user: file names, sizes, contents and times.
QStringList snapshot(const QString &folder)
{
    QStringList out;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &info : entries) {
        QFile file(info.filePath());
        file.open(QIODevice::ReadOnly);
        out << info.fileName() + QLatin1Char(' ') + info.lastModified().toString(Qt::ISODateWithMs) + QLatin1Char(' ')
                + QString::fromLatin1(file.readAll().toBase64());
    }
    return out;
}

} // namespace

// Two real processes of the program, as two starts by one user would make them.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString runtime() const { return m_home.filePath(QStringLiteral("runtime")); }
    QString config() const { return m_home.filePath(QStringLiteral(".config/Quilvar")); }

    void prepare(QProcess &process, const QStringList &arguments, const QString &workingFolder = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No Secret Service: start-up goes on without one at once.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_home.filePath(QStringLiteral("no-bus")));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        if (!workingFolder.isEmpty())
            process.setWorkingDirectory(workingFolder);
        process.setProgram(QStringLiteral(QUILVAR_BINARY));
        process.setArguments(arguments);
    }

    static void stop(QProcess &process)
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY(QDir().mkpath(runtime()));
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("Documents"))));
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("work"))));
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime().toUtf8());
    }

    void launchFile_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file");
        QTest::newRow("none") << QStringList{} << "";
        QTest::newRow("relative") << QStringList{"notes.md"} << "/work/notes.md";
        QTest::newRow("parent folder") << QStringList{"../a/b.md"} << "/a/b.md";
        QTest::newRow("absolute") << QStringList{"/tmp/x.md"} << "/tmp/x.md";
        QTest::newRow("options skipped") << QStringList{"--verbose", "-x", "a.md", "b.md"} << "/work/a.md";
        QTest::newRow("after --") << QStringList{"--", "-dash.md"} << "/work/-dash.md";
        QTest::newRow("file address") << QStringList{"file:///home/u/My%20notes.md"} << "/home/u/My notes.md";
        QTest::newRow("web address skipped") << QStringList{"https://example.org/a.md"} << "";
    }
    void launchFile()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);
        QCOMPARE(::launchFile(arguments, QStringLiteral("/work")), file);
    }

    void secondStartWakesTheFirstAndLeavesTheStore()
    {
        QProcess first;
        prepare(first, {});
        first.start();
        QVERIFY(first.waitForStarted());
        // Ready once it listens and its first-run settings are stored.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime() + QStringLiteral("/quilvar.socket")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(config() + QStringLiteral("/settings.json")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile(config() + QStringLiteral("/settings.json")).size() > 0, 20000);
        const QStringList before = snapshot(config());

        QProcess second;
        prepare(second, {QStringLiteral("notes.md")}, m_home.filePath(QStringLiteral("work")));
        second.start();
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(snapshot(config()), before);
        QCOMPARE(first.state(), QProcess::Running);
        stop(first);
    }

    void runningProgramGetsTheFile_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file");
        QTest::newRow("a file") << QStringList{"notes 中文.md"} << "work/notes 中文.md";
        QTest::newRow("no file") << QStringList{} << "";
    }
    void runningProgramGetsTheFile()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);
        SingleInstance primary;
        QVERIFY(primary.tryBecomePrimary());
        // Another in the same session finds it taken.
        SingleInstance other;
        QVERIFY(!other.tryBecomePrimary());

        QSignalSpy activated(&primary, &SingleInstance::activated);
        QProcess second;
        prepare(second, arguments, m_home.filePath(QStringLiteral("work")));
        second.start();
        QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, 15000);
        QCOMPARE(activated.first().first().toString(), file.isEmpty() ? QString() : m_home.filePath(file));
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 15000);
        QCOMPARE(second.exitCode(), 0);
    }

    // A program that was killed leaves its lock and socket; the next start is not kept out.
    void killedProgramDoesNotKeepTheNextOut()
    {
        QProcess first;
        prepare(first, {});
        first.start();
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime() + QStringLiteral("/quilvar.socket")), 20000);
        ::kill(pid_t(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished());
        QVERIFY(QFileInfo::exists(runtime() + QStringLiteral("/quilvar.lock")));

        SingleInstance next;
        QVERIFY(next.tryBecomePrimary());
        // And it listens in place of the killed one.
        QLocalSocket socket;
        socket.connectToServer(next.socketPath());
        QVERIFY(socket.waitForConnected(5000));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
