#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Stands where a running Quilvar would: holds the lock and listens on the socket in the
// private folder, answering every start that hands something over as the real one does.
class FakePrimary
{
public:
    explicit FakePrimary(const QString &folder)
        : m_lock(folder + QStringLiteral("/quilvar.lock"))
    {
        m_locked = m_lock.tryLock(0);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        m_listening = m_server.listen(folder + QStringLiteral("/quilvar.socket"));
        QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] {
            while (QLocalSocket *socket = m_server.nextPendingConnection()) {
                ++m_contacts;
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                    QDataStream in(socket);
                    in.startTransaction();
                    QStringList files;
                    in >> files;
                    if (!in.commitTransaction())
                        return;
                    m_files += files;
                    socket->write("ok");
                    socket->flush();
                });
            }
        });
    }

    bool isReady() const { return m_locked && m_listening; }
    int contacts() const { return m_contacts; }
    QStringList files() const { return m_files; }

private:
    QLockFile m_lock;
    QLocalServer m_server;
    bool m_locked = false;
    bool m_listening = false;
    int m_contacts = 0;
    QStringList m_files;
};

struct Finished
{
    bool ended = false;
    int code = -1;
    QString out;
    QString err;
};

} // namespace

// The program's command line, run with no display at all, while a running copy holds the
// lock: what must be answered alone is, and what must be handed over is.
class CommandLineTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_DOCUMENTS_DIR"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        return env;
    }

    // Runs the program to its end, serving the fake primary's socket meanwhile.
    Finished run(const QStringList &arguments, const QString &platform = {})
    {
        QProcess program;
        QProcessEnvironment env = environment();
        if (!platform.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(m_home.path());
        program.start(QStringLiteral(QUILVAR_BINARY), arguments);
        Finished result;
        if (!program.waitForStarted(10000))
            return result;
        QDeadlineTimer deadline(20000);
        while (program.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            program.waitForFinished(20);
        }
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
            return result;
        }
        result.ended = program.exitStatus() == QProcess::NormalExit;
        result.code = program.exitCode();
        result.out = QString::fromUtf8(program.readAllStandardOutput());
        result.err = QString::fromUtf8(program.readAllStandardError());
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("runtime"))));
        QVERIFY(QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    // Answered on standard output with status 0, with no display, and the running copy
    // never hears of it.
    void answersAlone_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");
        const QString settings = m_home.filePath(QStringLiteral("config/Quilvar/settings.json"));
        const QString documents = m_home.filePath(QStringLiteral("Documents/Quilvar"));
        const QStringList usage{QStringLiteral("Usage: quilvar [FILE]"), QStringLiteral("second start"), settings,
                                documents};
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << usage;
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << usage;
        QTest::newRow("--help with a file") << QStringList{QStringLiteral("note.md"), QStringLiteral("--help")} << usage;
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")}
                                   << QStringList{QStringLiteral("quilvar " QUILVAR_VERSION "\n")};
    }
    void answersAlone()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        FakePrimary primary(m_home.filePath(QStringLiteral("runtime")));
        QVERIFY(primary.isReady());
        const Finished finished = run(arguments);
        QVERIFY2(finished.ended, qPrintable(finished.err));
        QCOMPARE(finished.code, 0);
        for (const QString &part : expected)
            QVERIFY2(finished.out.contains(part), qPrintable(finished.out));
        QCOMPARE(primary.contacts(), 0);
        // Nothing of the program's own was made: no settings, no documents folder.
        QVERIFY(!QFileInfo::exists(m_home.filePath(QStringLiteral("config"))));
        QVERIFY(!QFileInfo::exists(m_home.filePath(QStringLiteral("Documents"))));
    }

    // A second start hands its file to the running copy and ends (the toolkit still
    // starts, here on no screen); after "--" a name that looks like an option (the
    // toolkit's -reverse) is a file.
    void handsFilesOver_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file");
        QTest::newRow("a file") << QStringList{QStringLiteral("note.md")} << "note.md";
        QTest::newRow("-- -reverse") << QStringList{QStringLiteral("--"), QStringLiteral("-reverse")} << "-reverse";
        QTest::newRow("-- --help") << QStringList{QStringLiteral("--"), QStringLiteral("--help")} << "--help";
        QTest::newRow("-- -style x") << QStringList{QStringLiteral("--"), QStringLiteral("-style"), QStringLiteral("x")}
                                     << "-style";
    }
    void handsFilesOver()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);
        FakePrimary primary(m_home.filePath(QStringLiteral("runtime")));
        QVERIFY(primary.isReady());
        const Finished finished = run(arguments, QStringLiteral("offscreen"));
        QVERIFY2(finished.ended, qPrintable(finished.err));
        QCOMPARE(finished.code, 0);
        QCOMPARE(primary.contacts(), 1);
        QCOMPARE(primary.files(), QStringList{QDir(m_home.path()).filePath(file)});
        QVERIFY(finished.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
