#include "system/bound_password.h"

#include "system/credential_store.h"
#include "system/preferences.h"
#include "utils/app_state.h"

#include <QCoroSignal>

BoundPassword &BoundPassword::instance()
{
    static BoundPassword password;
    return password;
}

void BoundPassword::forget()
{
    ++m_generation;
    m_known = false;
    m_reading = false;
    app().davPassword.clear();
}

void BoundPassword::set(const QString &password)
{
    ++m_generation;
    m_known = true;
    m_reading = false;
    app().davPassword = password;
    Q_EMIT known();
}

void BoundPassword::startReading()
{
    m_reading = true;
    // Not waited for here: the task runs on by itself once its handle is gone.
    [[maybe_unused]] auto task = [](BoundPassword *self, quint64 generation) -> QCoro::Task<> {
        // Awaited tasks are named first: g++ 12 destroys temporaries of a co_await twice.
        auto reading = CredentialStore::instance().read();
        const CredentialStore::ReadResult stored = co_await reading;
        if (generation != self->m_generation)
            co_return;
        self->set(stored.ok ? stored.secret.value_or(QString()) : QString());
    }(this, m_generation);
}

QCoro::Task<> BoundPassword::whenKnown()
{
    if (!m_known && !m_reading)
        startReading();
    // A store that answers at once (the memory one) has set it already.
    while (!m_known) {
        auto answered = qCoro(this, &BoundPassword::known);
        co_await answered;
    }
}

void BoundPassword::migrate(Preferences &prefs, const QString &legacy)
{
    set(legacy);
    ++m_migrations;
    [[maybe_unused]] auto task = [](BoundPassword *self, Preferences *prefs, QString legacy) -> QCoro::Task<> {
        auto writing = CredentialStore::instance().write(legacy);
        // Only once the store holds it does the preference go; otherwise the next start
        // tries again.
        bool moved = co_await writing;
        moved = moved && prefs->removeNow(QStringLiteral("webdav_key"));
        --self->m_migrations;
        Q_EMIT self->migrated(moved);
    }(this, &prefs, legacy);
}
