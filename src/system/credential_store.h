#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

// The system's secret store, holding the program's one entry "webdav_key".
class CredentialStore
{
public:
    struct ReadResult
    {
        bool ok = false;                 // false: the store could not be reached
        std::optional<QString> secret;   // empty when the entry is absent
    };

    virtual ~CredentialStore() = default;
    virtual QCoro::Task<ReadResult> read() = 0;
    virtual QCoro::Task<bool> write(QString secret) = 0;

    // The store the program uses; tests may install another.
    static CredentialStore &instance();
    static void setInstance(std::unique_ptr<CredentialStore> store);
};

// Secret Service, macOS Keychain or Windows Credential Manager, never a plain-text file.
std::unique_ptr<CredentialStore> makeSystemCredentialStore();
// Keychain calls not yet answered by the system and not yet released; a call that timed
// out stays here until its late answer comes.
int keychainJobsAlive();

// Holds the secret in memory only; for tests and for machines without a secret store.
class MemoryCredentialStore : public CredentialStore
{
public:
    QCoro::Task<ReadResult> read() override;
    QCoro::Task<bool> write(QString secret) override;

    std::optional<QString> secret;
    bool available = true;
    int reads = 0;
};
