#include "system/credential_store.h"

#include <QCoroSignal>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

const QString kService = QStringLiteral("Quilvar");
const QString kEntry = QStringLiteral("webdav_key");
// A session bus without a Secret Service can take D-Bus's 25 s to say so.
constexpr auto kTimeout = std::chrono::milliseconds(3000);

int &waitingJobs()
{
    static int count = 0;
    return count;
}

std::unique_ptr<CredentialStore> &current()
{
    static std::unique_ptr<CredentialStore> store;
    return store;
}

// Owns a keychain job for one call. A job the keyring has not answered yet is not
// deleted with the call: the keyring's late answer (a prompt answered or cancelled after
// the time bound) is still delivered to it, so it lives until then and goes by itself.
class JobGuard
{
public:
    explicit JobGuard(QKeychain::Job *job)
        : m_job(job)
    {
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(kEntry);
        QObject::connect(job, &QKeychain::Job::finished, job, [this] { m_finished = true; });
        ++waitingJobs();
        QObject::connect(job, &QObject::destroyed, [] { --waitingJobs(); });
    }
    ~JobGuard()
    {
        QObject::disconnect(m_job, &QKeychain::Job::finished, m_job, nullptr);
        if (m_finished)
            m_job->deleteLater();
        else
            QObject::connect(m_job, &QKeychain::Job::finished, m_job, &QObject::deleteLater);
    }
    JobGuard(const JobGuard &) = delete;
    JobGuard &operator=(const JobGuard &) = delete;

private:
    QKeychain::Job *m_job;
    bool m_finished = false;
};

class KeychainStore final : public CredentialStore
{
public:
    QCoro::Task<ReadResult> read() override
    {
        auto *job = new QKeychain::ReadPasswordJob(kService);
        const JobGuard guard(job);
        job->start();
        auto answering = qCoro(job, &QKeychain::Job::finished, kTimeout);
        const auto finished = co_await answering;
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
        const JobGuard guard(job);
        job->setTextData(secret);
        job->start();
        auto answering = qCoro(job, &QKeychain::Job::finished, kTimeout);
        const auto finished = co_await answering;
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

int keychainJobsAlive()
{
    return waitingJobs();
}

std::unique_ptr<CredentialStore> makeSystemCredentialStore()
{
    return std::make_unique<KeychainStore>();
}

QCoro::Task<CredentialStore::ReadResult> MemoryCredentialStore::read()
{
    ++reads;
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
