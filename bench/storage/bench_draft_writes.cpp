// Bytes written to the preferences store for 1,000 keystrokes typed at 10 per second into
// a 20 MB draft, in 5 bursts with a pause longer than the fold pause between them, from the
// first keystroke to the store closed (the fold at quit included), against a reference in
// the same process that stores the whole file at each keystroke, as the store did before
// the journal. Also the UI-thread time of each draft write.
// QUILVAR_BENCH_KEYS, QUILVAR_BENCH_KEY_MS and QUILVAR_BENCH_BURSTS change the count, the
// pace and the bursts.
#include "system/preferences.h"
#include "utils/safe_write.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {

constexpr qsizetype kDraftBytes = 20 * 1024 * 1024;

// Bytes this process has handed to write() so far; independent of the file system (a
// tmpfs counts no block I/O).
qint64 bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

QString makeDraft()
{
    const QString line = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit, 文字 sed do.\n");
    return line.repeated(kDraftBytes / line.toUtf8().size());
}

// CPU time of the calling thread: unlike the wall clock, not lengthened when other
// processes on a busy machine take the core.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int keys = envInt("QUILVAR_BENCH_KEYS", 1000);
    const int paceMs = envInt("QUILVAR_BENCH_KEY_MS", 100);
    const int bursts = envInt("QUILVAR_BENCH_BURSTS", 5);
    const int perBurst = std::max(1, keys / bursts);
    const qint64 pauseMs = std::chrono::milliseconds(Preferences::kFoldPause).count() + 500;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));

    QString text = makeDraft();
    const qint64 fileBytes = QJsonDocument(QJsonObject{{QStringLiteral("mds"), text}}).toJson().size();
    Preferences &prefs = Preferences::instance();
    prefs.load(path);
    prefs.setText(QStringLiteral("mds"), text);
    prefs.setInt(QStringLiteral("theme"), 2);
    prefs.flush();
    prefs.load(path);

    std::vector<double> uiMs;
    std::vector<double> uiCpuMs;
    const qint64 before = bytesWritten();
    QElapsedTimer pace;
    pace.start();
    qsizetype cursor = text.size() / 3;
    int burstStart = 0;
    for (int i = 0; i < keys; ++i) {
        // Typing in one place, now and then a correction, as a person types.
        if (i % 20 == 19) {
            text.remove(--cursor, 1);
        } else {
            text.insert(cursor++, QLatin1Char('a' + i % 26));
        }
        QElapsedTimer t;
        const double cpuBefore = threadCpuMs();
        t.start();
        prefs.setText(QStringLiteral("mds"), text);
        uiMs.push_back(t.nsecsElapsed() / 1e6);
        uiCpuMs.push_back(threadCpuMs() - cpuBefore);
        // The next key at the pace, or after a whole pause where a new burst starts.
        if ((i + 1) % perBurst == 0 && i + 1 < keys) {
            QThread::msleep(unsigned(pauseMs));
            pace.restart();
            burstStart = i + 1;
        }
        const qint64 due = qint64(i + 1 - burstStart) * paceMs;
        if (pace.elapsed() < due)
            QThread::msleep(unsigned(due - pace.elapsed()));
    }
    prefs.textValue(QStringLiteral("mds")); // waits for the writer to take the last key
    const qint64 typing = bytesWritten() - before;
    prefs.load(dir.filePath(QStringLiteral("other.json"))); // closes the store: the fold at quit
    const qint64 written = bytesWritten() - before;

    // Reference: the whole file stored at each keystroke, measured on a few and scaled.
    constexpr int kReferenceKeys = 5;
    const QByteArray whole = QJsonDocument(QJsonObject{{QStringLiteral("mds"), text}, {QStringLiteral("theme"), 2}}).toJson();
    const qint64 refBefore = bytesWritten();
    for (int i = 0; i < kReferenceKeys; ++i)
        (void)writeFileSafely(dir.filePath(QStringLiteral("reference.json")), whole);
    const double reference = double(bytesWritten() - refBefore) / kReferenceKeys * keys;

    std::sort(uiMs.begin(), uiMs.end());
    std::sort(uiCpuMs.begin(), uiCpuMs.end());
    std::printf("draft %.1f MB (file %.1f MB), %d keystrokes, one per %d ms, in %d bursts\n", kDraftBytes / 1048576.0,
                fileBytes / 1048576.0, keys, paceMs, bursts);
    std::printf("bytes written while typing and pausing: %.3f MB\n", typing / 1048576.0);
    std::printf("bytes written: %.2f MB (journal + fold at quit); whole file per keystroke: %.0f MB; ratio %.4f\n",
                written / 1048576.0, reference / 1048576.0, written / reference);
    std::printf("UI thread per draft write: median %.3f ms, p90 %.3f ms, max %.3f ms\n", uiMs[uiMs.size() / 2],
                uiMs[uiMs.size() * 9 / 10], uiMs.back());
    std::printf("UI thread CPU per draft write: median %.3f ms, p90 %.3f ms, max %.3f ms\n", uiCpuMs[uiCpuMs.size() / 2],
                uiCpuMs[uiCpuMs.size() * 9 / 10], uiCpuMs.back());
    return 0;
}
