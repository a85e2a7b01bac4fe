/*
 * Starts the program under a given locale and checks the geometry and title of its first window,
 * then the settings it stored. Without an X display the whole test is skipped.
 */
#include "window_harness.h"

#include <QTest>

class WindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (the test runs under xvfb-run)");
    }

    // The window opens sized and centred on the 1920x1080 screen, titled, in the
    // system language on the first run.
    void opensCentredInTheSystemLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("stored");
        QTest::newRow("en_US") << "en_US.UTF-8" << "en";
        QTest::newRow("zh_CN") << "zh_CN.UTF-8" << "zh";
    }
    void opensCentredInTheSystemLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, stored);
        RunningApp app({}, language);
        QVERIFY(app.start());
        const QString window = app.waitForWindow();
        QVERIFY2(!window.isEmpty(), "no visible window");
        // The left edge is (1920 - 1080) / 2 = 420 and the top is (1080 - 720) / 2 = 180.
        QCOMPARE(app.geometry(window), QRect((1920 - 1080) / 2, (1080 - 720) / 2, 1080, 720));
        QCOMPARE(app.title(window), QStringLiteral("Quilvar"));
        // The settings may reach the file after the window shows, hence the retries.
        QTRY_COMPARE(app.storedSettings().value(QStringLiteral("lang")).toString(), stored);
        // A missing key would read as undefined, which does not equal false, so first_boot must
        // really be stored.
        QCOMPARE(app.storedSettings().value(QStringLiteral("first_boot")), QJsonValue(false));
    }
};

QTEST_GUILESS_MAIN(WindowTest)
#include "test_window.moc"
