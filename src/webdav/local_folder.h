#pragma once

#include "webdav/local_file.h"

#include "io/folder.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <utility>

namespace webdav {

// A folder opened once. Every entry below it is reached through that handle, never through
// a symbolic link, so what a link in it leads to is neither read nor written; its own path
// may be a link, followed once, when it is opened.
class LocalFolder
{
public:
    explicit LocalFolder(const QString &path);

    bool isOpen() const { return m_folder.isOpen(); }
    const io::Folder &folder() const { return m_folder; }

    // Reads the regular file at relative (names joined by "/") of at most maxBytes. A link on
    // the way is not followed and a FIFO, device or socket is not opened.
    LocalRead read(const QString &relative, qint64 maxBytes) const;

private:
    io::Folder m_folder;
};

// The local files a sync may replace: those it uploaded and those it put in place itself,
// each as it was then. Shared with the threads that put downloads in place.
class Replaceable
{
public:
    void add(const FileState &state);
    // The state recorded for that file; an empty one (size -1) when there is none.
    FileState find(quint64 device, quint64 inode) const;

private:
    mutable QMutex m_mutex;
    QHash<std::pair<quint64, quint64>, FileState> m_files;
};

} // namespace webdav
