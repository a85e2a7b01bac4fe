#include "window_harness.h"

#include <QDir>
#include <QJsonObject>

#include <QTest>
#include <QThread>

namespace {

// A translucent colour as it shows over the window background.
QColor over(QRgb color, QRgb background = 0xFFF3F3F3)
{
    const double a = qAlpha(color) / 255.0;
    auto mix = [a](int c, int b) { return int(c * a + b * (1 - a) + 0.5); };
    return QColor(mix(qRed(color), qRed(background)), mix(qGreen(color), qGreen(background)),
                  mix(qBlue(color), qBlue(background)));
}

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 4 && qAbs(a.green() - b.green()) <= 4 && qAbs(a.blue() - b.blue()) <= 4;
}

} // namespace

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
        QCOMPARE(app.geometry(window), QRect((1920 - 1080) / 2, (1080 - 720) / 2, 1080, 720));
        QCOMPARE(app.title(window), QStringLiteral("Quilvar"));
        QTRY_COMPARE(app.storedSettings().value(QStringLiteral("lang")).toString(), stored);
        QCOMPARE(app.storedSettings().value(QStringLiteral("first_boot")), QJsonValue(false));
    }

    // What a user sees in each state, in both languages: the pane colours, the white bar,
    // the notch around the round save button, the button itself, the first-run panel.
    void statesLookRight_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("state");
        for (const char *language : {"en_US.UTF-8", "zh_CN.UTF-8"})
            for (const char *state : {"editor", "file", "first run"})
                QTest::addRow("%s %s", language, state) << language << state;
    }
    void statesLookRight()
    {
        QFETCH(QString, language);
        QFETCH(QString, state);
        const bool firstRun = state == QLatin1String("first run");
        QJsonObject settings{{QStringLiteral("first_boot"), false},
                             {QStringLiteral("lang"), language.startsWith(QLatin1String("zh")) ? "zh" : "en"},
                             {QStringLiteral("mds"), QString()}};
        if (!firstRun)
            settings.insert(QStringLiteral("first_boot_user"), false);
        RunningApp app(settings, language);
        QVERIFY(app.start());
        const QString window = app.waitForWindow();
        QVERIFY(!window.isEmpty());
        const QRect g = app.geometry(window);
        QImage shot = app.screenshot();
        if (state == QLatin1String("file")) {
            // Press the mode button until the left pane has changed over to the file
            // manager; a click on a window still busy starting up can be lost.
            for (int attempt = 0; attempt < 3 && near(shot.pixelColor(g.x() + 100, g.y() + 400), over(0xC8B8C4AB));
                 ++attempt) {
                xdotool({QStringLiteral("mousemove"), QString::number(g.x() + 200), QString::number(g.y() + 300)});
                xdotool({QStringLiteral("mousemove"), QString::number(g.x() + 270), QString::number(g.y() + 700),
                         QStringLiteral("click"), QStringLiteral("1")});
                for (int i = 0; i < 30 && near(shot.pixelColor(g.x() + 100, g.y() + 400), over(0xC8B8C4AB)); ++i) {
                    QThread::msleep(100);
                    shot = app.screenshot();
                }
            }
        }
        auto at = [&](int x, int y) { return shot.pixelColor(g.x() + x, g.y() + y); };
        // Kept for a look when a check below fails.
        shot.save(QDir::temp().filePath(QStringLiteral("quilvar-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')))));
        const QColor white(Qt::white);

        // The bar, white, across the bottom 40 pixels.
        QVERIFY(near(at(100, 700), white));
        QVERIFY(near(at(980, 700), white));
        if (state == QLatin1String("file")) {
            QVERIFY2(near(at(100, 400), over(0xC8FFF5E1)), qPrintable(at(100, 400).name()));
            // No save button and no notch in file mode.
            QVERIFY(near(at(540, 690), white));
            QVERIFY(!near(at(530, 660), white));
        } else {
            QVERIFY2(near(at(100, 400), over(0xC8B8C4AB)), qPrintable(at(100, 400).name()));
            // The save button, white, centred on the bar's top edge; around it the notch.
            QVERIFY(near(at(540, 680 - 22), white));
            QVERIFY2(!near(at(540 - 32, 683), white), qPrintable(at(508, 683).name()));
        }
        if (firstRun) {
            // The 400-pixel panel, centred in the right pane.
            QVERIFY(near(at(810, 145), white));
            QVERIFY(near(at(810, 680 - 145), white));
            QVERIFY(!near(at(810, 130), white));
        } else if (state == QLatin1String("editor")) {
            QVERIFY2(near(at(800, 600), over(0xC8FFF5E1)), qPrintable(at(800, 600).name()));
        }
    }
};

QTEST_GUILESS_MAIN(WindowTest)
#include "tst_window.moc"
