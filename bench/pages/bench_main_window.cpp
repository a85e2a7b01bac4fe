// The main window's costs inside this process on the offscreen platform (bench_real_window
// times the real program on X): one keystroke in a 1 MB draft (the editor change handler with
// its "mds" write, on the UI thread, and through to the repainted preview), and start-up
// to the first painted window. Each figure is printed with a reference measured in the
// same process, as a ratio.
#include "window_bench.h"
#include "bench_document.h"
#include "pages/app_theme.h"
#include "pages/home/editor_field.h"
#include "pages/restart_interface.h"
#include "pages/restart_wrapper.h"
#include "preview/markdown_view.h"
#include "system/credential_store.h"
#include "system/preferences.h"
#include "theme/app_font.h"
#include "utils/app_state.h"
#include "utils/preboot.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

void typeOne(QWidget *editor, QChar c)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(editor, &press);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::useHome(home);
    QApplication application(argc, argv);
    bench::dressApplication();

    // Start-up to the first painted window, against a bare window shown the same way.
    QElapsedTimer timer;
    timer.start();
    {
        QWidget bare;
        bare.resize(1080, 720);
        bench::PaintProbe probe(&bare);
        bare.show();
        (void)QTest::qWaitFor([&] { return probe.painted; }, 5000);
    }
    const double bareMs = timer.nsecsElapsed() / 1e6;

    timer.restart();
    Preferences::instance().load(home.filePath(QStringLiteral("settings.json")));
    QCoro::waitFor(preBoot());
    app().showAgreement = false;
    RestartWrapper window;
    window.resize(1080, 720);
    bench::PaintProbe probe(&window);
    window.show();
    (void)QTest::qWaitFor([&] { return probe.painted; }, 5000);
    const double startMs = timer.nsecsElapsed() / 1e6;
    std::printf("in-process, offscreen: start-up to first painted window: %.1f ms (bare window %.1f ms, ratio %.1f; budget 300 ms)\n", startMs,
                bareMs, startMs / bareMs);

    // Load a 1 MB draft through a restart, as opening a document does.
    app().previewMds = bench::mixedDocument(1 << 20);
    restartInterface(window.root());
    (void)QTest::qWaitFor([&] { return window.findChild<EditorField *>(QStringLiteral("editor"))
                                 && window.findChild<EditorField *>(QStringLiteral("editor"))->document()->characterCount() > 1000; },
                    5000);
    QTest::qWait(300);
    auto *editor = window.findChild<EditorField *>(QStringLiteral("editor"));
    auto *preview = window.findChild<markdown::MarkdownView *>(QStringLiteral("preview"));
    editor->setFocus();
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(editor->document()->characterCount() / 2);
    editor->setTextCursor(cursor);
    editor->centerCursor();
    QTest::qWait(200);

    std::vector<double> handler, toPaint, reference;
    bench::PaintProbe previewProbe(preview->viewport(), &timer);
    for (int i = 0; i < 40; ++i) {
        // The keystroke itself on the UI thread: the editor's insert and the change handler,
        // the "mds" write included.
        previewProbe.painted = false;
        previewProbe.paintedMs = -1;
        timer.restart();
        typeOne(editor, QChar(u'a' + i % 26));
        handler.push_back(timer.nsecsElapsed() / 1e6);
        (void)bench::spinUntil([&] { return previewProbe.painted; }, 2000);
        toPaint.push_back(previewProbe.paintedMs);

        // Reference: the same keystroke into a bare QPlainTextEdit holding the same text
        // would cost the editor's own insert; measured on a copy below.
        QTest::qWait(5);
    }
    {
        QPlainTextEdit bareEditor;
        bareEditor.setPlainText(app().previewMds.text());
        bareEditor.resize(539, 680);
        bareEditor.show();
        QTextCursor c = bareEditor.textCursor();
        c.setPosition(bareEditor.document()->characterCount() / 2);
        bareEditor.setTextCursor(c);
        QTest::qWait(100);
        for (int i = 0; i < 40; ++i) {
            timer.restart();
            typeOne(&bareEditor, QChar(u'a' + i % 26));
            reference.push_back(timer.nsecsElapsed() / 1e6);
            QTest::qWait(5);
        }
    }
    Preferences::instance().flush();
    std::printf("1 MB draft, keystroke on the UI thread (insert + change handler + \"mds\" write): median %.2f ms "
                "(bare QPlainTextEdit insert %.2f ms, ratio %.1f; budget 5 ms for the handler)\n",
                bench::median(handler), bench::median(reference), bench::median(handler) / std::max(0.001, bench::median(reference)));
    std::printf("in-process, offscreen: 1 MB draft, keystroke to repainted preview: median %.2f ms (budget 16 ms)\n", bench::median(toPaint));
    return 0;
}
