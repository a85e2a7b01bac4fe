#include "webdav/local_folder.h"

#include "webdav/posix_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace webdav {

namespace {

LocalRead readFailure(Failure failure)
{
    return {failure, {}, {}, false};
}

LocalRead aLink()
{
    return {Failure::None, {}, {}, true};
}

bool isLink(int folder, const char *name)
{
    struct stat info = {};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

LocalFolder::LocalFolder(const QString &path)
    : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

LocalFolder::~LocalFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

LocalRead LocalFolder::read(const QString &relative, qint64 maxBytes) const
{
    const QList<QByteArray> names = QFile::encodeName(relative).split('/');
    if (m_fd < 0)
        return readFailure(Failure::LocalReadFailed);
    for (const QByteArray &name : names)
        if (name.isEmpty() || name == "." || name == "..")
            return readFailure(Failure::LocalReadFailed);

    // Down the sub-folders one at a time, none of them a link.
    Descriptor below;
    int folder = m_fd;
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        const int next = ::openat(folder, names[i].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return isLink(folder, names[i].constData()) ? aLink() : readFailure(Failure::LocalReadFailed);
        below.reset(next);
        folder = below.fd;
    }

    // The entry itself is judged before it is opened: opening a device can act on it.
    const char *name = names.last().constData();
    struct stat entry = {};
    if (::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return readFailure(Failure::LocalReadFailed);
    if (S_ISLNK(entry.st_mode))
        return aLink();
    if (!S_ISREG(entry.st_mode))
        return readFailure(Failure::NotRegularFile);
    // Non-blocking and not through a link, in case something else took its place since.
    const Descriptor file{::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0)
        return errno == ELOOP ? aLink() : readFailure(Failure::LocalReadFailed);
    return readOpened(file.fd, maxBytes);
}

void Replaceable::add(const FileState &state)
{
    const QMutexLocker lock(&m_mutex);
    m_files.insert({state.device, state.inode}, state);
}

FileState Replaceable::find(quint64 device, quint64 inode) const
{
    const QMutexLocker lock(&m_mutex);
    return m_files.value({device, inode});
}

} // namespace webdav
