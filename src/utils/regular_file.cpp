#include "utils/regular_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Fd
{
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads up to limit bytes; one byte more than limit is asked for so that "exactly
// limit" and "more" can be told apart.
FileRead readBounded(const QString &path, qint64 limit, bool wholeRequired)
{
    FileRead result;
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for ever.
    Fd file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        result.status = errno == ENOENT ? FileRead::Status::Missing : FileRead::Status::Failed;
        return result;
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        return result;
    if (!S_ISREG(info.st_mode)) {
        result.status = FileRead::Status::NotRegular;
        return result;
    }
    // A prefix lives in the file's first page: no read-ahead, which would fetch four
    // pages of a file not yet cached to show a few dozen bytes.
    if (!wholeRequired && limit < 4096)
        ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_RANDOM);
    if (wholeRequired && info.st_size > limit) {
        result.status = FileRead::Status::TooLarge;
        return result;
    }
    // The size may change while reading; the bound holds either way.
    const qint64 want = limit + 1;
    result.data.resize(qsizetype(std::min<qint64>(want, std::max<qint64>(info.st_size, 0) + 1)));
    qint64 filled = 0;
    for (;;) {
        if (filled == result.data.size()) {
            if (filled >= want)
                break;
            result.data.resize(qsizetype(std::min<qint64>(want, std::max<qint64>(filled * 2, 4096))));
        }
        const ssize_t n = ::read(file.fd, result.data.data() + filled, size_t(result.data.size() - filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result.data.clear();
            return result;
        }
        if (n == 0)
            break;
        filled += n;
    }
    if (filled > limit) {
        if (wholeRequired) {
            result.data.clear();
            result.status = FileRead::Status::TooLarge;
            return result;
        }
        result.data.truncate(qsizetype(limit));
        result.whole = false;
    } else {
        result.data.truncate(qsizetype(filled));
        result.whole = true;
    }
    result.status = FileRead::Status::Ok;
    return result;
}

} // namespace

FileRead readRegularPrefix(const QString &path, qint64 maxBytes)
{
    return readBounded(path, maxBytes, false);
}

FileRead readRegularFile(const QString &path, qint64 maxBytes)
{
    return readBounded(path, maxBytes, true);
}
