// Start-up's replay of a long draft journal: 300,000 one-character edits typed at the start
// of a 1 MB draft, against the same edits typed at its end in the same process (which
// moves no text after the edit, whatever the replay does). A replay linear in the journal
// gives a ratio near 1; one that moves the text after every edit, hundreds.
// QUILVAR_BENCH_EDITS changes the count.
#include "system/draft_journal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// Writes the journal of count keys typed at the start or the end, and times its replay.
double replayMs(const QString &path, const QString &base, int count, bool atStart)
{
    DraftJournal writer(path);
    if (!writer.reset(base))
        return -1;
    QList<DraftJournal::Edit> edits;
    edits.reserve(4096);
    qsizetype size = base.size();
    for (int i = 0; i < count; ++i) {
        edits.append({atStart ? 0 : size, 0, QStringLiteral("k")});
        ++size;
        if (edits.size() == 4096 || i + 1 == count) {
            if (!writer.append(edits))
                return -1;
            edits.clear();
        }
    }
    QElapsedTimer timer;
    timer.start();
    const DraftJournal::Replay replay = DraftJournal::replay(path, base);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return replay.clean && replay.text && replay.text->size() == size ? ms : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int count = envInt("QUILVAR_BENCH_EDITS", 300000);
    QTemporaryDir dir;
    const QString base = QStringLiteral("A line of a long draft, with 中文 in it.\n").repeated(1024 * 1024 / 44);
    const double end = replayMs(dir.filePath(QStringLiteral("end")), base, count, false);
    const double start = replayMs(dir.filePath(QStringLiteral("start")), base, count, true);
    if (end < 0 || start < 0) {
        std::fprintf(stderr, "the journal could not be written or replayed\n");
        return 1;
    }
    std::printf("journal replay, %d one-character edits into a %lld-character draft\n", count,
                static_cast<long long>(base.size()));
    std::printf("  typed at the end:   %8.1f ms (reference)\n", end);
    std::printf("  typed at the start: %8.1f ms (%.2fx the reference)\n", start, start / end);
    return 0;
}
