#include "webdav/local_file.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include "webdav/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace webdav {

QByteArray digestOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, kDigestAlgorithm);
}

#ifdef Q_OS_UNIX

LocalRead readRegularFile(const QString &path, qint64 maxBytes)
{
    const QByteArray name = QFile::encodeName(path);
    // Judged before opening: opening a device can itself act on it.
    struct stat info = {};
    if (::stat(name.constData(), &info) != 0)
        return {Failure::LocalReadFailed, {}, {}, false};
    if (!S_ISREG(info.st_mode))
        return {Failure::NotRegularFile, {}, {}, false};
    // Non-blocking, in case a FIFO took its place since: then the open returns at once.
    const Descriptor file{::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0)
        return {Failure::LocalReadFailed, {}, {}, false};
    return readOpened(file.fd, maxBytes);
}

#else

LocalRead readRegularFile(const QString &path, qint64 maxBytes)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {Failure::LocalReadFailed, {}, {}, false};
    if (!info.isFile())
        return {Failure::NotRegularFile, {}, {}, false};
    if (info.size() > maxBytes)
        return {Failure::LocalFileTooLarge, {}, {}, false};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {Failure::LocalReadFailed, {}, {}, false};
    const qint64 size = file.size();
    QByteArray bytes = file.read(maxBytes);
    if (bytes.size() != size)
        return {Failure::LocalReadFailed, {}, {}, false};
    return {Failure::None, std::move(bytes), {}, false};
}

#endif

} // namespace webdav
