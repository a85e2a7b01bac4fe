#pragma once

#include "webdav/failure.h"

#include <QByteArray>
#include <QString>

namespace webdav {

struct [[nodiscard]] LocalRead
{
    Failure failure = Failure::None;
    QByteArray bytes;
};

// Reads a whole local document for sending, only when it is a regular file (after links)
// of at most maxBytes. A FIFO or device is never read and never blocks the caller.
LocalRead readRegularFile(const QString &path, qint64 maxBytes);

} // namespace webdav
