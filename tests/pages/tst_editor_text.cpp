// The editor holds one text: what was typed, opened or pasted, character for character.
// Random edits go to the editor and to a plain QString; after each, the editor, the draft,
// the stored draft, a copy and a saved file must hold the QString.
#include "editor_differential.h"
#include "main_window_fixture.h"

#include "pages/home/editor_field.h"
#include "pages/home/find_bar.h"
#include "system/preferences.h"
#include "utils/app_state.h"
#include "utils/save_file.h"

#include <QCoroTask>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

class EditorTextTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindowFixture> f;

    // A start with every kind of block: shared short lines, a long line cut in pieces,
    // and the characters that ask the most.
    static QString startText()
    {
        QString text = QStringLiteral("# Price:\u00a0100\u00a0\u20ac\n\n");
        for (int i = 0; i < 150; ++i)
            text += QStringLiteral("- item %1 \U0001F600 e\u0301\n").arg(i);
        text += QStringLiteral("word\u00a0").repeated(1200) + QLatin1Char('\n');
        text += QString(5000, QLatin1Char('Q')) + QStringLiteral("\nend");
        return text;
    }

    QByteArray savedBytes()
    {
        const SaveResult result = QCoro::waitFor(saveFile(QStringLiteral("differential")));
        QFile file(result.path);
        if (!result.ok() || !file.open(QIODevice::ReadOnly))
            return QByteArrayLiteral("<not saved>");
        return file.readAll();
    }

private Q_SLOTS:
    void init() { f = std::make_unique<MainWindowFixture>(); }
    void cleanup() { f.reset(); }

    void randomEditsKeepTheText_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("separators");
        for (quint32 seed : {1u, 2u, 3u})
            QTest::addRow("plain characters, seed %u", seed) << seed << false;
    }

    void randomEditsKeepTheText()
    {
        QFETCH(quint32, seed);
        QFETCH(bool, separators);
        app().showAgreement = false;
        app().previewMds = startText();
        QVERIFY(f->open());
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        auto *findBar = f->find<FindBar>(QStringLiteral("findBar"));
        QTRY_VERIFY(!editor->isLoading());
        editor->setFocus();
        QRandomGenerator random(seed);
        differential::Driver driver(editor, findBar, [&](quint32 bound) { return random.bounded(bound); },
                                    differential::Options{separators});
        driver.load(app().previewMds);
        QVERIFY(driver.agrees());
        constexpr int kSteps = 1500;
        for (int step = 0; step < kSteps; ++step) {
            const bool agrees = driver.step();
            const QByteArray what = QByteArray::number(step) + ": " + driver.lastStep().toUtf8() + "; "
                + (agrees ? QByteArray() : driver.difference().toUtf8());
            QVERIFY2(agrees, what.constData());
            QVERIFY2(app().previewMds == driver.reference(), what.constData());
            if (step % 100 == 99 || step == kSteps - 1) {
                QVERIFY2(Preferences::instance().textValue(QStringLiteral("mds")) == driver.reference(), what.constData());
                QVERIFY2(savedBytes() == driver.reference().toUtf8(), what.constData());
            }
        }
    }
};

QTEST_MAIN(EditorTextTest)
#include "tst_editor_text.moc"
