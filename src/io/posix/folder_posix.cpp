/*
 * Works on the entries of a folder through its open descriptor, so they stay reachable even if the
 * folder is renamed or its path comes to lead elsewhere. A save can create a temporary here, move
 * it to its final name and then sync the folder. Names are passed on unchecked: the caller must
 * give a single name without a separator.
 */
#include "io/folder.h"

#include "io/platform_detail.h"
#include "io/posix/status_posix.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace io {

namespace {

void setError(int *error, int value)
{
    if (error)
        *error = value;
}

} // namespace

// Without O_NOFOLLOW, so the folder's own path may be a link; O_DIRECTORY makes anything but a
// folder fail.
Folder::Folder(const std::string &path)
    : m_handle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

FileStatus Folder::status(const std::string &name) const
{
    struct stat info = {};
    if (::fstatat(m_handle.native(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return detail::missing(errno);
    return detail::statusFrom(info);
}

Folder Folder::sub(const std::string &name, int *error) const
{
    Folder below;
    below.m_handle = FileHandle(
        ::openat(m_handle.native(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!below.isOpen())
        setError(error, errno);
    return below;
}

FileHandle Folder::openForReading(const std::string &name, int *error) const
{
    FileHandle file(::openat(m_handle.native(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen())
        setError(error, errno);
    return file;
}

FileHandle Folder::createTemporary(std::string *tempName, int *error) const
{
    // Starts as EEXIST to let the loop begin; only a name collision leads to another attempt, up
    // to 16, and any other error ends it at once.
    int last = EEXIST;
    for (int attempt = 0; attempt < 16 && last == EEXIST; ++attempt) {
        const std::string name = detail::temporaryName();
        FileHandle file(::openat(m_handle.native(), name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file.isOpen()) {
            *tempName = name;
            // The caller now owns the file on disk too: closing the handle does not remove it.
            return file;
        }
        last = errno;
    }
    setError(error, last);
    return {};
}

int Folder::moveNew(const std::string &from, const std::string &to) const
{
    const int folder = m_handle.native();
#if QUILVAR_HAVE_RENAMEAT2
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // A file system without that rename: the look just taken has to do.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
#endif
    return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno;
}

int Folder::moveOver(const std::string &from, const std::string &to) const
{
    const int folder = m_handle.native();
    // Replaces an existing file in one step, so others see either the old or the new one.
    return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno;
}

int Folder::remove(const std::string &name) const
{
    // With flags 0 a link is removed itself, not its target, and a folder is refused.
    return ::unlinkat(m_handle.native(), name.c_str(), 0) == 0 ? 0 : errno;
}

int Folder::sync() const
{
    // Syncs the folder's entries, not the contents of its files, which need their own sync.
    return ::fsync(m_handle.native()) == 0 ? 0 : errno;
}

int setPermissions(const FileHandle &file, unsigned mode)
{
    return ::fchmod(file.native(), mode_t(mode)) == 0 ? 0 : errno;
}

} // namespace io
