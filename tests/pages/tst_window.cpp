#include "window_harness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

namespace {

// A translucent colour as it shows over the window background.
QColor over(QRgb color, QRgb background = 0xFFF3F3F3)
{
    const double a = qAlpha(color) / 255.0;
    auto mix = [a](int c, int b) { return int(c * a + b * (1 - a) + 0.5); };
    return QColor(mix(qRed(color), qRed(background)), mix(qGreen(color), qGreen(background)),
                  mix(qBlue(color), qBlue(background)));
}

bool near(const QColor &a, const QColor &b, int tolerance = 4)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// Screenshots until one satisfies the condition, or the last one after the time-out.
QImage waitForShot(const RunningApp &app, const std::function<bool(const QImage &)> &condition, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    QImage shot = app.screenshot();
    while (!condition(shot) && timer.elapsed() < timeoutMs) {
        QThread::msleep(50);
        shot = app.screenshot();
    }
    return shot;
}

void click(const QRect &window, int x, int y)
{
    xdotool({QStringLiteral("mousemove"), QString::number(window.x() + x), QString::number(window.y() + y),
             QStringLiteral("click"), QStringLiteral("1")});
}

void keys(const QString &window, const QStringList &keys)
{
    QStringList arguments{QStringLiteral("key"), QStringLiteral("--window"), window};
    xdotool(arguments + keys);
}

// How much darker than the background a band of the picture is: the ink of its text.
qint64 ink(const QImage &shot, const QRect &area)
{
    const int background = qGray(shot.pixel(area.topLeft()));
    qint64 sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            sum += qMax(0, background - qGray(shot.pixel(x, y)));
    return sum;
}

// The rows of area holding text, as bands from top to bottom.
QList<QRect> textBands(const QImage &shot, const QRect &area)
{
    const int background = qGray(shot.pixel(area.topLeft()));
    QList<QRect> bands;
    int start = -1;
    for (int y = area.top(); y <= area.bottom() + 1; ++y) {
        bool dark = false;
        for (int x = area.left(); y <= area.bottom() && x <= area.right() && !dark; ++x)
            dark = background - qGray(shot.pixel(x, y)) > 60;
        if (dark && start < 0)
            start = y;
        if (!dark && start >= 0) {
            bands.append(QRect(area.left(), start, area.width(), y - start));
            start = -1;
        }
    }
    return bands;
}

// The screenshots of a run, to look at while it runs; the folder goes when the test ends.
QTemporaryDir &shotFolder()
{
    static QTemporaryDir folder;
    return folder;
}

QString saveShot(const QImage &shot, const QString &name)
{
    const QString path = shotFolder().filePath(QStringLiteral("quilvar-%1.png").arg(name));
    shot.save(path);
    return path;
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
        // The window carries the program's icon for the task bar and the title bar.
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_ICON")});
        QVERIFY(xprop.waitForFinished(10000));
        const QByteArray icon = xprop.readAllStandardOutput();
        QVERIFY2(icon.startsWith("_NET_WM_ICON(CARDINAL)") && icon.contains("Icon (48 x 48)"), icon.left(200).constData());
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
            // The window has painted, so it takes the click; wait for the file pane.
            click(g, 270, 700);
            shot = waitForShot(app, [&](const QImage &s) { return !near(s.pixelColor(g.x() + 100, g.y() + 400), over(0xC8B8C4AB)); });
        }
        auto at = [&](int x, int y) { return shot.pixelColor(g.x() + x, g.y() + y); };
        // Kept for a look when a check below fails.
        saveShot(shot, QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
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

    // A level-4 heading (weight 500) is heavier than body text (400) and lighter than
    // bold (700): the same words, counted in dark pixels.
    void headingWeightSitsBetweenBodyAndBold()
    {
        const QJsonObject settings{{QStringLiteral("first_boot"), false},
                                   {QStringLiteral("first_boot_user"), false},
                                   {QStringLiteral("lang"), QStringLiteral("en")},
                                   {QStringLiteral("mds"), QStringLiteral("#### Weighed words\n\nWeighed words\n\n**Weighed words**\n")}};
        RunningApp app(settings);
        QVERIFY(app.start());
        const QString window = app.waitForWindow();
        QVERIFY(!window.isEmpty());
        const QRect g = app.geometry(window);
        const QRect preview(g.x() + 8, g.y() + 8, 400, 300);
        QList<QRect> bands;
        const QImage shot = waitForShot(app, [&](const QImage &s) { return (bands = textBands(s, preview)).size() == 3; });
        const QString path = saveShot(shot, QStringLiteral("weights"));
        QCOMPARE(bands.size(), 3);
        const qint64 heading = ink(shot, bands.at(0).adjusted(0, -2, 0, 2));
        const qint64 body = ink(shot, bands.at(1).adjusted(0, -2, 0, 2));
        const qint64 bold = ink(shot, bands.at(2).adjusted(0, -2, 0, 2));
        const QByteArray figures = QStringLiteral("body %1, heading %2, bold %3 (%4)").arg(body).arg(heading).arg(bold).arg(path).toUtf8();
        QVERIFY2(heading > body * 105 / 100, figures.constData());
        QVERIFY2(bold > heading * 105 / 100, figures.constData());
    }

    // The text cursor is drawn in the primary colour, not as the inverse of the fill.
    void caretIsInThePrimaryColour()
    {
        const QJsonObject settings{{QStringLiteral("first_boot"), false},
                                   {QStringLiteral("first_boot_user"), false},
                                   {QStringLiteral("lang"), QStringLiteral("en")},
                                   {QStringLiteral("mds"), QStringLiteral("caret")}};
        RunningApp app(settings);
        QVERIFY(app.start());
        const QString window = app.waitForWindow();
        QVERIFY(!window.isEmpty());
        const QRect g = app.geometry(window);
        click(g, 800, 300);
        const QRect editor(g.x() + 545, g.y() + 5, 530, 640);
        const QColor primary(0x60, 0x7D, 0x8B);
        auto caretColumns = [&](const QImage &s) {
            int columns = 0;
            for (int x = editor.left(); x <= editor.right(); ++x) {
                int run = 0;
                for (int y = editor.top(); y <= editor.bottom(); ++y)
                    run += near(s.pixelColor(x, y), primary, 6);
                columns += run >= 14;
            }
            return columns;
        };
        // The cursor blinks: wait for a shot with it on.
        const QImage shot = waitForShot(app, [&](const QImage &s) { return caretColumns(s) > 0; });
        QVERIFY2(caretColumns(shot) > 0, qPrintable(saveShot(shot, QStringLiteral("caret"))));
        QVERIFY(caretColumns(shot) <= 3);
    }

    // Real keys through X: Ctrl+F shows the find bar under the editor, Escape hides it;
    // Ctrl+S opens the save dialog. Screenshots kept for a look, in both languages.
    void findBarAndSaveByRealKeys_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("zh") << "zh";
    }
    void findBarAndSaveByRealKeys()
    {
        QFETCH(QString, language);
        QString text;
        for (int i = 0; i < 60; ++i)
            text += QStringLiteral("line %1 with a word to find\n").arg(i);
        const QJsonObject settings{{QStringLiteral("first_boot"), false},
                                   {QStringLiteral("first_boot_user"), false},
                                   {QStringLiteral("lang"), language},
                                   {QStringLiteral("mds"), text}};
        RunningApp app(settings, language == QLatin1String("zh") ? QStringLiteral("zh_CN.UTF-8") : QStringLiteral("en_US.UTF-8"));
        QVERIFY(app.start());
        const QString window = app.waitForWindow();
        QVERIFY(!window.isEmpty());
        const QRect g = app.geometry(window);
        click(g, 800, 200);
        keys(window, {QStringLiteral("ctrl+f")});
        xdotool({QStringLiteral("type"), QStringLiteral("--window"), window, QStringLiteral("word")});
        // The bar: white rows at the foot of the right pane, above the bottom bar.
        auto barShown = [&](const QImage &s) { return near(s.pixelColor(g.x() + 1070, g.y() + 660), Qt::white); };
        QImage shot = waitForShot(app, barShown);
        saveShot(shot, QStringLiteral("find-bar-") + language);
        QVERIFY(barShown(shot));
        // The left pane is untouched.
        QVERIFY(near(shot.pixelColor(g.x() + 100, g.y() + 620), over(0xC8B8C4AB)));
        keys(window, {QStringLiteral("Escape")});
        shot = waitForShot(app, [&](const QImage &s) { return !barShown(s); });
        QVERIFY(!barShown(shot));
        keys(window, {QStringLiteral("ctrl+s")});
        // The dialog's scrim darkens the window.
        shot = waitForShot(app, [&](const QImage &s) { return !near(s.pixelColor(g.x() + 100, g.y() + 620), over(0xC8B8C4AB), 10); });
        saveShot(shot, QStringLiteral("save-dialog-") + language);
        QVERIFY(!near(shot.pixelColor(g.x() + 100, g.y() + 620), over(0xC8B8C4AB), 10));
    }

    // A focused file row, by real keys: the mode button, then Tab into the list.
    void focusedRowByRealKeys_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("zh") << "zh";
    }
    void focusedRowByRealKeys()
    {
        QFETCH(QString, language);
        const QJsonObject settings{{QStringLiteral("first_boot"), false},
                                   {QStringLiteral("first_boot_user"), false},
                                   {QStringLiteral("lang"), language},
                                   {QStringLiteral("mds"), QString()}};
        RunningApp app(settings, language == QLatin1String("zh") ? QStringLiteral("zh_CN.UTF-8") : QStringLiteral("en_US.UTF-8"));
        for (const char *name : {"first", "second", "third"}) {
            QFile file(app.home() + QStringLiteral("/Documents/Quilvar/%1.md").arg(QLatin1String(name)));
            QDir().mkpath(QFileInfo(file).absolutePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("A document called " + QByteArray(name));
        }
        QVERIFY(app.start());
        const QString window = app.waitForWindow();
        QVERIFY(!window.isEmpty());
        const QRect g = app.geometry(window);
        click(g, 270, 700);
        QImage shot = waitForShot(app, [&](const QImage &s) { return !near(s.pixelColor(g.x() + 100, g.y() + 400), over(0xC8B8C4AB)); });
        // Tab until the first row has the focus (the cloud button comes first).
        const QColor primary(0x60, 0x7D, 0x8B);
        // The ring runs down the left edge of the first row's surface, left of its picture.
        auto ringShown = [&](const QImage &s) {
            int count = 0;
            for (int x = g.x() + 17; x < g.x() + 25; ++x)
                for (int y = g.y() + 75; y < g.y() + 115; ++y)
                    count += near(s.pixelColor(x, y), primary, 20);
            return count > 30;
        };
        for (int tab = 0; tab < 6 && !ringShown(shot); ++tab) {
            keys(window, {QStringLiteral("Tab")});
            shot = waitForShot(app, ringShown, 500);
        }
        saveShot(shot, QStringLiteral("focused-row-") + language);
        QVERIFY(ringShown(shot));
        keys(window, {QStringLiteral("Return")});
        // Opened: the editor mode's sage preview is back.
        shot = waitForShot(app, [&](const QImage &s) { return near(s.pixelColor(g.x() + 100, g.y() + 400), over(0xC8B8C4AB)); });
        QVERIFY(near(shot.pixelColor(g.x() + 100, g.y() + 400), over(0xC8B8C4AB)));
    }
};

QTEST_GUILESS_MAIN(WindowTest)
#include "tst_window.moc"
