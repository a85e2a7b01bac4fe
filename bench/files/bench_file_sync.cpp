// The sync as the user starts it: a press on the file pane's cloud button with 1,000
// documents (or --documents=N) in the documents folder, until the interface has come back
// with the new list, against nginx with its DAV modules (started by bench/webdav/servers.sh).
// The reference, in the same process and the same run, is webdav::sync of the same
// documents on its own, without a window; bench_webdav_sync puts that one beside curl.
// What the pane adds per document is the progress dialog, the rescan and the new list.
// Run it on a real display (xvfb-run) to count what painting costs there.
#include "window_bench.h"
#include "pages/files/file_page.h"
#include "pages/restart_wrapper.h"
#include "system/preferences.h"
#include "utils/app_state.h"
#include "utils/read_data.h"
#include "webdav/connection.h"
#include "webdav/operations.h"
#include "webdav/sync.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUuid>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <sys/resource.h>

using namespace webdav;

namespace {

int documents = 1000;  // --documents=N
constexpr int kRuns = 3;  // measured runs of each, interleaved; medians printed

QString user() { return QStringLiteral("quilvar"); }
QString password() { return QStringLiteral("pä密码"); }

int runServerScript(const QString &action, const QString &state)
{
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILVAR_BENCH_PASSWORD"), password());
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(QStringLiteral("bash"), {QStringLiteral(QUILVAR_SERVERS_SCRIPT), action, QStringLiteral("nginx"), state});
    if (!script.waitForFinished(60000))
        return 1;
    return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : 1;
}

double cpuSeconds()
{
    rusage u = {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Run
{
    double wall = 0;
    double cpu = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The library's sync alone, the way the pane calls it but with no progress shown.
std::optional<Run> librarySync(const QString &url, const QString &docDir)
{
    const double cpu = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    Connection connection(Account{url, user(), password()});
    if (!QCoro::waitFor(check(connection)).ok)
        return std::nullopt;
    QList<Upload> uploads;
    for (const QString &path : listDocuments(docDir))
        uploads.append({path, kRemoteFolder + getFn(path)});
    const SyncResult result = QCoro::waitFor(sync(connection, uploads, docDir));
    if (!result.ok) {
        std::printf("library sync failed: %s: %s\n", qPrintable(result.document), qPrintable(result.failure.describe()));
        return std::nullopt;
    }
    return Run{double(wall.nsecsElapsed()) * 1e-9, cpuSeconds() - cpu};
}

// A press on the cloud button until the new pane is up; its rows' texts are read after
// the clock stops, so that the next run starts quiet.
std::optional<Run> paneSync(RestartWrapper &window)
{
    auto *page = window.findChild<FilePage *>();
    if (!page)
        return std::nullopt;
    QPointer<QWidget> oldRoot(window.root());
    const double cpu = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    page->state()->cloudButton()->click();
    if (!bench::spinUntil([&] { return oldRoot.isNull() && window.root(); }, 600000))
        return std::nullopt;
    const Run run{double(wall.nsecsElapsed()) * 1e-9, cpuSeconds() - cpu};
    auto *fresh = window.findChild<FilePage *>();
    if (!fresh || fresh->state()->rows().size() != documents)
        return std::nullopt;
    bench::spinUntil([&] { return fresh->state()->subtitlesComplete(); }, 600000);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::useHome(home);
    QApplication application(argc, argv);
    for (const QString &argument : application.arguments().mid(1))
        if (argument.startsWith(QStringLiteral("--documents=")))
            documents = qMax(1, argument.section(QLatin1Char('='), 1).toInt());
    bench::dressApplication();
    Preferences::instance().load(home.filePath(QStringLiteral("settings.json")));
    app().lang = &englishStringTable();

    QTemporaryDir states;
    const QString state = states.filePath(QStringLiteral("nginx"));
    const int started = runServerScript(QStringLiteral("start"), state);
    if (started == 2) {
        std::printf("nginx: skipped, not installed\n");
        return 0;
    }
    QFile portFile(state + QStringLiteral("/port"));
    if (started != 0 || !portFile.open(QIODevice::ReadOnly)) {
        std::printf("nginx: could not start\n");
        return 1;
    }
    const int port = portFile.readAll().trimmed().toInt();
    const auto stopServer = qScopeGuard([&] { runServerScript(QStringLiteral("stop"), state); });

    const QString folder = QStringLiteral("/basic/t-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString url = QStringLiteral("http://127.0.0.1:%1%2/").arg(port).arg(folder);
    {
        Connection setup(Account{QStringLiteral("http://127.0.0.1:%1/basic/").arg(port), user(), password()});
        const Response made = QCoro::waitFor(setup.request("MKCOL", folder.section(QLatin1Char('/'), 2) + QLatin1Char('/')));
        if (made.status != 201) {
            std::printf("nginx: could not make the remote folder (%d %s)\n", made.status, qPrintable(made.error));
            return 1;
        }
    }

    const QString docDir = home.filePath(QStringLiteral("Documents/Quilvar"));
    QDir().mkpath(docDir);
    for (int i = 0; i < documents; ++i) {
        QFile f(docDir + QStringLiteral("/note %1.md").arg(i));
        if (!f.open(QIODevice::WriteOnly)
            || f.write("# Note " + QByteArray::number(i) + "\n\nSome text of a small document, "
                       + QByteArray(40 * (i % 7), 'x') + "\n") < 0) {
            std::printf("could not write the documents\n");
            return 1;
        }
    }
    // Warm-up: the remote folder fills, and every later sync meets the same state.
    if (!librarySync(url, docDir))
        return 1;

    app().isBound = true;
    app().davUrl = url;
    app().davAccount = user();
    app().davPassword = password();
    app().isFileMode = true;
    app().showAgreement = false;
    QCoro::waitFor(readData());
    RestartWrapper window;
    window.resize(1080, 720);
    window.show();
    bench::spinUntil([&] { return window.isVisible() && window.root(); }, 10000);

    std::vector<double> paneWall, paneCpu, libWall, libCpu;
    for (int run = 0; run < kRuns; ++run) {
        const std::optional<Run> pane = paneSync(window);
        if (!pane) {
            std::printf("pane sync failed or did not end\n");
            return 1;
        }
        paneWall.push_back(pane->wall);
        paneCpu.push_back(pane->cpu);
        const std::optional<Run> lib = librarySync(url, docDir);
        if (!lib)
            return 1;
        libWall.push_back(lib->wall);
        libCpu.push_back(lib->cpu);
    }
    const double requests = 5.0 * documents + 2;
    std::printf("Sync of %d documents up and down from the file pane (%s), nginx, Basic auth; medians of %d runs\n",
                documents, qPrintable(QGuiApplication::platformName()), kRuns);
    std::printf("%-8s %9s %11s\n", "client", "wall ms", "CPU us/req");
    std::printf("%-8s %9.0f %11.1f\n", "pane", median(paneWall) * 1e3, median(paneCpu) / requests * 1e6);
    std::printf("%-8s %9.0f %11.1f\n", "library", median(libWall) * 1e3, median(libCpu) / requests * 1e6);
    std::printf("ratio    %8.2fx wall, %.2fx CPU\n", median(paneWall) / median(libWall), median(paneCpu) / median(libCpu));
    return 0;
}
