#pragma once

#include "webdav/local_file.h"

#include <QString>

namespace webdav {

// A folder opened once. Every entry below it is reached through that handle, never through
// a symbolic link, so what a link in it leads to is neither read nor written; its own path
// may be a link, followed once, when it is opened.
class LocalFolder
{
public:
    explicit LocalFolder(const QString &path);
    ~LocalFolder();
    LocalFolder(const LocalFolder &) = delete;
    LocalFolder &operator=(const LocalFolder &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }

    // Reads the regular file at relative (names joined by "/") of at most maxBytes. A link on
    // the way is not followed and a FIFO, device or socket is not opened.
    LocalRead read(const QString &relative, qint64 maxBytes) const;

private:
    int m_fd = -1;
};

} // namespace webdav
