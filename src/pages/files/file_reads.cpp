// The pane's file reads, all away from the window's thread: the rows' texts, and the
// document a tap opens or a long press shares.
#include "pages/files/file_page.h"

#include "pages/files/file_list.h"
#include "pages/files/file_share.h"
#include "pages/restart_interface.h"
#include "utils/app_state.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent>

#include <vector>

namespace {

// Batches are large so that the round trips to the window's thread stay few; the rows in
// view go alone, so that they show their texts soonest.
constexpr int kBatchRows = 256;
// The rows a page holds at most before the list has been laid out.
constexpr int kFirstPageRows = 16;

// Which rows to read next: the unread rows in view on their own, else the following ones
// in list order.
class ReadOrder
{
public:
    explicit ReadOrder(qsizetype count)
        : m_taken(size_t(count), false)
        , m_left(count)
    {
    }

    bool done() const { return m_left == 0; }

    QList<int> next(std::pair<int, int> view)
    {
        QList<int> batch;
        const auto take = [&](qsizetype i) {
            if (m_taken[size_t(i)])
                return;
            m_taken[size_t(i)] = true;
            batch.append(int(i));
            --m_left;
        };
        const qsizetype count = qsizetype(m_taken.size());
        for (int i = qMax(0, view.first); i <= view.second && i < count && batch.size() < kBatchRows; ++i)
            take(i);
        if (!batch.isEmpty())
            return batch;
        while (batch.size() < kBatchRows && m_next < count)
            take(m_next++);
        return batch;
    }

private:
    std::vector<bool> m_taken;
    qsizetype m_left = 0;
    qsizetype m_next = 0;
};

} // namespace

QCoro::Task<> FilePageState::readSubtitles(quint64 generation, std::shared_ptr<std::atomic_bool> stop)
{
    // The pane may be deleted, or given a new list, during any co_await.
    QPointer<FilePageState> self(this);
    ReadOrder order(m_rows.size());
    while (!order.done()) {
        const QList<int> batch = order.next(m_list ? m_list->rowsInView() : std::pair{0, kFirstPageRows - 1});
        QStringList paths;
        paths.reserve(batch.size());
        for (int i : batch)
            paths.append(m_rows.at(i).path);
        auto reading = QtConcurrent::run([folder = app().docDir, paths, stop] {
            QStringList subtitles;
            subtitles.reserve(paths.size());
            for (const QString &path : paths) {
                if (stop->load(std::memory_order_relaxed))
                    break;
                subtitles.append(readSubtitle(folder, path));
            }
            return subtitles;
        });
        const QStringList subtitles = co_await reading;
        if (!self || generation != m_generation || subtitles.size() != batch.size())
            co_return;
        for (qsizetype k = 0; k < batch.size(); ++k) {
            FileRow &row = m_rows[batch.at(k)];
            row.subtitle = subtitles.at(k);
            row.pending = false;
            if (m_list)
                m_list->setSubtitle(batch.at(k), row.subtitle);
        }
        m_unreadSubtitles -= batch.size();
    }
}

QCoro::Task<> FilePageState::openDocument(QString path)
{
    const qsizetype position = app().mdFiles.indexOf(path);
    if (position < 0)
        co_return;
    QPointer<FilePageState> self(this);
    const quint64 tap = ++m_openTaps;
    ++m_documentReads;
    auto reading = QtConcurrent::run(
        [folder = app().docDir, document = app().mdFiles.at(position)] { return readDocument(folder, document); });
    const std::optional<QString> text = co_await reading;
    if (!self)
        co_return;
    --m_documentReads;
    // A document that cannot be read or is not UTF-8 leaves the editor as it is; so does
    // a tap that a later one has overtaken.
    if (!text || tap != m_openTaps)
        co_return;
    app().previewMds = *text;
    restartInterface(this);
    app().isFileMode = !app().isFileMode;
    repaintRows();
}

QCoro::Task<> FilePageState::shareDocument(QString path)
{
    const qsizetype position = app().mdFiles.indexOf(path);
    if (position < 0)
        co_return;
    QPointer<FilePageState> self(this);
    const quint64 press = ++m_shareTaps;
    ++m_documentReads;
    const QString document = app().mdFiles.at(position);
    auto reading = QtConcurrent::run([folder = app().docDir, document] { return readDocument(folder, document); });
    const std::optional<QString> text = co_await reading;
    if (!self)
        co_return;
    --m_documentReads;
    if (!text || press != m_shareTaps)
        co_return;
    // The confirmation shows over the row, or over the list when the row scrolled away.
    QPoint at = m_list->geometry().center();
    for (FileRowWidget *row : m_list->visibleRows()) {
        if (row->row().path == path)
            at = row->mapTo(this, row->surfaceRect().center());
    }
    shareText(this, at, getFn(document), *text);
}
