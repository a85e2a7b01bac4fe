#include "system/single_instance.h"

#include "utils/launch_file.h"

#include "io/private_folder.h"
#include "io/qt/bridge.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {

// A request is a path or two; anything larger is not from this program.
constexpr qint64 kMaxMessage = 64 * 1024;
constexpr int kAnswerMs = 3000;
const QByteArray kAck("ok");

// Where the lock and socket live: a folder only this user can enter, so no one else can
// take the lock or hear the files a later start hands over. Empty when there is none.
QString privateFolder()
{
#ifdef Q_OS_WIN
    const std::string runtime;
#else
    const std::string runtime = qgetenv("XDG_RUNTIME_DIR").toStdString();
#endif
    // Empty when the temporary folder named does not exist.
    return io::fromNativePath(io::privateFolder(runtime, io::nativePath(QDir::tempPath())));
}

// The lock and socket path without its ending; empty when this start has to run alone.
QString basePath(const QString &name)
{
    if (name.contains(QLatin1Char('/')))
        return name;
    const QString folder = privateFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

} // namespace

SingleInstance::SingleInstance(const QString &name, QObject *parent)
    : QObject(parent)
{
    const QString base = basePath(name);
    if (base.isEmpty())
        return;
    m_socketPath = base + QStringLiteral(".socket");
    m_lock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    // Only a lock whose process has ended is stale, however old it is.
    m_lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

bool SingleInstance::tryBecomePrimary()
{
    // With no private folder there is no safe place to meet a later start: the user
    // still gets a window, each start its own.
    if (!m_lock)
        return true;
    if (!m_lock->tryLock(0))
        return false;
    // The lock is ours, so a socket left here belongs to a program that has ended.
    QLocalServer::removeServer(m_socketPath);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath))
        return true; // still the only one; later starts find the lock and give up
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::receive);
    return true;
}

void SingleInstance::receive()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        // A peer that never finishes its message is dropped.
        QTimer::singleShot(kAnswerMs, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > kMaxMessage) {
                socket->abort();
                return;
            }
            QDataStream in(socket);
            in.startTransaction();
            QStringList arguments;
            in >> arguments;
            if (!in.commitTransaction())
                return;
            // A failed acknowledgement only makes the later start give up and say so.
            if (socket->write(kAck) != kAck.size())
                return;
            socket->flush();
            Q_EMIT activated(launchFile(arguments, {}));
        });
    }
}

bool SingleInstance::sendToPrimary(const QStringList &arguments)
{
    if (m_socketPath.isEmpty())
        return false;
    // Paths are made absolute here: the running program has another working folder.
    QStringList absolute;
    const QString file = launchFile(arguments, QDir::currentPath());
    if (!file.isEmpty())
        absolute.append(file);

    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << absolute;

    const QDeadlineTimer deadline(kAnswerMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (!socket.waitForConnected(int(deadline.remainingTime()))) {
            // The running program may be between taking the lock and listening.
            QThread::msleep(50);
            continue;
        }
        if (socket.write(message) != message.size())
            return false;
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
        QByteArray answer;
        while (answer.size() < kAck.size() && socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
            answer += socket.read(kAck.size() - answer.size());
        return answer.startsWith(kAck);
    }
    return false;
}
