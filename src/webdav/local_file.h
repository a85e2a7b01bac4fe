#pragma once

#include "webdav/failure.h"

#include "io/bounded_read.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

namespace webdav {

// Which file a local document was and what it held, to tell later whether it changed.
struct FileState
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;  // status change: any write, rename or change of mode
    QByteArray digest;     // of the bytes, see digestOf
};

struct [[nodiscard]] LocalRead
{
    Failure failure = Failure::None;
    QByteArray bytes;
    FileState state;
    bool link = false;  // a symbolic link on the way: nothing was read
};

// Reads a whole local document for sending, only when it is a regular file (after links)
// of at most maxBytes. A FIFO or device is never opened and never blocks the caller.
LocalRead readRegularFile(const QString &path, qint64 maxBytes);

// Which file status describes, and when it last changed; no digest.
FileState stateOf(const io::FileStatus &status);

// Whether two states name the same file, unchanged in size and times.
bool sameFileAndTimes(const FileState &a, const FileState &b);

// Reads a whole regular file, open for reading, of at most maxBytes, with its state and
// digest. A FIFO, device or socket fails without a read.
LocalRead readOpened(const io::FileHandle &file, qint64 maxBytes);

// The fingerprint a FileState keeps of a file's bytes.
constexpr QCryptographicHash::Algorithm kDigestAlgorithm = QCryptographicHash::Blake2b_256;
QByteArray digestOf(const QByteArray &bytes);

} // namespace webdav
