#include "pages/home/editor_document.h"
#include "pages/app_theme.h"
#include "pages/restart_wrapper.h"
#include "pages/window_placement.h"
#include "preview/markdown_view.h"
#include "system/preferences.h"
#include "system/single_instance.h"
#include "theme/app_font.h"
#include "utils/command_line.h"
#include "utils/launch_file.h"
#include "utils/platform.h"
#include "utils/preboot.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLocale>
#include <QTimer>
#include <QtConcurrent>

#include <chrono>
#include <cstdio>

#ifdef Q_OS_ANDROID
#include <QJniObject>
#include <QtCore/qnativeinterface.h>
#endif

namespace {

#ifdef Q_OS_ANDROID
// Landscape either way round, and no status or navigation bar. Not waited for.
void requestAndroidScreenMode()
{
    QNativeInterface::QAndroidApplication::runOnAndroidMainThread([] {
        QJniObject activity = QNativeInterface::QAndroidApplication::context();
        constexpr jint kSensorLandscape = 6;
        activity.callMethod<void>("setRequestedOrientation", "(I)V", kSensorLandscape);
        QJniObject decor = activity.callObjectMethod("getWindow", "()Landroid/view/Window;")
                               .callObjectMethod("getDecorView", "()Landroid/view/View;");
        constexpr jint kImmersiveFullscreen = 0x00001000 | 0x00000004 | 0x00000002 | 0x00000200 | 0x00000400 | 0x00000100;
        decor.callMethod<void>("setSystemUiVisibility", "(I)V", kImmersiveFullscreen);
    });
}
#endif

QCoro::Task<> startUp(RestartWrapper *&window)
{
    auto booting = preBoot();
    co_await booting;
    window = new RestartWrapper;
    if (isDesktop())
        prepareWindow(window);
    else
        window->showFullScreen();
#ifdef Q_OS_ANDROID
    requestAndroidScreenMode();
#endif
}

void bringToFront(QWidget *window)
{
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}

// With QUILVAR_BENCH_FIRST_PAINT set, prints "first-preview-paint <ns>" (the steady clock)
// once the preview has painted a document for the first time, for the benchmark that
// times start-up from exec. The window system gets the paint when the repaint that holds
// it ends; the zero timer runs after that.
class FirstPreviewPaint : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_seen || event->type() != QEvent::Paint)
            return false;
        auto *view = qobject_cast<markdown::MarkdownView *>(watched->parent());
        if (!view || watched != view->viewport() || view->markdown().isEmpty())
            return false;
        m_seen = true;
        QTimer::singleShot(0, this, [this] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("first-preview-paint %lld\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            std::fflush(stdout);
            qApp->removeEventFilter(this);
        });
        return false;
    }

private:
    bool m_seen = false;
};

} // namespace

int main(int argc, char *argv[])
{
    // Answered here, before the toolkit needs a display and before a running copy is
    // looked for.
    CommandLine line = CommandLine::parse(argc, argv);
    if (line.answer != CommandLine::Answer::Run) {
        const QString text = line.answer == CommandLine::Answer::Help ? usageText() : versionText();
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    int toolkitArgc = int(line.toolkitArguments.size()) - 1;

#ifndef Q_OS_ANDROID
    // A long draft takes tens of milliseconds to read: that runs alongside the toolkit's
    // start. Should this start turn out to be the second, nothing read is used.
    Preferences::instance().readAhead();
#endif
    QApplication application(toolkitArgc, line.toolkitArguments.data());
    if (qEnvironmentVariableIsSet("QUILVAR_BENCH_FIRST_PAINT"))
        application.installEventFilter(new FirstPreviewPaint(&application));
    QApplication::setApplicationName(QStringLiteral("Quilvar"));
    QApplication::setDesktopFileName(QStringLiteral("quilvar"));
    // The toolkit's own texts (context menus) stay US English whatever the string table.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // Before anything reads or writes the store: a second start only wakes the first.
    const QStringList arguments = QCoreApplication::arguments().mid(1) + line.afterOptions;
    SingleInstance instance;
    if (!instance.tryBecomePrimary())
        return instance.sendToPrimary(arguments) ? 0 : 1;
    // The window opens a requested document through FileRequests.
    if (const QString file = launchFile(arguments, QDir::currentPath()); !file.isEmpty())
        FileRequests::instance().request(file);

    // The first widget fills the font database from the system's font configuration:
    // 50 to 80 ms with many fonts installed. Filled on a worker, that overlaps with the
    // reading of the settings. The database is thread-safe; families() only fills it.
    QFuture<void> fontDatabase = QtConcurrent::run([] { QFontDatabase::families(); });

    applyApplicationTheme();
    installAppFont();

    // The editor's document for a long draft is built, and the draft parsed for the
    // preview, while start-up applies the settings and the window is built.
    draftKnown() = [](const QString &draft) {
        EditorDocumentBuild::prepare(draft);
        markdown::MarkdownView::parseAhead(draft);
    };

    RestartWrapper *window = nullptr;
    QObject::connect(&instance, &SingleInstance::activated, &application, [&window](const QString &file) {
        if (!file.isEmpty())
            FileRequests::instance().request(file);
        if (window)
            bringToFront(window);
    });
    auto boot = startUp(window);
    const int status = QApplication::exec();
    // What was typed since the last pause goes into the stored draft whole.
    Preferences::instance().flush();
    fontDatabase.waitForFinished();
    delete window;
    return status;
}
