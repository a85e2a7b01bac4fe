// The find bar on a 1 MB document in the real window: the next match, and replace all of
// 10,000 matches (one edit, one undo step). Each figure is printed with a reference measured
// in the same process: QPlainTextEdit::find for the next match, and the usual loop of
// QTextDocument::find and one insert per match inside one edit block for replace all.
#include "window_bench.h"
#include "pages/app_theme.h"
#include "pages/home/editor_field.h"
#include "pages/home/find_bar.h"
#include "pages/restart_wrapper.h"
#include "system/credential_store.h"
#include "system/preferences.h"
#include "theme/app_font.h"
#include "utils/app_state.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>

namespace {

// About 1 MB with `matches` occurrences of "needle", spread evenly.
QString document(int matches)
{
    QString text;
    const QString filler = QStringLiteral("some ordinary words of a line, ").repeated(3);
    for (int i = 0; i < matches; ++i)
        text += filler + QStringLiteral("needle ") + QString::number(i) + QLatin1Char('\n');
    return text;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double ms(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::useHome(home);
    QApplication application(argc, argv);
    bench::dressApplication();
    Preferences::instance().load(home.filePath(QStringLiteral("settings.json")));
    app().lang = &englishStringTable();
    app().showAgreement = false;

    const QString text = document(10000);
    app().previewMds = text;
    RestartWrapper window;
    window.resize(1080, 720);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    auto *editor = window.findChild<EditorField *>(QStringLiteral("editor"));
    auto *bar = window.findChild<FindBar *>(QStringLiteral("findBar"));
    editor->setFocus();
    bar->openFind();
    bar->findField()->setText(QStringLiteral("needle"));
    bar->replaceField()->setText(QStringLiteral("thread"));
    QTest::qWait(300);

    // Next match, from the top: every call moves on by one match.
    std::vector<double> next, nextReference;
    QElapsedTimer timer;
    for (int i = 0; i < 200; ++i) {
        timer.restart();
        bar->findNext();
        next.push_back(ms(timer));
        QCoreApplication::processEvents();
    }
    QPlainTextEdit bare;
    bare.setPlainText(text);
    bare.resize(539, 640);
    bare.show();
    QTest::qWait(100);
    for (int i = 0; i < 200; ++i) {
        timer.restart();
        bare.find(QStringLiteral("needle"));
        nextReference.push_back(ms(timer));
        QCoreApplication::processEvents();
    }
    std::printf("1 MB, find next: median %.3f ms (QPlainTextEdit::find %.3f ms, ratio %.2f; goal 5 ms)\n", median(next),
                median(nextReference), median(next) / std::max(0.001, median(nextReference)));

    // The worst case: the only match is at the far end, from the top.
    std::vector<double> far, farReference;
    bar->findField()->setText(QStringLiteral("needle 9999"));
    for (int i = 0; i < 20; ++i) {
        editor->moveCursor(QTextCursor::Start);
        timer.restart();
        bar->findNext();
        far.push_back(ms(timer));
        QCoreApplication::processEvents();
        bare.moveCursor(QTextCursor::Start);
        timer.restart();
        bare.find(QStringLiteral("needle 9999"));
        farReference.push_back(ms(timer));
        QCoreApplication::processEvents();
    }
    std::printf("1 MB, find next with the match 1 MB away: median %.3f ms (QPlainTextEdit::find %.3f ms, ratio %.2f; "
                "goal 5 ms)\n",
                median(far), median(farReference), median(far) / std::max(0.001, median(farReference)));
    bar->findField()->setText(QStringLiteral("needle"));

    // Replace all: the call itself, the editor change handler included; then the undo.
    timer.restart();
    const int replaced = bar->replaceAll();
    const double all = ms(timer);
    QCoreApplication::processEvents();
    timer.restart();
    editor->undo();
    const double undo = ms(timer);
    const bool restored = editor->toPlainText() == text;

    QTextCursor start(bare.document());
    timer.restart();
    start.beginEditBlock();
    int referenceCount = 0;
    for (QTextCursor match = bare.document()->find(QStringLiteral("needle")); !match.isNull();
         match = bare.document()->find(QStringLiteral("needle"), match)) {
        match.insertText(QStringLiteral("thread"));
        ++referenceCount;
    }
    start.endEditBlock();
    const double reference = ms(timer);
    std::printf("1 MB, replace all of %d matches: %.1f ms, undo %.1f ms, %s (find-and-insert loop, %d matches: %.1f ms, "
                "ratio %.2f; goal 200 ms)\n",
                replaced, all, undo, restored ? "undo restores the text" : "UNDO DID NOT RESTORE THE TEXT",
                referenceCount, reference, all / std::max(0.001, reference));
    Preferences::instance().flush();
    return 0;
}
