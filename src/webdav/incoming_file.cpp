#include "webdav/incoming_file.h"

#include "webdav/local_folder.h"
#include "webdav/posix_file.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace webdav {

IncomingFile::IncomingFile(std::shared_ptr<const LocalFolder> folder, QString name,
                           std::shared_ptr<Replaceable> replaceable)
    : m_folder(std::move(folder))
    , m_name(std::move(name))
    , m_encodedName(QFile::encodeName(m_name))
    , m_replaceable(std::move(replaceable))
    , m_digest(kDigestAlgorithm)
{
}

IncomingFile::~IncomingFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_placed && !m_tempName.isEmpty())
        ::unlinkat(m_folder->descriptor(), m_tempName.constData(), 0);
}

bool IncomingFile::open()
{
    if (m_fd >= 0)
        return true;
    if (!m_folder || !m_folder->isOpen())
        return false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name = ".quilvar-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        m_fd = ::openat(m_folder->descriptor(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
        if (m_fd >= 0) {
            m_tempName = name;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    return false;
}

bool IncomingFile::write(const QByteArray &chunk)
{
    if (m_fd < 0)
        return false;
    qsizetype done = 0;
    while (done < chunk.size()) {
        const ssize_t n = ::write(m_fd, chunk.constData() + done, size_t(chunk.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    m_digest.addData(chunk);
    return true;
}

IncomingFile::Placed IncomingFile::commit()
{
    if (m_fd < 0 || ::fsync(m_fd) != 0)
        return Placed::Failed;
    // Looked at twice when an entry appears between the look and the rename.
    for (int look = 0; look < 2; ++look) {
        const Entry entry = judgeEntry();
        if (entry == Entry::Kept)
            return Placed::Kept;
        if (entry == Entry::Unknown)
            return Placed::Failed;
        if (moveIntoPlace(entry)) {
            m_placed = true;
            recordPlaced();
            ::fsync(m_folder->descriptor());
            return Placed::Replaced;
        }
        if (errno != EEXIST)
            return Placed::Failed;
    }
    return Placed::Kept;
}

IncomingFile::Entry IncomingFile::judgeEntry()
{
    const int folder = m_folder->descriptor();
    struct stat entry = {};
    if (::fstatat(folder, m_encodedName.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Entry::Absent : Entry::Unknown;
    // A link is never written through, and a FIFO, device, socket or folder never replaced.
    if (!S_ISREG(entry.st_mode))
        return Entry::Kept;
    m_existingMode = entry.st_mode & 07777;
    if (!m_replaceable)
        return Entry::Replaceable;

    const FileState recorded = m_replaceable->find(quint64(entry.st_dev), quint64(entry.st_ino));
    if (recorded.size < 0 || !sameFileAndTimes(recorded, stateOf(entry)))
        return Entry::Kept;
    // The times have a coarse clock: a write soon after the upload may leave them as they
    // were, so the bytes decide.
    const Descriptor file{::openat(folder, m_encodedName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0)
        return Entry::Kept;
    const LocalRead now = readOpened(file.fd, recorded.size);
    if (now.failure != Failure::None || !sameFileAndTimes(recorded, now.state) || now.state.digest != recorded.digest)
        return Entry::Kept;
    return Entry::Replaceable;
}

// Renames the temporary over the name; false with errno set otherwise.
bool IncomingFile::moveIntoPlace(Entry entry)
{
    const int folder = m_folder->descriptor();
    if (entry == Entry::Absent) {
        // Never over an entry that appeared since the look.
        if (::renameat2(folder, m_tempName.constData(), folder, m_encodedName.constData(), RENAME_NOREPLACE) == 0)
            return true;
        // A file system without that rename: the look just taken has to do.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
    } else if (::fchmod(m_fd, m_existingMode) != 0) {
        return false;
    }
    return ::renameat(folder, m_tempName.constData(), folder, m_encodedName.constData()) == 0;
}

// What was put in place may be replaced again in the same sync, by a later copy of the
// same name.
void IncomingFile::recordPlaced()
{
    struct stat info = {};
    if (!m_replaceable || ::fstat(m_fd, &info) != 0)
        return;
    FileState state = stateOf(info);
    state.digest = m_digest.result();
    m_replaceable->add(state);
}

} // namespace webdav
