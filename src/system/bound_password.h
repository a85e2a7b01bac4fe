#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

class Preferences;

// The bound account's password, held in `davPassword`. Start-up does not read it: the
// credential store is asked the first time a sync or a deletion needs it, so that neither
// the first window nor a locked keyring's unlock prompt waits on the keyring before the
// user asks for the cloud.
class BoundPassword : public QObject
{
    Q_OBJECT
public:
    static BoundPassword &instance();

    // Not known yet: the next need reads the credential store. A read under way is dropped.
    void forget();
    // Known from now on, as given (binding, a migrated legacy password). A read under way
    // is dropped, so that its late answer cannot undo this.
    void set(const QString &password);
    bool isKnown() const { return m_known; }
    bool isReading() const { return m_reading; }

    // Ends once the password is known, in `davPassword`: "" when the store holds none or
    // cannot be reached. (Not a QString task: g++ 12 freed such a result twice.)
    QCoro::Task<> whenKnown();

    // A legacy password kept in the preferences: known at once, moved into the credential
    // store in the background, and the preference removed once the store has it.
    void migrate(Preferences &prefs, const QString &legacy);
    bool isMigrating() const { return m_migrations > 0; }

Q_SIGNALS:
    void known();
    void migrated(bool moved);

private:
    void startReading();

    bool m_known = true;   // nothing to read before start-up has said otherwise
    bool m_reading = false;
    int m_migrations = 0;
    quint64 m_generation = 0;
};
