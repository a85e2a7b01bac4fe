#include "system/single_instance.h"
#include "utils/launch_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <utility>
#include <vector>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Another user: nobody, or one beside it when the tests run as nobody.
uid_t otherUser()
{
    return ::getuid() == 65534 ? 65533 : 65534;
}

// A temporary folder shared by every user, as /tmp is.
bool makeShared(const QTemporaryDir &folder)
{
    return folder.isValid() && ::chmod(QFile::encodeName(folder.path()).constData(), 01777) == 0;
}

// A real folder, not a link, that only this user can enter.
bool isPrivateFolder(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid() && (info.st_mode & 07777) == 0700;
}

mode_t modeOf(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool makeFolder(const QString &path, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    return ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), mode) == 0;
}

// The names a start might look for in the shared temporary folder: ours and the
// toolkit's own runtime folder.
QStringList namesInShared(const QString &shared)
{
    const passwd *user = ::getpwuid(::getuid());
    return {shared + QStringLiteral("/quilvar-") + QString::number(::getuid()),
            shared + QStringLiteral("/runtime-") + QString::fromLocal8Bit(user ? user->pw_name : "")};
}

// Plants what someone else left at path: "another user's" folder, open to all; "ours, open
// to all"; or a "link" to target. False with the reason when this machine does not allow it.
bool plant(const QString &path, const QString &kind, const QString &target, QString *reason)
{
    const QByteArray name = QFile::encodeName(path);
    if (kind == QLatin1String("link"))
        return ::symlink(QFile::encodeName(target).constData(), name.constData()) == 0;
    if (!makeFolder(path, 0777))
        return false;
    if (kind == QLatin1String("another user's") && ::chown(name.constData(), otherUser(), otherUser()) != 0) {
        *reason = QStringLiteral("giving a folder to another user needs root");
        return false;
    }
    return true;
}

// The lock code's environment for a test: the session runtime folder as given (unset when
// empty) and the temporary folder; the earlier values come back at the end.
class LockEnvironment
{
public:
    LockEnvironment(const QString &runtime, const QString &temp)
    {
        set("XDG_RUNTIME_DIR", runtime.isEmpty() ? QByteArray() : QFile::encodeName(runtime));
        set("TMPDIR", QFile::encodeName(temp));
    }
    ~LockEnvironment()
    {
        for (auto it = m_earlier.crbegin(); it != m_earlier.crend(); ++it)
            put(it->first, it->second);
    }

private:
    void set(const char *name, const QByteArray &value)
    {
        m_earlier.emplace_back(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
        put(name, value);
    }
    // A null value unsets.
    static void put(const char *name, const QByteArray &value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    std::vector<std::pair<const char *, QByteArray>> m_earlier;
};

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
        // The runtime and temporary folders stay this process's own (systemEnvironment
        // reads them now), so a start here and one there meet in the same place.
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

    // A later start of the real program hands "notes.md" in its working folder to primary.
    void expectHandOver(SingleInstance &primary)
    {
        QSignalSpy activated(&primary, &SingleInstance::activated);
        QProcess second;
        prepare(second, {QStringLiteral("notes.md")}, m_home.filePath(QStringLiteral("work")));
        second.start();
        QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, 15000);
        QCOMPARE(activated.first().first().toString(), m_home.filePath(QStringLiteral("work/notes.md")));
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 15000);
        QCOMPARE(second.exitCode(), 0);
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
        // Ready once it listens and every first-run setting is stored, with no write of
        // the store still on its way (the settings may reach the file in more than one write).
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime() + QStringLiteral("/quilvar.socket")), 20000);
        const auto firstRunStored = [this] {
            QFile file(config() + QStringLiteral("/settings.json"));
            if (!file.open(QIODevice::ReadOnly))
                return false;
            const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
            const bool inFlight = !QDir(config()).entryList({QStringLiteral(".quilvar-*")}, QDir::Files | QDir::Hidden).isEmpty();
            return !inFlight && stored.contains(QStringLiteral("first_boot")) && stored.contains(QStringLiteral("lang"))
                && stored.contains(QStringLiteral("theme"));
        };
        QTRY_VERIFY_WITH_TIMEOUT(firstRunStored(), 20000);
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

    // A program that was killed leaves its lock and socket; the next start is not kept out,
    // in the session's runtime folder or in the user's own beside the shared temporary one.
    void killedProgramDoesNotKeepTheNextOut_data()
    {
        QTest::addColumn<bool>("sessionRuntime");
        QTest::newRow("session runtime folder") << true;
        QTest::newRow("own folder in the temporary one") << false;
    }
    void killedProgramDoesNotKeepTheNextOut()
    {
        QFETCH(bool, sessionRuntime);
        QTemporaryDir shared;
        QVERIFY(makeShared(shared));
        const LockEnvironment environment(sessionRuntime ? runtime() : QString(), shared.path());
        const QString socketPath = SingleInstance().socketPath();
        const QString lockPath = QFileInfo(socketPath).path() + QStringLiteral("/quilvar.lock");

        QProcess first;
        prepare(first, {});
        first.start();
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath), 20000);
        ::kill(pid_t(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished());
        QVERIFY(QFileInfo::exists(lockPath));

        SingleInstance next;
        QVERIFY(next.tryBecomePrimary());
        // And it listens in place of the killed one.
        QLocalSocket socket;
        socket.connectToServer(next.socketPath());
        QVERIFY(socket.waitForConnected(5000));
    }

    // The session's runtime folder holds the lock only when no one else can enter it; else
    // the start goes on in a folder of the user's own and leaves the runtime folder be.
    void sessionRuntimeFolderOnlyWhenPrivate_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("used");
        QTest::newRow("private") << "private" << true;
        QTest::newRow("open to others") << "ours, open to all" << false;
        QTest::newRow("another user's") << "another user's" << false;
        QTest::newRow("a link to a private folder") << "link" << false;
    }
    void sessionRuntimeFolderOnlyWhenPrivate()
    {
        QFETCH(QString, kind);
        QFETCH(bool, used);
        QTemporaryDir shared;
        QTemporaryDir elsewhere;
        QVERIFY(makeShared(shared));
        QVERIFY(elsewhere.isValid());
        const QString candidate = elsewhere.filePath(QStringLiteral("runtime"));
        const QString target = elsewhere.filePath(QStringLiteral("target"));
        QVERIFY(makeFolder(target, 0700));
        QString reason;
        if (kind == QLatin1String("private"))
            QVERIFY(makeFolder(candidate, 0700));
        else if (!plant(candidate, kind, target, &reason)) {
            if (!reason.isEmpty())
                QSKIP(qPrintable(reason));
            QFAIL("could not plant the runtime folder");
        }
        const mode_t modeBefore = modeOf(candidate);

        const LockEnvironment environment(candidate, shared.path());
        SingleInstance primary;
        QVERIFY(primary.tryBecomePrimary());
        const QString folder = QFileInfo(primary.socketPath()).path();
        QVERIFY2(isPrivateFolder(folder), qPrintable(folder));
        QCOMPARE(folder == candidate, used);
        if (!used) {
            QCOMPARE(modeOf(candidate), modeBefore);
            QVERIFY(QDir(candidate).isEmpty());
        }
        expectHandOver(primary);
    }

    // Someone else got to the shared temporary folder first and left something at the names
    // a start looks for there. What is ours is used and made private; another user's folder
    // is not used and a link not followed, and the start still gets a working instance.
    void sharedTemporaryFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("used");
        QTest::newRow("nothing there") << "" << true;
        QTest::newRow("ours, open to all") << "ours, open to all" << true;
        QTest::newRow("another user's") << "another user's" << false;
        QTest::newRow("a link to a folder of ours") << "link" << false;
    }
    void sharedTemporaryFolder()
    {
        QFETCH(QString, kind);
        QFETCH(bool, used);
        QTemporaryDir shared;
        QTemporaryDir elsewhere;
        QVERIFY(makeShared(shared));
        // What a link leads to: a folder of ours that others may read.
        QVERIFY(elsewhere.isValid());
        QVERIFY(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0755) == 0);
        const QStringList planted = namesInShared(shared.path());
        QString reason;
        for (const QString &path : planted) {
            if (kind.isEmpty() || plant(path, kind, elsewhere.path(), &reason))
                continue;
            if (!reason.isEmpty())
                QSKIP(qPrintable(reason));
            QFAIL("could not plant in the shared folder");
        }

        const LockEnvironment environment(QString(), shared.path());
        SingleInstance primary;
        QVERIFY(primary.tryBecomePrimary());
        const QString folder = QFileInfo(primary.socketPath()).path();
        QVERIFY2(isPrivateFolder(folder), qPrintable(folder));
        QCOMPARE(folder == planted.first(), used);
        if (!used) {
            for (const QString &path : planted)
                QVERIFY2(QFileInfo(path).isSymLink() || QDir(path).isEmpty(), qPrintable(path));
            QVERIFY(QDir(elsewhere.path()).isEmpty());
            QCOMPARE(modeOf(elsewhere.path()), mode_t(0755));
        }
        expectHandOver(primary);
    }

    // No private folder to be had (no session runtime folder, no temporary folder to make
    // one in): each start runs alone and gets its window rather than none.
    void startsAloneWithoutAPrivateFolder()
    {
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        const LockEnvironment environment(QString(), empty.filePath(QStringLiteral("missing")));
        SingleInstance first;
        QVERIFY(first.tryBecomePrimary());
        QVERIFY(first.socketPath().isEmpty());
        SingleInstance second;
        QVERIFY(second.tryBecomePrimary());
        QVERIFY(!second.sendToPrimary({QStringLiteral("notes.md")}));
    }

    // Another user on this machine runs the lock code at the same time and holds every lock
    // it can: its own, in the shared temporary folder itself, and in folders of its own at
    // the names this user's start looks for there. It neither keeps this user's start out
    // nor hears of the files a later start hands over.
    void anotherUserGetsNeitherTheLockNorTheFiles()
    {
        if (::geteuid() != 0)
            QSKIP("running a process as another user needs root");
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("setpriv is not installed");
        QTemporaryDir shared;
        QVERIFY(makeShared(shared));
        const QStringList names = namesInShared(shared.path());
        const QStringList held{QStringLiteral("quilvar"), shared.filePath(QStringLiteral("quilvar")),
                               names.at(0) + QStringLiteral("/quilvar"), names.at(1) + QStringLiteral("/quilvar")};

        QProcess peer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), shared.path());
        peer.setProcessEnvironment(env);
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QByteArray heard;
        connect(&peer, &QProcess::readyReadStandardOutput, this, [&] { heard += peer.readAllStandardOutput(); });
        const QString other = QString::number(otherUser());
        // The build folder may be one the other user cannot enter (a checkout under /root):
        // the peer runs from a copy it can reach.
        QTemporaryDir reachable;
        const QString peerBinary = reachable.filePath(QStringLiteral("lock_peer"));
        QVERIFY(QFile::copy(QStringLiteral(LOCK_PEER_BINARY), peerBinary));
        QVERIFY(::chmod(QFile::encodeName(reachable.path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(peerBinary).constData(), 0755) == 0);
        peer.start(setpriv, QStringList{QStringLiteral("--reuid=") + other, QStringLiteral("--regid=") + other,
                                        QStringLiteral("--clear-groups"), QStringLiteral("--"), peerBinary}
                                + held);
        QVERIFY(peer.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(heard.contains("ready\n") || peer.state() == QProcess::NotRunning, 15000);
        QVERIFY2(heard.count("primary ") == held.size(), heard.constData());

        {
            const LockEnvironment environment(QString(), shared.path());
            SingleInstance primary;
            QVERIFY(primary.tryBecomePrimary());
            expectHandOver(primary);
        }
        heard += peer.readAllStandardOutput();
        QVERIFY2(!heard.contains("got "), heard.constData());
        QCOMPARE(peer.state(), QProcess::Running);
        stop(peer);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
