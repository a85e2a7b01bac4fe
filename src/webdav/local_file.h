#pragma once

#include "webdav/failure.h"

#include <QByteArray>
#include <QString>

namespace webdav {

struct [[nodiscard]] LocalRead
{
    Failure failure = Failure::None;
    QByteArray bytes;
    bool link = false;  // a symbolic link on the way: nothing was read
};

// Reads a whole local document for sending, only when it is a regular file (after links)
// of at most maxBytes. A FIFO or device is never opened and never blocks the caller.
LocalRead readRegularFile(const QString &path, qint64 maxBytes);

} // namespace webdav
