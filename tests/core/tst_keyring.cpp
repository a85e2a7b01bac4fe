/*
 * Checks that the WebDAV password ends up in the system keyring and can be read back from there.
 * One test starts the program's state twice from the same settings file, first with the password
 * in it and then without; the other uses the credential store directly. Preferences, the store and
 * app() are shared by the whole process, so each start resets or replaces them before preBoot()
 * runs.
 */
#include "stored_preferences.h"

#include "system/bound_password.h"
#include "system/credential_store.h"
#include "system/preferences.h"
#include "utils/app_state.h"
#include "utils/preboot.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// Against the real Secret Service (gnome-keyring in the private session bus that the
// test command starts).
class KeyringTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A skip here skips every test of the class, so without a session bus none of them reaches the
    // keyring.
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no session bus: run through scripts/test.sh, which starts gnome-keyring");
    }

    void legacyPasswordMovesIntoTheKeyring()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("first_boot"), false},
                                             {QStringLiteral("webdav_url"), QStringLiteral("https://dav.example/")},
                                             {QStringLiteral("webdav_key"), QStringLiteral("pä密码 legacy")}})
                       .toJson());
        // Closing flushes the file; load() below opens it by path and might otherwise find it
        // incomplete.
        file.close();

        app() = AppState{};
        Preferences::instance().load(path);
        CredentialStore::setInstance(makeSystemCredentialStore());
        QCoro::waitFor(preBoot());
        QCOMPARE(app().davPassword, QStringLiteral("pä密码 legacy"));
        // The move into the keyring goes on after start-up.
        QTRY_VERIFY(!BoundPassword::instance().isMigrating());
        QVERIFY(Preferences::instance().flush());
        QVERIFY(!storedPreferences(path).contains(QStringLiteral("webdav_key")));

        // A later start reads it back from the keyring alone.
        app() = AppState{};
        // The settings file has just been shown to hold no webdav_key, so the password can now
        // come from nowhere but the keyring.
        Preferences::instance().load(path);
        CredentialStore::setInstance(makeSystemCredentialStore());
        QCoro::waitFor(preBoot());
        // preBoot() can return before the password is known, so the test waits for it before
        // comparing.
        QCoro::waitFor(BoundPassword::instance().whenKnown());
        QCOMPARE(app().davPassword, QStringLiteral("pä密码 legacy"));
    }

    // The non-ASCII text shows that the secret survives the round trip unchanged.
    void writeThenRead()
    {
        CredentialStore::setInstance(makeSystemCredentialStore());
        QVERIFY(QCoro::waitFor(CredentialStore::instance().write(QStringLiteral("second 密码"))));
        const auto result = QCoro::waitFor(CredentialStore::instance().read());
        QVERIFY(result.ok);
        QCOMPARE(result.secret, std::optional<QString>(QStringLiteral("second 密码")));
    }
};

QTEST_GUILESS_MAIN(KeyringTest)
#include "tst_keyring.moc"
