/*
 * Implements the handle, status, read, write and sync calls on POSIX descriptors. Status lookups
 * by path or by handle both end in statusFrom or missing, so callers get the same FileStatus
 * either way. Failures come back as errno values, and reads and writes interrupted by a signal are
 * repeated here.
 */
#include "io/bounded_read.h"
#include "io/file_status.h"
#include "io/platform_detail.h"
#include "io/posix/status_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace io {

namespace detail {

static std::int64_t nanoseconds(const struct timespec &time)
{
    // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return std::int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileStatus statusFrom(const struct stat &info)
{
    FileStatus status;
    if (S_ISREG(info.st_mode))
        status.kind = Kind::Regular;
    else if (S_ISDIR(info.st_mode))
        status.kind = Kind::Folder;
    else if (S_ISLNK(info.st_mode))
        status.kind = Kind::Link;
    else
        status.kind = Kind::Special;
    status.device = std::uint64_t(info.st_dev);
    status.inode = std::uint64_t(info.st_ino);
    status.size = std::int64_t(info.st_size);
#ifdef __APPLE__
    status.modifiedNs = nanoseconds(info.st_mtimespec);
    status.changedNs = nanoseconds(info.st_ctimespec);
#else
    status.modifiedNs = nanoseconds(info.st_mtim);
    status.changedNs = nanoseconds(info.st_ctim);
#endif
    // Keeps the permission, set-id and sticky bits and drops the file type, which kind already
    // holds.
    status.permissions = unsigned(info.st_mode & 07777);
    return status;
}

FileStatus missing(int error)
{
    // Kind stays Missing for every error, so only the error tells an absent file from one that
    // could not be looked at.
    FileStatus status;
    status.error = error;
    return status;
}

} // namespace detail

using detail::missing;
using detail::statusFrom;

int FileHandle::close()
{
    // Closing twice, or closing a handle that was released, does nothing and reports success.
    if (m_handle < 0)
        return 0;
    const int rc = ::close(m_handle);
    // Cleared even when the close failed: the number may already belong to another file, and a
    // second close would hit that one.
    m_handle = kNoHandle;
    return rc == 0 ? 0 : errno;
}

FileStatus statusOf(const std::string &path, Links links)
{
    struct stat info = {};
    const int rc = links == Links::Follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    return rc == 0 ? statusFrom(info) : missing(errno);
}

FileStatus statusOf(const FileHandle &file)
{
    struct stat info = {};
    return ::fstat(file.native(), &info) == 0 ? statusFrom(info) : missing(errno);
}

FileHandle openForReading(const std::string &path, Links links, int *error)
{
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for ever.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::Keep ? O_NOFOLLOW : 0);
    // With Links::Keep a link as the last part of the path fails to open; links in the folders
    // before it are still followed.
    FileHandle file(::open(path.c_str(), flags));
    if (!file.isOpen() && error)
        *error = errno;
    return file;
}

std::int64_t readSome(const FileHandle &file, char *data, std::size_t size, int *error)
{
    for (;;) {
        const ssize_t n = ::read(file.native(), data, size);
        // May be fewer bytes than asked for; 0 means the end of the file, so callers loop.
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            if (error)
                *error = errno;
            return -1;
        }
    }
}

int writeAllAt(const FileHandle &file, const char *data, std::size_t size, std::int64_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        // Writes at an explicit offset, leaving the handle's own position alone; after a short
        // write of 3 bytes at offset 10, the next goes to 13.
        const ssize_t n = ::pwrite(file.native(), data + done, size - done, off_t(offset + std::int64_t(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // No progress and no errno: reported as a full disk, since trying again could loop for
        // ever.
        if (n == 0)
            return ENOSPC;
        done += std::size_t(n);
    }
    return 0;
}

int syncFile(const FileHandle &file, bool metadata)
{
#if QUILVAR_HAVE_FDATASYNC
    // fdatasync skips metadata not needed to read the data back, such as the modification time.
    const int rc = metadata ? ::fsync(file.native()) : ::fdatasync(file.native());
#else
    (void)metadata;
    const int rc = ::fsync(file.native());
#endif
    return rc == 0 ? 0 : errno;
}

namespace detail {

void adviseSmallRead(const FileHandle &file)
{
#if QUILVAR_HAVE_POSIX_FADVISE
    ::posix_fadvise(file.native(), 0, 0, POSIX_FADV_RANDOM);
#else
    (void)file;
#endif
}

} // namespace detail

} // namespace io
