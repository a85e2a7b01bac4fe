/*
 * Drives the application's start-up coroutine from different stored settings and checks what ends
 * up in the global state, in the settings file and in the credential store. A typical test writes
 * a JSON file, resets the state, loads the file, installs a substitute credential store and then
 * runs preBoot() to its end, in that order, because preBoot() works from whatever is installed at
 * that moment. These objects are process-wide, so a test sets up what it depends on instead of
 * relying on the one before. The last test leaves start-up and checks that a window rebuild keeps
 * the state.
 */
#include "stored_preferences.h"

#include "pages/restart_interface.h"
#include "pages/restart_wrapper.h"
#include "res/color.h"
#include "system/bound_password.h"
#include "system/credential_store.h"
#include "system/preferences.h"
#include "utils/app_state.h"
#include "utils/preboot.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(std::optional<QString>)

// Answers a read only when told to, as a keyring that takes its time.
class HeldCredentialStore : public QObject, public CredentialStore
{
    Q_OBJECT
public:
    QString secret;
    // Goes up only after the wait in read() has ended, so a test can tell that a late answer
    // really arrived.
    int answered = 0;

    QCoro::Task<ReadResult> read() override
    {
        auto answering = qCoro(this, &HeldCredentialStore::answer);
        // Suspends the read until answer() is emitted. A signal is not remembered, so an emission
        // before this point would be missed and the read would go on waiting.
        co_await answering;
        ++answered;
        co_return ReadResult{true, secret};
    }
    QCoro::Task<bool> write(QString) override { co_return false; }

Q_SIGNALS:
    void answer();
};

// Runs start-up against a stored preferences file and an in-memory credential store.
class StartupTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // Borrowed pointer to the store of the last boot(); ownership goes to
    // CredentialStore::setInstance. Tests that install another store directly do not update it.
    MemoryCredentialStore *m_secrets = nullptr;

    int m_run = 0;
    // A new file per start, as a new process would see a file it never cached.
    QString prefsPath() const { return m_home.filePath(QStringLiteral("settings-%1.json").arg(m_run)); }

    void boot(const QJsonObject &stored, const QString &systemLang = QStringLiteral("en-US"))
    {
        // Counting up comes first so that the write, the load and later stored() calls agree on
        // one path: the first start uses settings-1.json.
        ++m_run;
        QFile file(prefsPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(stored).toJson());
        file.close();
        app() = AppState{};
        Preferences::instance().load(prefsPath());
        auto secrets = std::make_unique<MemoryCredentialStore>();
        m_secrets = secrets.get();
        CredentialStore::setInstance(std::move(secrets));
        systemLanguage() = [systemLang] { return systemLang; };
        // Spins an event loop until the coroutine is done, so callers can check the state at once.
        // Work that start-up leaves running, such as a password migration, may still be pending.
        QCoro::waitFor(preBoot());
    }

    QJsonObject stored() const { return storedPreferences(prefsPath()); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // readData scans below HOME; keep it in the sandbox.
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral(".config")).toUtf8());
    }

    // The tags mix underscore and hyphen forms, so both separators must work. zu-ZA guards against
    // matching on the first letter alone, and C is a locale that names no language.
    void firstRunLanguage_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("zh_CN") << "zh_CN" << true;
        QTest::newRow("zh-Hant-TW") << "zh-Hant-TW" << true;
        QTest::newRow("zh_TW") << "zh_TW" << true;
        QTest::newRow("en_US") << "en_US" << false;
        QTest::newRow("zu is not zh") << "zu-ZA" << false;
        QTest::newRow("C locale") << "C" << false;
    }
    void firstRunLanguage()
    {
        QFETCH(QString, system);
        QFETCH(bool, chinese);
        boot({}, system);
        QCOMPARE(app().lang, chinese ? &chineseStringTable() : &englishStringTable());
        QCOMPARE(app().previewMds.text(), QStringLiteral("# Markdown Editor : )"));
        QVERIFY(app().showAgreement);
        QVERIFY(!app().isBound);
        const QJsonObject s = stored();
        QCOMPARE(s.value(QStringLiteral("lang")).toString(), chinese ? QStringLiteral("zh") : QStringLiteral("en"));
        // Comparing QJsonValue objects checks type and presence too. With toBool() a missing key
        // would also read as false and pass.
        QCOMPARE(s.value(QStringLiteral("first_boot")), QJsonValue(false));
        QCOMPARE(s.value(QStringLiteral("theme")), QJsonValue(1));
    }

    void laterRunLanguage_data()
    {
        QTest::addColumn<QJsonValue>("lang");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("zh") << QJsonValue(QStringLiteral("zh")) << true;
        QTest::newRow("fr") << QJsonValue(QStringLiteral("fr")) << false;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("ZH is not zh") << QJsonValue(QStringLiteral("ZH")) << false;
        QTest::newRow("wrong type") << QJsonValue(true) << false;
    }
    void laterRunLanguage()
    {
        QFETCH(QJsonValue, lang);
        QFETCH(bool, chinese);
        QJsonObject prefs{{QStringLiteral("first_boot"), false}};
        if (!lang.isUndefined())
            prefs.insert(QStringLiteral("lang"), lang);
        // The system language is only looked at on the first run.
        boot(prefs, QStringLiteral("zh-CN"));
        QCOMPARE(app().lang, chinese ? &chineseStringTable() : &englishStringTable());
        // Start-up leaves the stored language as it was, even one it does not support: "fr"
        // selects English yet stays "fr". For the absent row value() returns Undefined, which
        // equals the fetched value.
        QCOMPARE(stored().value(QStringLiteral("lang")), lang);
    }

    // In these rows a number that names no theme falls back to 1, and so does a value that is not
    // a whole number: 2.5 is not cut down to 2, and the text "2" is not parsed.
    void theme_data()
    {
        QTest::addColumn<QJsonValue>("theme");
        QTest::addColumn<int>("applied");
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 1;
        QTest::newRow("2") << QJsonValue(2) << 2;
        QTest::newRow("3") << QJsonValue(3) << 3;
        QTest::newRow("7") << QJsonValue(7) << 1;
        QTest::newRow("-1") << QJsonValue(-1) << 1;
        QTest::newRow("text") << QJsonValue(QStringLiteral("2")) << 1;
        QTest::newRow("fraction") << QJsonValue(2.5) << 1;
    }
    void theme()
    {
        QFETCH(QJsonValue, theme);
        QFETCH(int, applied);
        QJsonObject prefs{{QStringLiteral("first_boot"), false}};
        if (!theme.isUndefined())
            prefs.insert(QStringLiteral("theme"), theme);
        boot(prefs);
        const ThemeColors expected = themeColors(applied);
        QCOMPARE(app().textBgColor, expected.textBg);
        QCOMPARE(app().editBgColor, expected.editBg);
        // The applied number is written back, so a bad value is replaced on disk: 7 becomes 1, and
        // an absent theme is stored as 1.
        QCOMPARE(stored().value(QStringLiteral("theme")), QJsonValue(applied));
    }

    void storedValues()
    {
        boot({{QStringLiteral("first_boot"), false},
              {QStringLiteral("first_boot_user"), false},
              {QStringLiteral("mds"), QStringLiteral("draft ✓")},
              {QStringLiteral("webdav_url"), QStringLiteral("https://dav.example/")},
              {QStringLiteral("webdav_account"), QString()}});
        QVERIFY(!app().showAgreement);
        QCOMPARE(app().previewMds.text(), QStringLiteral("draft ✓"));
        QCOMPARE(app().davUrl, QStringLiteral("https://dav.example/"));
        QVERIFY(app().isBound); // the URL alone decides
        QVERIFY(!app().isFileMode);
    }

    void wrongTypesCountAsAbsent()
    {
        boot({{QStringLiteral("first_boot"), QStringLiteral("false")},
              {QStringLiteral("first_boot_user"), 0},
              {QStringLiteral("mds"), 42},
              {QStringLiteral("webdav_url"), true}});
        QVERIFY(app().showAgreement);
        QCOMPARE(app().previewMds.text(), QStringLiteral("# Markdown Editor : )"));
        QVERIFY(!app().isBound);
        // "first_boot" of the wrong type is a first run, which stores a real boolean.
        QCOMPARE(stored().value(QStringLiteral("first_boot")), QJsonValue(false));
    }

    void unreadableStoreGivesDefaults()
    {
        // Set up by hand because boot() writes only valid JSON. A file that fails to parse must
        // act like an empty one and not stop start-up.
        ++m_run;
        QFile file(prefsPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{ not json");
        file.close();
        app() = AppState{};
        Preferences::instance().load(prefsPath());
        CredentialStore::setInstance(std::make_unique<MemoryCredentialStore>());
        QCoro::waitFor(preBoot());
        QVERIFY(app().showAgreement);
        QCOMPARE(app().previewMds.text(), QStringLiteral("# Markdown Editor : )"));
        QCOMPARE(app().textBgColor, themeColors(1).textBg);
    }

    void legacyPasswordMigrates()
    {
        boot({{QStringLiteral("first_boot"), false},
              {QStringLiteral("webdav_url"), QStringLiteral("https://dav.example/")},
              {QStringLiteral("webdav_key"), QStringLiteral("pä密码")}});
        QCOMPARE(app().davPassword, QStringLiteral("pä密码"));
        QVERIFY(BoundPassword::instance().isKnown());
        // The move to the credential store runs on after start-up, so this turns the event loop
        // until it ends. The store and the file are checked only then; earlier they might still
        // show the old situation.
        QTRY_VERIFY(!BoundPassword::instance().isMigrating());
        QCOMPARE(m_secrets->secret, std::optional<QString>(QStringLiteral("pä密码")));
        QVERIFY(!stored().contains(QStringLiteral("webdav_key")));
        // Known from the legacy preference: the store is written, never read.
        QCoro::waitFor(BoundPassword::instance().whenKnown());
        QCOMPARE(app().davPassword, QStringLiteral("pä密码"));
        QCOMPARE(m_secrets->reads, 0);
    }

    // A password bound while the store's read is under way is the one kept; the read's
    // answer, when it comes, is dropped.
    void bindingWinsOverARead()
    {
        boot({{QStringLiteral("first_boot"), false}, {QStringLiteral("webdav_url"), QStringLiteral("https://dav.example/")}});
        HeldCredentialStore *held = nullptr;
        {
            auto store = std::make_unique<HeldCredentialStore>();
            held = store.get();
            store->secret = QStringLiteral("stored");
            CredentialStore::setInstance(std::move(store));
        }
        // Starts the read, which now hangs in HeldCredentialStore::read() until answer() is
        // emitted. The held store had to replace the one from boot() first, so that it is the one
        // being asked.
        auto first = BoundPassword::instance().whenKnown();
        QVERIFY(BoundPassword::instance().isReading());
        QVERIFY(!first.isReady());
        BoundPassword::instance().set(QStringLiteral("bound"));
        // set() alone must release this waiter. The store's answer is emitted further down, so if
        // the waiter depended on it, waitFor() would not return.
        QCoro::waitFor(std::move(first));
        QCOMPARE(app().davPassword, QStringLiteral("bound"));
        Q_EMIT held->answer();
        // Waits until the resumed read has passed its counter; checking the password sooner would
        // prove nothing about the late answer "stored".
        QTRY_COMPARE(held->answered, 1);
        QCOMPARE(app().davPassword, QStringLiteral("bound"));
        QVERIFY(BoundPassword::instance().isKnown());
        // Takes the held store out again, so that no later read waits for an emission that nobody
        // makes.
        CredentialStore::setInstance(std::make_unique<MemoryCredentialStore>());
    }

    // The legacy key may be deleted only after the store has accepted the password. Here the write
    // fails, and removing the key would lose the only lasting copy.
    void legacyPasswordStaysWhenTheStoreFails()
    {
        ++m_run;
        QJsonObject prefs{{QStringLiteral("first_boot"), false}, {QStringLiteral("webdav_key"), QStringLiteral("secret")}};
        QFile file(prefsPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(prefs).toJson());
        file.close();
        app() = AppState{};
        Preferences::instance().load(prefsPath());
        auto secrets = std::make_unique<MemoryCredentialStore>();
        secrets->available = false;
        CredentialStore::setInstance(std::move(secrets));
        QCoro::waitFor(preBoot());
        QCOMPARE(app().davPassword, QStringLiteral("secret"));
        QTRY_VERIFY(!BoundPassword::instance().isMigrating());
        QCOMPARE(stored().value(QStringLiteral("webdav_key")).toString(), QStringLiteral("secret"));
    }

    void passwordFromCredentialStore_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<std::optional<QString>>("secret");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stored") << true << std::optional<QString>(QStringLiteral("pw")) << "pw";
        QTest::newRow("absent") << true << std::optional<QString>() << "";
        QTest::newRow("store unavailable") << false << std::optional<QString>(QStringLiteral("pw")) << "";
    }
    void passwordFromCredentialStore()
    {
        QFETCH(bool, available);
        QFETCH(std::optional<QString>, secret);
        QFETCH(QString, expected);
        ++m_run;
        app() = AppState{};
        // No file was written for this run, so the load finds nothing at the path and start-up
        // goes on as a first run.
        Preferences::instance().load(prefsPath());
        auto secrets = std::make_unique<MemoryCredentialStore>();
        MemoryCredentialStore *store = secrets.get();
        secrets->available = available;
        secrets->secret = secret;
        CredentialStore::setInstance(std::move(secrets));
        QCoro::waitFor(preBoot());
        // Start-up leaves the store alone; the first use of the password reads it.
        QCOMPARE(store->reads, 0);
        QVERIFY(!BoundPassword::instance().isKnown());
        QCoro::waitFor(BoundPassword::instance().whenKnown());
        QCOMPARE(app().davPassword, expected);
        QCOMPARE(store->reads, 1);
        // A second request is served from what is known. This also holds after an absent or failed
        // read: the count stays 1 and the store is not asked again.
        QCoro::waitFor(BoundPassword::instance().whenKnown());
        QCOMPARE(app().davPassword, expected);
        QCOMPARE(store->reads, 1);
        // The password never reaches the preferences file.
        QVERIFY(!stored().contains(QStringLiteral("webdav_key")));
    }

    void restartRebuildsOnceAndKeepsState()
    {
        boot({{QStringLiteral("first_boot"), false}, {QStringLiteral("first_boot_user"), false}});
        RestartWrapper window;
        window.setGeometry(100, 80, 1080, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect geometry = window.geometry();
        QPointer<QWidget> oldRoot = window.root();
        QSignalSpy rebuilt(&window, &RestartWrapper::rebuilt);

        app().previewMds = QStringLiteral("changed before");
        restartInterface(oldRoot);
        restartInterface(oldRoot);
        app().isFileMode = true; // a change after the request is still seen
        // Nothing has been rebuilt yet: the request is carried out later from the event loop,
        // which is why isFileMode could still change after it.
        QCOMPARE(rebuilt.count(), 0);
        QTRY_COMPARE(rebuilt.count(), 1);
        // Gives a second, unwanted rebuild time to show up before the count is checked again.
        QTest::qWait(50);
        QCOMPARE(rebuilt.count(), 1);
        QTRY_VERIFY(oldRoot.isNull());
        QVERIFY(window.root());
        QCOMPARE(window.geometry(), geometry);
        QCOMPARE(app().previewMds.text(), QStringLiteral("changed before"));
        QVERIFY(app().isFileMode);
        QCOMPARE(window.windowTitle(), QStringLiteral("Quilvar"));
        // The state is global and outlives this test, so file mode is switched off again.
        app().isFileMode = false;
    }
};

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
