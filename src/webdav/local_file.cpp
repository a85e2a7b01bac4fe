/*
 * Turns a local path or an open handle into the file's whole content and a state to compare later.
 * readRegularFile judges the path, opens it and passes the handle to readOpened, which maps the
 * outcome of the bounded read to a Failure. On success the state comes from the status returned
 * with the read, and the digest from the bytes themselves. A failed read carries no bytes and a
 * default state.
 */
#include "webdav/local_file.h"

#include "io/qt/bridge.h"

namespace webdav {

QByteArray digestOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, kDigestAlgorithm);
}

FileState stateOf(const io::FileStatus &status)
{
    FileState state;
    state.device = status.device;
    state.inode = status.inode;
    state.size = status.size;
    state.modifiedNs = status.modifiedNs;
    state.changedNs = status.changedNs;
    return state;
}

// The digest is left out, so a state fresh from stateOf, which has none, can match a recorded one.
bool sameFileAndTimes(const FileState &a, const FileState &b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedNs == b.modifiedNs
        && a.changedNs == b.changedNs;
}

LocalRead readOpened(const io::FileHandle &file, qint64 maxBytes)
{
    QByteArray bytes;
    io::ByteArrayBuffer buffer(bytes);
    const io::ReadResult read = io::readOpened(file, maxBytes, buffer);
    switch (read.status) {
    case io::ReadStatus::Ok:
        break;
    case io::ReadStatus::NotRegular:
        return {Failure::NotRegularFile, {}, {}, false};
    case io::ReadStatus::TooLarge:
        return {Failure::LocalFileTooLarge, {}, {}, false};
    default:
        return {Failure::LocalReadFailed, {}, {}, false};
    }
    LocalRead local{Failure::None, std::move(bytes), stateOf(read.file), false};
    // Hashes local.bytes, as bytes was moved from just above.
    local.state.digest = digestOf(local.bytes);
    return local;
}

LocalRead readRegularFile(const QString &path, qint64 maxBytes)
{
    const std::string name = io::nativePath(path);
    // Judged before opening: opening a device can itself act on it.
    const io::FileStatus status = io::statusOf(name, io::Links::Follow);
    if (!status.found())
        return {Failure::LocalReadFailed, {}, {}, false};
    if (status.kind != io::Kind::Regular)
        return {Failure::NotRegularFile, {}, {}, false};
    // Without waiting, in case a FIFO took its place since: then the open returns at once.
    const io::FileHandle file = io::openForReading(name, io::Links::Follow);
    if (!file.isOpen())
        return {Failure::LocalReadFailed, {}, {}, false};
    return readOpened(file, maxBytes);
}

} // namespace webdav
