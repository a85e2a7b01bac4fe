#include "webdav/local_file.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace webdav {

#ifdef Q_OS_UNIX

namespace {

struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

LocalRead readRegularFile(const QString &path, qint64 maxBytes)
{
    // Non-blocking, so opening a FIFO without a writer returns at once; then only a
    // regular file goes on.
    Descriptor file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0)
        return {Failure::LocalReadFailed, {}};
    struct stat info = {};
    if (::fstat(file.fd, &info) != 0)
        return {Failure::LocalReadFailed, {}};
    if (!S_ISREG(info.st_mode))
        return {Failure::NotRegularFile, {}};
    if (info.st_size > maxBytes)
        return {Failure::LocalFileTooLarge, {}};

    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {Failure::LocalReadFailed, {}}; // an error, or the file shrank while read
        done += n;
    }
    return {Failure::None, std::move(bytes)};
}

#else

LocalRead readRegularFile(const QString &path, qint64 maxBytes)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {Failure::LocalReadFailed, {}};
    if (!info.isFile())
        return {Failure::NotRegularFile, {}};
    if (info.size() > maxBytes)
        return {Failure::LocalFileTooLarge, {}};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {Failure::LocalReadFailed, {}};
    const qint64 size = file.size();
    QByteArray bytes = file.read(maxBytes);
    if (bytes.size() != size)
        return {Failure::LocalReadFailed, {}};
    return {Failure::None, std::move(bytes)};
}

#endif

} // namespace webdav
