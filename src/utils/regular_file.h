#pragma once

#include "io/bounded_read.h"

#include <QByteArray>
#include <QString>

// Reads only regular files: a FIFO, a device or a link to one fails at once instead of
// blocking or streaming without end. Safe on any thread.
struct FileRead
{
    using Status = io::ReadStatus; // Ok, Missing, NotRegular, TooLarge, Failed
    Status status = Status::Failed;
    QByteArray data;
    bool whole = false; // the data is the entire file, not a prefix

    bool ok() const { return status == Status::Ok; }
};

// At most maxBytes from the start of the file; whole tells whether that was all of it.
[[nodiscard]] FileRead readRegularPrefix(const QString &path, qint64 maxBytes);

// The entire file, failing with TooLarge when it holds more than maxBytes.
[[nodiscard]] FileRead readRegularFile(const QString &path, qint64 maxBytes);
