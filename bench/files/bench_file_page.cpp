// Entering file mode with 2,000 documents of 100 KB each: UI-thread time from the mode
// switch to the pane painted, median of several runs, against a reference in the same
// process that builds the same rows by reading every document whole.
#include "pages/files/file_page.h"
#include "pages/files/file_rows.h"
#include "utils/app_state.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kDocuments = 2000;
constexpr int kDocumentBytes = 100 * 1024;
constexpr int kRuns = 9;

QStringList makeDocuments(const QString &folder)
{
    QDir().mkpath(folder);
    QByteArray body;
    body.reserve(kDocumentBytes);
    const QByteArray line = "Lorem ipsum dolor sit amet, \xe6\x96\x87\xe5\xad\x97 consectetur adipiscing elit.\n";
    while (body.size() + line.size() <= kDocumentBytes)
        body += line;
    body.append(kDocumentBytes - body.size(), 'x');
    QStringList paths;
    for (int i = 0; i < kDocuments; ++i) {
        const QString path = folder + QStringLiteral("/doc%1.md").arg(i, 4, 10, QLatin1Char('0'));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::number(i) + ' ' + body.left(kDocumentBytes - 6));
        paths << path;
    }
    return paths;
}

// The rows as a naive pane builds them: every document read whole.
QList<FileRow> buildRowsReadingWhole(const QStringList &paths)
{
    QList<FileRow> rows;
    for (const QString &path : paths) {
        QFile file(path);
        QString text;
        if (file.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(file.readAll());
        rows.append(FileRow{path, fileTitle(path), fileSubtitle(text)});
    }
    return rows;
}

double medianMs(const std::function<void()> &run)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir dir;
    const QStringList paths = makeDocuments(dir.filePath(QStringLiteral("Quilvar")));
    app().lang = &englishStringTable();
    app().mdFiles = paths;

    QWidget host;
    host.resize(540, 670);
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    host.show();
    QApplication::processEvents();

    // What the main window does on the mode switch: create the pane, lay it out, paint it.
    const double pane = medianMs([&] {
        auto *page = new FilePage(&host);
        layout->addWidget(page);
        page->show();
        layout->activate();
        host.repaint();
        delete page;
    });
    const double rows = medianMs([&] { (void)buildRows(paths); });
    const double naive = medianMs([&] { (void)buildRowsReadingWhole(paths); });
    if (buildRows(paths).size() != kDocuments || buildRows(paths).first().subtitle != buildRowsReadingWhole(paths).first().subtitle)
        return 1;

    std::printf("entering file mode, %d documents of %d KB (median of %d, warm file cache)\n", kDocuments,
                kDocumentBytes / 1024, kRuns);
    std::printf("  pane created, laid out and painted:  %8.2f ms  (budget 150 ms)\n", pane);
    std::printf("  of which rows from document prefixes: %8.2f ms\n", rows);
    std::printf("  reference: rows reading each whole:   %8.2f ms\n", naive);
    std::printf("  prefix rows / whole-file rows:        %8.3f\n", rows / naive);
    std::printf("  whole pane / whole-file rows alone:   %8.3f\n", pane / naive);
    return 0;
}
