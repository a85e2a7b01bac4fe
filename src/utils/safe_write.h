#pragma once

#include "io/safe_replace.h"

#include <QByteArray>
#include <QString>

// The io layer's write results under the names the program uses.
using WriteFailure = io::WriteFailure;
using WriteResult = io::WriteResult;
using WriteOptions = io::WriteOptions;

inline WriteFailure writeFailureFromErrno(int error)
{
    return io::writeFailureFromError(error);
}

// Writes data to path through a temporary file in the same folder: every write is
// checked, the data is synced, and only then does it replace path. On any failure path
// is left exactly as it was and the temporary is removed. Only a regular file is ever
// replaced: a device, FIFO or socket fails with NotRegular. Blocking: call it off the UI
// thread.
[[nodiscard]] WriteResult writeFileSafely(const QString &path, const QByteArray &data, WriteOptions options = {});
