#include "system/credential_store.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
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
};

QTEST_GUILESS_MAIN(KeyringLateTest)
#include "tst_keyring_late.moc"
