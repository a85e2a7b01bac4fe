#include "webdav/commits.h"

#include <QSaveFile>

#include <algorithm>
#include <QThread>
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

void Commits::start(std::unique_ptr<QSaveFile> file, QString name)
{
    // The file is used on a pool thread from here on and goes away there.
    file->moveToThread(nullptr);
    std::shared_ptr<QSaveFile> shared(file.release());
    m_pending.append({QtConcurrent::run(&m_pool, [shared]() mutable {
                          const bool ok = shared->commit();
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
