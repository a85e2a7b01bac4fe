/*
 * Hands downloaded files to a thread pool and collects the results in the order they were started.
 * start queues a future with its document name; settle takes entries from the front, the only
 * place where they leave the list.
 */
#include "webdav/commits.h"

#include "webdav/incoming_file.h"

#include <algorithm>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

namespace webdav {

Commits::Commits()
{
    m_pool.setMaxThreadCount(kInFlight);
}

Commits::~Commits()
{
    m_pool.waitForDone();
}

void Commits::start(std::unique_ptr<IncomingFile> file)
{
    // The file is used on a pool thread from here on and goes away there.
    QString name = file->name();
    // A shared pointer lets the lambda be copied, which capturing the unique_ptr would prevent.
    std::shared_ptr<IncomingFile> shared(file.release());
    m_pending.append({QtConcurrent::run(&m_pool, [shared]() mutable {
                          const bool ok = shared->commit() != IncomingFile::Placed::Failed;
                          shared.reset();
                          return ok;
                      }),
                      std::move(name)});
}

bool Commits::pending(const QString &name) const
{
    return std::any_of(m_pending.cbegin(), m_pending.cend(), [&](const auto &p) { return p.second == name; });
}

QCoro::Task<std::optional<QString>> Commits::settle(int room)
{
    std::optional<QString> failed;
    // With 32 pending and room 31, one commit is awaited. Waiting continues past a failure, but
    // only the first failed name is kept.
    while (m_pending.size() > room) {
        auto [future, name] = m_pending.takeFirst();
        auto committing = qCoro(future).waitForFinished();
        const bool ok = co_await committing;
        if (!ok && !failed)
            failed = std::move(name);
    }
    co_return failed;
}

} // namespace webdav
