#include "system/credential_store.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

namespace {

// A Secret Service that takes longer than the program waits: as a locked keyring whose
// unlock prompt is answered late. Every call is answered, with an error, after kLateMs.
class LateSecretService : public QDBusVirtualObject
{
public:
    static constexpr int kLateMs = 3600;
    int received = 0;
    int answered = 0;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        ++received;
        const QDBusMessage reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                           QStringLiteral("the prompt was dismissed"));
        QTimer::singleShot(kLateMs, this, [this, reply, connection] {
            QDBusConnection(connection).send(reply);
            ++answered;
        });
        return true;
    }
};

} // namespace

class KeyringLateTest : public QObject
{
    Q_OBJECT

    LateSecretService m_service;

private Q_SLOTS:
    void initTestCase()
    {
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
        const int before = m_service.received;
        QElapsedTimer timer;
        timer.start();
        if (write) {
            QVERIFY(!QCoro::waitFor(CredentialStore::instance().write(QStringLiteral("secret"))));
        } else {
            const CredentialStore::ReadResult result = QCoro::waitFor(CredentialStore::instance().read());
            QVERIFY(!result.ok);
            QVERIFY(!result.secret);
        }
        // The call gave up at its bound, before the keyring answered.
        QVERIFY(m_service.received > before);
        QVERIFY(m_service.answered < m_service.received);
        QVERIFY(timer.elapsed() < LateSecretService::kLateMs);

        // The answer arrives after all and reaches a job that is still there, which then goes.
        QTRY_COMPARE_WITH_TIMEOUT(m_service.answered, m_service.received, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(keychainJobsAlive(), 0, 10000);
    }
};

QTEST_GUILESS_MAIN(KeyringLateTest)
#include "tst_keyring_late.moc"
