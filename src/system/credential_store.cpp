#include "system/credential_store.h"

#include <QCoroSignal>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

const QString kService = QStringLiteral("Quilvar");
const QString kEntry = QStringLiteral("webdav_key");
// A session bus without a Secret Service can take D-Bus's 25 s to say so.
constexpr auto kTimeout = std::chrono::milliseconds(3000);

std::unique_ptr<CredentialStore> &current()
{
    static std::unique_ptr<CredentialStore> store;
    return store;
}

using JobGuard = std::unique_ptr<QKeychain::Job, void (*)(QKeychain::Job *)>;

// Our entry, never in a plain-text fallback; the guard deletes the job when done.
JobGuard prepare(QKeychain::Job *job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(kEntry);
    return JobGuard(job, [](QKeychain::Job *j) { j->deleteLater(); });
}

class KeychainStore final : public CredentialStore
{
public:
    QCoro::Task<ReadResult> read() override
    {
        auto *job = new QKeychain::ReadPasswordJob(kService);
        const JobGuard guard = prepare(job);
        job->start();
        const auto finished = co_await qCoro(job, &QKeychain::Job::finished, kTimeout);
        if (!finished)
            co_return ReadResult{};
        if (job->error() == QKeychain::EntryNotFound)
            co_return ReadResult{true, std::nullopt};
        if (job->error() != QKeychain::NoError)
            co_return ReadResult{};
        co_return ReadResult{true, job->textData()};
    }

    QCoro::Task<bool> write(QString secret) override
    {
        auto *job = new QKeychain::WritePasswordJob(kService);
        const JobGuard guard = prepare(job);
        job->setTextData(secret);
        job->start();
        const auto finished = co_await qCoro(job, &QKeychain::Job::finished, kTimeout);
        co_return finished && job->error() == QKeychain::NoError;
    }
};

} // namespace

CredentialStore &CredentialStore::instance()
{
    if (!current())
        current() = makeSystemCredentialStore();
    return *current();
}

void CredentialStore::setInstance(std::unique_ptr<CredentialStore> store)
{
    current() = std::move(store);
}

std::unique_ptr<CredentialStore> makeSystemCredentialStore()
{
    return std::make_unique<KeychainStore>();
}

QCoro::Task<CredentialStore::ReadResult> MemoryCredentialStore::read()
{
    if (!available)
        co_return ReadResult{};
    co_return ReadResult{true, secret};
}

QCoro::Task<bool> MemoryCredentialStore::write(QString value)
{
    if (!available)
        co_return false;
    secret = value;
    co_return true;
}
