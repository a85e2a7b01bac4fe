// Entering file mode with 50,000 documents of 16 KB (and 2,000 of 100 KB): from the mode switch to the first
// painted page of rows, and to that page with every row's text; UI-thread CPU time and
// bytes read until every text has been read. Warm, and cold when the page cache can be
// dropped (as root). "Before" is the pane as it was built until now: every row's text
// read on the UI thread ahead of the first paint. The reference, in the same process,
// is QDir::entryList of the folder.
#include "pages/files/file_list.h"
#include "pages/files/file_page.h"
#include "pages/files/file_rows.h"
#include "utils/app_state.h"
#include "utils/read_data.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Library
{
    int documents;
    int bytes;
};
constexpr Library kLarge{50000, 16 * 1024};
constexpr Library kFew{2000, 100 * 1024};
constexpr int kWarmRuns = 5;
constexpr int kColdRuns = 3;

QStringList makeDocuments(const QString &folder, Library library)
{
    QDir().mkpath(folder);
    QByteArray body;
    const QByteArray line = "Lorem ipsum dolor sit amet, \xe6\x96\x87\xe5\xad\x97 consectetur adipiscing elit.\n";
    while (body.size() + line.size() <= library.bytes)
        body += line;
    body.append(library.bytes - body.size(), 'x');
    for (int i = 0; i < library.documents; ++i) {
        // A few sub-folders, as a real library has.
        const QString sub = folder + QStringLiteral("/part%1").arg(i / 5000);
        if (i % 5000 == 0)
            QDir().mkpath(sub);
        QFile file(sub + QStringLiteral("/doc%1.md").arg(i, 5, 10, QLatin1Char('0')));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::number(i) + ' ' + body.left(library.bytes - 7));
    }
    return listDocuments(folder);
}

struct Io
{
    qint64 syscallBytes = 0; // rchar: what read() calls returned
    qint64 diskBytes = 0;    // read_bytes: what came from the block device
};

Io readIo()
{
    Io io;
    QFile file(QStringLiteral("/proc/self/io"));
    if (!file.open(QIODevice::ReadOnly))
        return io;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            io.syscallBytes = line.mid(6).trimmed().toLongLong();
        else if (line.startsWith("read_bytes:"))
            io.diskBytes = line.mid(11).trimmed().toLongLong();
    }
    return io;
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

bool dropCaches()
{
    ::sync();
    QFile file(QStringLiteral("/proc/sys/vm/drop_caches"));
    return file.open(QIODevice::WriteOnly) && file.write("3\n") == 2 && file.flush();
}

struct Run
{
    double firstPage = 0; // ms to the first painted page of rows
    double fullPage = 0;  // ms to that page painted with its texts
    double allRead = 0;   // ms until every row's text has been read
    double uiCpu = 0;     // ms of UI-thread CPU over that span
    double readMb = 0;    // MB returned by read() over that span
    double diskMb = 0;    // MB read from the device over that span
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Run medianRun(const std::vector<Run> &runs)
{
    auto pick = [&](double Run::*field) {
        std::vector<double> v;
        for (const Run &r : runs)
            v.push_back(r.*field);
        return median(v);
    };
    return Run{pick(&Run::firstPage), pick(&Run::fullPage), pick(&Run::allRead),
               pick(&Run::uiCpu),     pick(&Run::readMb),   pick(&Run::diskMb)};
}

struct Measure
{
    QElapsedTimer timer;
    double cpu0 = threadCpuMs();
    Io io0 = readIo();
    Measure() { timer.start(); }
    double ms() const { return timer.nsecsElapsed() / 1e6; }
    void finish(Run &run) const
    {
        run.allRead = ms();
        run.uiCpu = threadCpuMs() - cpu0;
        const Io io = readIo();
        run.readMb = (io.syscallBytes - io0.syscallBytes) / 1e6;
        run.diskMb = (io.diskBytes - io0.diskBytes) / 1e6;
    }
};

bool pagePainted(FileList *list)
{
    const QList<FileRowWidget *> rows = list->visibleRows();
    return !rows.isEmpty() && std::none_of(rows.begin(), rows.end(), [](FileRowWidget *w) { return w->row().pending; });
}

// The pane as the main window creates it on the mode switch.
Run openPane(QWidget &host, QVBoxLayout *layout)
{
    Run run;
    Measure m;
    auto *page = new FilePage(&host);
    layout->addWidget(page);
    page->show();
    layout->activate();
    host.repaint();
    run.firstPage = m.ms();
    FilePageState *state = page->state();
    while (!pagePainted(state->list()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    host.repaint();
    run.fullPage = m.ms();
    while (!state->subtitlesComplete())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    m.finish(run);
    delete page;
    return run;
}

// A row's text as it was read until now: the same bounded prefix, with the kernel's
// read-ahead left on.
QString subtitleBefore(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info {};
    char prefix[106];
    ssize_t n = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        n = ::read(fd, prefix, sizeof prefix);
    ::close(fd);
    return n > 0 ? fileSubtitle(QString::fromUtf8(prefix, n)) : QString();
}

// The pane as it was: every text read on the UI thread, then the list painted.
Run openPaneBefore(QWidget &host, QVBoxLayout *layout, const QStringList &paths)
{
    Run run;
    Measure m;
    auto *list = new FileList(&host);
    QList<FileRow> rows;
    rows.reserve(paths.size());
    for (const QString &path : paths)
        rows.append(FileRow{path, fileTitle(path), subtitleBefore(path)});
    list->setRows(rows);
    layout->addWidget(list);
    list->show();
    layout->activate();
    host.repaint();
    run.firstPage = run.fullPage = m.ms();
    m.finish(run);
    delete list;
    return run;
}

double listFolder(const QString &folder, qsizetype expected)
{
    QElapsedTimer timer;
    timer.start();
    qsizetype n = 0;
    QDir top(folder);
    for (const QString &sub : top.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        n += QDir(top.filePath(sub)).entryList(QDir::Files).size();
    if (n != expected)
        std::printf("  (listing found %lld entries)\n", static_cast<long long>(n));
    return timer.nsecsElapsed() / 1e6;
}

void print(const char *name, const Run &r)
{
    std::printf("  %-34s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f\n", name, r.firstPage, r.fullPage, r.allRead, r.uiCpu,
                r.readMb, r.diskMb);
}

void measure(const char *label, bool cold, int runs, QWidget &host, QVBoxLayout *layout, const QString &folder,
             const QStringList &paths)
{
    std::vector<Run> before, after;
    std::vector<double> listing;
    for (int i = 0; i < runs; ++i) {
        if (cold)
            dropCaches();
        listing.push_back(listFolder(folder, paths.size()));
        if (cold)
            dropCaches();
        before.push_back(openPaneBefore(host, layout, paths));
        if (cold)
            dropCaches();
        after.push_back(openPane(host, layout));
    }
    const Run b = medianRun(before);
    const Run a = medianRun(after);
    const double ref = median(listing);
    std::printf("\n%s (median of %d)\n", label, runs);
    std::printf("  %-34s %9s %9s %9s %9s %9s %9s\n", "", "page ms", "texts ms", "all ms", "UI cpu", "read MB",
                "disk MB");
    print("before: texts read on the UI thread", b);
    print("after: texts read by a worker", a);
    std::printf("  reference QDir::entryList of the folder: %.1f ms\n", ref);
    std::printf("  page painted with texts / reference:  before %.2f  after %.2f\n", b.fullPage / ref,
                a.fullPage / ref);
    std::printf("  first page / reference:               before %.2f  after %.2f\n", b.firstPage / ref,
                a.firstPage / ref);
    std::printf("  after / before: page with texts %.3f, UI-thread CPU %.3f\n", a.fullPage / b.fullPage,
                a.uiCpu / b.uiCpu);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    app().lang = &englishStringTable();
    QWidget host;
    host.resize(540, 670);
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    host.show();
    QApplication::processEvents();
    std::printf("page: first painted page of rows; texts: that page painted with its texts;\n"
                "all: every text read; UI cpu: UI-thread CPU ms until then; window 540x670\n");

    for (const Library library : {kLarge, kFew}) {
        // On the disk, not in a memory file system, so that cold reads mean something.
        QTemporaryDir dir(QStringLiteral("/var/tmp/quilvar-bench-XXXXXX"));
        const QString folder = dir.filePath(QStringLiteral("Quilvar"));
        const QStringList paths = makeDocuments(folder, library);
        app().mdFiles = paths;
        std::printf("\n=== entering file mode, %lld documents of %d KB (goal: %s) ===\n",
                    static_cast<long long>(paths.size()), library.bytes / 1024,
                    library.documents == kLarge.documents ? "page with texts <= 250 ms"
                                                          : "<= 150 ms on the UI thread");
        measure("warm page cache", false, kWarmRuns, host, layout, folder, paths);
        // The large library alone is measured cold: it is the one whose reads hurt.
        if (library.documents != kLarge.documents)
            continue;
        if (dropCaches())
            measure("cold page cache", true, kColdRuns, host, layout, folder, paths);
        else
            std::printf("\ncold page cache: not measured (dropping the cache needs root)\n");
    }
    return 0;
}
