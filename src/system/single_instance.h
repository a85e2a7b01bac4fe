#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLockFile;

// One running program per user session. The first start holds a lock and listens on a
// local socket in a folder only this user can enter (the session's runtime folder, else
// one of the user's own in the temporary folder); a later start hands its file argument
// over that socket and ends, so two windows never write the same draft and settings.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // name: the lock and socket name, in that private folder unless it is a path.
    explicit SingleInstance(const QString &name = QStringLiteral("quilvar"), QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the running program and listens for later starts.
    bool tryBecomePrimary();
    // Hands the arguments (the file to open, if any) to the running program and waits
    // until it has taken them. False when no running program answered in time.
    bool sendToPrimary(const QStringList &arguments);

    // Empty when no private folder could be had and this start runs alone.
    QString socketPath() const { return m_socketPath; }

Q_SIGNALS:
    // A later start asked for the window; filePath is the absolute path it was given, or empty.
    void activated(const QString &filePath);

private:
    void receive();

    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};
