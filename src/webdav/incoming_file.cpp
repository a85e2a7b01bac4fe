#include "webdav/incoming_file.h"

#include "webdav/local_folder.h"

#include "io/qt/bridge.h"

#include <cerrno>

namespace webdav {

IncomingFile::IncomingFile(std::shared_ptr<const LocalFolder> folder, QString name,
                           std::shared_ptr<Replaceable> replaceable)
    : m_folder(std::move(folder))
    , m_name(std::move(name))
    , m_encodedName(io::nativePath(m_name))
    , m_replaceable(std::move(replaceable))
    , m_digest(kDigestAlgorithm)
{
}

IncomingFile::~IncomingFile()
{
    m_file.close();
    if (!m_placed && !m_tempName.empty())
        m_folder->folder().remove(m_tempName);
}

bool IncomingFile::open()
{
    if (m_file.isOpen())
        return true;
    if (!m_folder || !m_folder->isOpen())
        return false;
    m_file = m_folder->folder().createTemporary(&m_tempName);
    return m_file.isOpen();
}

bool IncomingFile::write(const QByteArray &chunk)
{
    if (!m_file.isOpen())
        return false;
    if (io::writeAllAt(m_file, chunk.constData(), std::size_t(chunk.size()), m_written) != 0)
        return false;
    m_written += chunk.size();
    m_digest.addData(chunk);
    return true;
}

IncomingFile::Placed IncomingFile::commit()
{
    if (!m_file.isOpen() || io::syncFile(m_file) != 0)
        return Placed::Failed;
    // Looked at twice when an entry appears between the look and the rename.
    for (int look = 0; look < 2; ++look) {
        const Entry entry = judgeEntry();
        if (entry == Entry::Kept)
            return Placed::Kept;
        if (entry == Entry::Unknown)
            return Placed::Failed;
        const int error = moveIntoPlace(entry);
        if (error == 0) {
            m_placed = true;
            recordPlaced();
            m_folder->folder().sync();
            return Placed::Replaced;
        }
        if (error != EEXIST)
            return Placed::Failed;
    }
    return Placed::Kept;
}

IncomingFile::Entry IncomingFile::judgeEntry()
{
    const io::Folder &folder = m_folder->folder();
    const io::FileStatus entry = folder.status(m_encodedName);
    if (!entry.found())
        return entry.error == ENOENT ? Entry::Absent : Entry::Unknown;
    // A link is never written through, and a FIFO, device, socket or folder never replaced.
    if (entry.kind != io::Kind::Regular)
        return Entry::Kept;
    m_existingMode = entry.permissions;
    if (!m_replaceable)
        return Entry::Replaceable;

    const FileState recorded = m_replaceable->find(entry.device, entry.inode);
    if (recorded.size < 0 || !sameFileAndTimes(recorded, stateOf(entry)))
        return Entry::Kept;
    // The times have a coarse clock: a write soon after the upload may leave them as they
    // were, so the bytes decide.
    const io::FileHandle file = folder.openForReading(m_encodedName);
    if (!file.isOpen())
        return Entry::Kept;
    const LocalRead now = readOpened(file, recorded.size);
    if (now.failure != Failure::None || !sameFileAndTimes(recorded, now.state) || now.state.digest != recorded.digest)
        return Entry::Kept;
    return Entry::Replaceable;
}

// Renames the temporary over the name: 0, or the error.
int IncomingFile::moveIntoPlace(Entry entry)
{
    const io::Folder &folder = m_folder->folder();
    // Never over an entry that appeared since the look.
    if (entry == Entry::Absent)
        return folder.moveNew(m_tempName, m_encodedName);
    if (const int error = io::setPermissions(m_file, m_existingMode))
        return error;
    return folder.moveOver(m_tempName, m_encodedName);
}

// What was put in place may be replaced again in the same sync, by a later copy of the
// same name.
void IncomingFile::recordPlaced()
{
    if (!m_replaceable)
        return;
    const io::FileStatus info = io::statusOf(m_file);
    if (!info.found())
        return;
    FileState state = stateOf(info);
    state.digest = m_digest.result();
    m_replaceable->add(state);
}

} // namespace webdav
