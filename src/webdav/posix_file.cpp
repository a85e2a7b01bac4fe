#include "webdav/posix_file.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace webdav {

int Descriptor::reset(int next)
{
    const int rc = fd >= 0 ? ::close(fd) : 0;
    fd = next;
    return rc;
}

LocalRead readOpened(int fd, qint64 maxBytes)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return {Failure::LocalReadFailed, {}, false};
    if (!S_ISREG(info.st_mode))
        return {Failure::NotRegularFile, {}, false};
    if (info.st_size > maxBytes)
        return {Failure::LocalFileTooLarge, {}, false};

    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {Failure::LocalReadFailed, {}, false}; // an error, or the file shrank while read
        done += n;
    }
    return {Failure::None, std::move(bytes), false};
}

} // namespace webdav
