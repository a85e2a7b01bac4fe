#include "webdav/local_folder.h"

#include "io/qt/bridge.h"

#include <cerrno>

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

} // namespace

LocalFolder::LocalFolder(const QString &path)
    : m_folder(io::nativePath(path))
{
}

LocalRead LocalFolder::read(const QString &relative, qint64 maxBytes) const
{
    const QList<QByteArray> names = QByteArray::fromStdString(io::nativePath(relative)).split('/');
    if (!m_folder.isOpen())
        return readFailure(Failure::LocalReadFailed);
    for (const QByteArray &name : names)
        if (name.isEmpty() || name == "." || name == "..")
            return readFailure(Failure::LocalReadFailed);

    // Down the sub-folders one at a time, none of them a link.
    io::Folder below;
    const io::Folder *folder = &m_folder;
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        const std::string name = names[i].toStdString();
        io::Folder next = folder->sub(name);
        if (!next.isOpen())
            return folder->status(name).kind == io::Kind::Link ? aLink() : readFailure(Failure::LocalReadFailed);
        below = std::move(next);
        folder = &below;
    }

    // The entry itself is judged before it is opened: opening a device can act on it.
    const std::string name = names.last().toStdString();
    const io::FileStatus entry = folder->status(name);
    if (!entry.found())
        return readFailure(Failure::LocalReadFailed);
    if (entry.kind == io::Kind::Link)
        return aLink();
    if (entry.kind != io::Kind::Regular)
        return readFailure(Failure::NotRegularFile);
    // Without waiting and not through a link, in case something else took its place since.
    int error = 0;
    const io::FileHandle file = folder->openForReading(name, &error);
    if (!file.isOpen())
        return error == ELOOP ? aLink() : readFailure(Failure::LocalReadFailed);
    return readOpened(file, maxBytes);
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

