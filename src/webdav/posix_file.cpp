/*
 * Reads a whole regular file through a bare POSIX descriptor and records its state. readOpened
 * checks type and size with fstat before reading, then adds the digest to what stateOf took from
 * that status. It leaves the descriptor open; closing is up to the owner, for which Descriptor
 * serves.
 */
#include "webdav/posix_file.h"

#include <cerrno>
#include <unistd.h>

namespace webdav {

int Descriptor::reset(int next)
{
    // After reset() fd is -1, so the destructor does not close the same number again.
    const int rc = fd >= 0 ? ::close(fd) : 0;
    fd = next;
    return rc;
}

FileState stateOf(const struct stat &info)
{
    FileState state;
    state.device = quint64(info.st_dev);
    state.inode = quint64(info.st_ino);
    state.size = qint64(info.st_size);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    state.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    state.changedNs = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return state;
}

bool sameFileAndTimes(const FileState &a, const FileState &b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedNs == b.modifiedNs
        && a.changedNs == b.changedNs;
}

LocalRead readOpened(int fd, qint64 maxBytes)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return {Failure::LocalReadFailed, {}, {}, false};
    if (!S_ISREG(info.st_mode))
        return {Failure::NotRegularFile, {}, {}, false};
    if (info.st_size > maxBytes)
        return {Failure::LocalFileTooLarge, {}, {}, false};

    // The size is fixed by the fstat above: bytes appended later are not read, and the
    // uninitialized buffer is returned only once completely filled.
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {Failure::LocalReadFailed, {}, {}, false}; // an error, or the file shrank while read
        done += n;
    }
    LocalRead read{Failure::None, std::move(bytes), stateOf(info), false};
    read.state.digest = digestOf(read.bytes);
    return read;
}

} // namespace webdav
