#include "utils/safe_write.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

struct Fd
{
    int fd = -1;
    ~Fd() { reset(); }
    int reset()
    {
        const int rc = fd >= 0 ? ::close(fd) : 0;
        fd = -1;
        return rc;
    }
};

WriteResult failed(int error)
{
    return WriteResult{writeFailureFromErrno(error), error, false};
}

// Writes all of data at offset, retrying short writes; false with errno set otherwise.
bool writeAll(int fd, const QByteArray &data, off_t offset)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.constData() + done, size_t(data.size() - done), offset + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

void syncFolder(const QByteArray &folder)
{
    Fd dir{::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0)
        ::fsync(dir.fd);
}

// Makes sure the file can grow to size without running out of space, before anything
// in it changes.
bool reserve(int fd, off_t oldSize, off_t size)
{
    if (size <= oldSize)
        return true;
#ifdef FALLOC_FL_KEEP_SIZE
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
#endif
    // No reservation on this file system: the free space must at least be there now.
    struct statvfs fs {};
    if (::fstatvfs(fd, &fs) != 0)
        return false;
    if (qint64(fs.f_bavail) * qint64(fs.f_frsize) < qint64(size - oldSize) + 65536) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

WriteResult writeInPlace(const QByteArray &target, const QByteArray &data, bool followLinks)
{
    Fd file{::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW))};
    if (file.fd < 0)
        return failed(errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        return failed(errno);
    if (!S_ISREG(info.st_mode))
        return {WriteFailure::NotRegular, EINVAL, false};
    if (!reserve(file.fd, info.st_size, off_t(data.size())))
        return failed(errno);
    // The old content is cut only once the whole new content is in.
    if (!writeAll(file.fd, data, 0))
        return failed(errno);
    if (off_t(data.size()) < info.st_size && ::ftruncate(file.fd, off_t(data.size())) != 0)
        return failed(errno);
    if (::fsync(file.fd) != 0 || file.reset() != 0)
        return failed(errno);
    return WriteResult{WriteFailure::None, 0, true};
}

} // namespace

WriteFailure writeFailureFromErrno(int error)
{
    switch (error) {
    case 0:
        return WriteFailure::None;
    case ENOENT:
    case ENOTDIR:
        return WriteFailure::FolderMissing;
    case EACCES:
    case EPERM:
    case EROFS:
        return WriteFailure::NotWritable;
    case ENAMETOOLONG:
        return WriteFailure::NameTooLong;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return WriteFailure::DiskFull;
    default:
        return WriteFailure::Other;
    }
}

WriteResult writeFileSafely(const QString &path, const QByteArray &data, WriteOptions options)
{
    QString targetPath = path;
    // A link keeps being a link: its target is what gets written.
    const QFileInfo info(path);
    if (options.followLinks && info.isSymLink() && info.exists())
        targetPath = info.symLinkTarget();
    const QByteArray target = QFile::encodeName(targetPath);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? target.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    if (target.size() - slash - 1 > NAME_MAX)
        return failed(ENAMETOOLONG);

    struct stat existing {};
    const bool exists = (options.followLinks ? ::stat : ::lstat)(target.constData(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return failed(EISDIR);
    // A device or FIFO is never replaced by a file; a link, when not followed, is.
    if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
        return {WriteFailure::NotRegular, EINVAL, false};

    // A short name of our own: the target's name may already be at the length limit.
    Fd temp;
    QByteArray tempPath;
    int createError = 0;
    for (int attempt = 0; attempt < 16 && temp.fd < 0; ++attempt) {
        tempPath = folder + "/.quilvar-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        temp.fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        createError = temp.fd < 0 ? errno : 0;
        if (createError != EEXIST)
            break;
    }
    if (temp.fd < 0) {
        const bool noRoomForTemp = createError == EACCES || createError == EPERM || createError == ENOSPC
            || createError == EDQUOT;
        if (options.allowInPlace && exists && S_ISREG(existing.st_mode) && noRoomForTemp)
            return writeInPlace(target, data, options.followLinks);
        return failed(createError);
    }

    auto discard = [&](int error) {
        temp.reset();
        ::unlink(tempPath.constData());
        return failed(error);
    };
    if (exists && S_ISREG(existing.st_mode))
        ::fchmod(temp.fd, existing.st_mode & 07777);
    if (!writeAll(temp.fd, data, 0))
        return discard(errno);
    if (::fsync(temp.fd) != 0)
        return discard(errno);
    if (temp.reset() != 0)
        return discard(errno);
    if (::rename(tempPath.constData(), target.constData()) != 0)
        return discard(errno);
    syncFolder(folder);
    return {};
}
