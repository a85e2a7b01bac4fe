#include "scripted_server.h"

#include "pages/dialogs/notice_dialog.h"
#include "pages/files/file_page.h"
#include "pages/restart_wrapper.h"
#include "system/bound_password.h"
#include "system/credential_store.h"
#include "system/preferences.h"
#include "utils/app_state.h"
#include "utils/preboot.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <utility>
#include <vector>

namespace {

// A Secret Service that takes longer than the program waits: as a locked keyring whose
// unlock prompt is answered late. Calls are held until the test answers them, with an error;
// from then on every call is answered at once.
class LateSecretService : public QDBusVirtualObject
{
public:
    int received = 0;
    int answered = 0;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        ++received;
        m_held.push_back({message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                   QStringLiteral("the prompt was dismissed")),
                          connection});
        if (m_answering)
            answerAll();
        return true;
    }
    void answerAll()
    {
        m_answering = true;
        for (auto &[reply, connection] : std::exchange(m_held, {})) {
            connection.send(reply);
            ++answered;
        }
    }
    void holdAnswers()
    {
        m_answering = false;
        received = answered = 0;
    }

private:
    bool m_answering = false;
    std::vector<std::pair<QDBusMessage, QDBusConnection>> m_held;
};

} // namespace

class KeyringLateTest : public QObject
{
    Q_OBJECT

    LateSecretService m_service;
    QTemporaryDir m_home;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // readData scans below HOME; keep it in the sandbox.
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral(".config")).toUtf8());
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus: the test command starts one with dbus-run-session");
        QVERIFY(bus.registerVirtualObject(QStringLiteral("/"), &m_service, QDBusConnection::SubPath));
        QVERIFY2(bus.registerService(QStringLiteral("org.freedesktop.secrets")),
                 "another Secret Service owns the name on this bus");
    }

    void lateAnswerIsIgnored_data()
    {
        QTest::addColumn<bool>("write");
        QTest::newRow("read at start-up") << false;
        QTest::newRow("write when binding") << true;
    }
    void lateAnswerIsIgnored()
    {
        QFETCH(bool, write);
        CredentialStore::setInstance(makeSystemCredentialStore());
        m_service.holdAnswers();
        if (write) {
            QVERIFY(!QCoro::waitFor(CredentialStore::instance().write(QStringLiteral("secret"))));
        } else {
            const CredentialStore::ReadResult result = QCoro::waitFor(CredentialStore::instance().read());
            QVERIFY(!result.ok);
            QVERIFY(!result.secret);
        }
        // The call reached the keyring and gave up at its bound: nothing has been answered yet.
        QVERIFY(m_service.received > 0);
        QCOMPARE(m_service.answered, 0);

        // The answer arrives after all and reaches a job that is still there, which then goes.
        m_service.answerAll();
        QTRY_COMPARE_WITH_TIMEOUT(keychainJobsAlive(), 0, 10000);
    }

    // Start-up with a keyring that holds every call: the first window is shown and painted
    // without the keyring being asked at all. A sync then asks it, shows its dialog while
    // it waits, and goes on to the server once the keyring answers (here: it could not
    // give the password), or, stopped meanwhile, ends at once and never reaches the server.
    void firstWindowAndSyncWithASilentKeyring_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("the keyring answers") << false;
        QTest::newRow("stopped while waiting") << true;
    }
    void firstWindowAndSyncWithASilentKeyring()
    {
        QFETCH(bool, stop);
        ScriptedServer server([](const ScriptedServer::Request &) {
            return ScriptedServer::Answer{ScriptedServer::response(401)};
        });
        const QString settings = m_home.filePath(QStringLiteral("settings-%1.json").arg(stop));
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(QJsonDocument(QJsonObject{{QStringLiteral("first_boot"), false},
                                                     {QStringLiteral("first_boot_user"), false},
                                                     {QStringLiteral("webdav_url"), server.url(QStringLiteral("/dav"))},
                                                     {QStringLiteral("webdav_account"), QStringLiteral("u")}})
                               .toJson()) > 0);
        file.close();
        app() = AppState{};
        Preferences::instance().load(settings);
        CredentialStore::setInstance(makeSystemCredentialStore());
        m_service.holdAnswers();

        QCoro::waitFor(preBoot());
        app().isFileMode = true;
        RestartWrapper window;
        window.resize(1080, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(m_service.received, 0);
        QVERIFY(!BoundPassword::instance().isKnown());

        FilePageState *pane = window.findChild<FilePage *>()->state();
        QWidget *root = window.root();
        auto syncing = pane->_cloudSync();
        QCOMPARE(NoticeDialog::stack(root).size(), 1);
        NoticeDialog *waiting = NoticeDialog::stack(root).last();
        QCOMPARE(waiting->objectName(), QStringLiteral("cloudProgressDialog"));
        QTRY_VERIFY(m_service.received > 0);
        QVERIFY(server.requests().isEmpty());

        if (stop) {
            waiting->card()->buttons().first()->click();
            QTRY_VERIFY(NoticeDialog::stack(root).isEmpty());
            m_service.answerAll();
            QTRY_VERIFY(syncing.isReady());
            QVERIFY(BoundPassword::instance().isKnown());
            QVERIFY(server.requests().isEmpty());
            QVERIFY(NoticeDialog::stack(root).isEmpty());
        } else {
            m_service.answerAll();
            QTRY_VERIFY(syncing.isReady());
            QVERIFY(!server.requests().isEmpty());
            QCOMPARE(NoticeDialog::stack(root).size(), 1);
            NoticeDialog *failed = NoticeDialog::stack(root).last();
            QCOMPARE(failed->objectName(), QStringLiteral("cloudFailDialog"));
            QCOMPARE(failed->findChild<QLabel *>(QStringLiteral("cloudDetail"))->text().section(QStringLiteral(": "), 1),
                     QStringLiteral("The server answered HTTP 401"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(keychainJobsAlive(), 0, 10000);
        app().isFileMode = false;
    }
};

QTEST_MAIN(KeyringLateTest)
#include "tst_keyring_late.moc"
