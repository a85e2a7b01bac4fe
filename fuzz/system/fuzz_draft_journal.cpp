// The draft journal against a plain QString: random edits, many of them long enough to
// cross the pieces the replay keeps the text in, appended one by one or in groups, must
// replay to exactly the text that received them. Bytes appended after the records, as a
// crash or a damaged disk leaves them, are read within bounds.
#include "system/draft_journal.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

QString journalPath()
{
    // In a folder of its own, which goes when the run ends.
    static QTemporaryDir folder;
    static const QString path = folder.filePath(QStringLiteral("draft.journal"));
    return path;
}

QString piece(std::uint8_t kind, std::uint8_t length)
{
    switch (kind % 5) {
    case 0:
        return QString(length, QLatin1Char('a' + kind % 26));
    case 1:
        return QString(qsizetype(length) * 40, QChar(0x4E2D)); // up to ten thousand units
    case 2:
        return QStringLiteral("😀\u00a0\r\n");
    case 3:
        return QString(1, QChar(0xD800)); // a lone surrogate travels like any other unit
    default:
        return QString();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const QString base = QString(qsizetype(data[0]) * 64, QLatin1Char('b')) + QStringLiteral("\nend");
    QString text = base;
    DraftJournal writer(journalPath());
    if (!writer.reset(base))
        std::abort();
    QList<DraftJournal::Edit> waiting;
    std::size_t k = 1;
    for (; k + 5 <= size && data[k] != 0xff; k += 5) {
        const qsizetype at = qsizetype((data[k] | data[k + 1] << 8) % (text.size() + 1));
        const qsizetype removed = std::min<qsizetype>(text.size() - at, qsizetype(data[k + 2]) * (data[k + 3] % 3 == 0 ? 97 : 1));
        const QString before = text;
        text.replace(at, removed, piece(data[k + 3], data[k + 4]));
        waiting.append(DraftJournal::diff(before, text));
        if (data[k + 4] % 3 == 0) {
            if (!writer.append(waiting))
                std::abort();
            waiting.clear();
        }
    }
    if (!writer.append(waiting))
        std::abort();
    const DraftJournal::Replay whole = DraftJournal::replay(journalPath(), base);
    if (!whole.clean || whole.text != text)
        std::abort();

    // What follows a 0xff is appended raw, as a damaged disk might leave it: the replay
    // reads it within its bounds and still gives a text.
    if (k < size) {
        QFile file(journalPath());
        if (!file.open(QIODevice::Append))
            std::abort();
        file.write(reinterpret_cast<const char *>(data + k + 1), qint64(size - k - 1));
        file.close();
        const DraftJournal::Replay damaged = DraftJournal::replay(journalPath(), base);
        if (!damaged.text)
            std::abort();
    }
    return 0;
}
