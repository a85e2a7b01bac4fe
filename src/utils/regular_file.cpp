/*
 * Runs the io layer's bounded reads into a QByteArray and returns the outcome as a FileRead,
 * moving the bytes instead of copying them.
 */
#include "utils/regular_file.h"

#include "io/bounded_read.h"
#include "io/qt/bridge.h"

namespace {

FileRead fromIo(io::ReadResult read, QByteArray &&data)
{
    FileRead result;
    result.status = read.status;
    if (read.ok()) {
        // Cuts the array to the byte count the read reported; after a failed read, data stays
        // empty and whole stays false.
        data.truncate(qsizetype(read.size));
        result.data = std::move(data);
        result.whole = read.whole;
    }
    return result;
}

} // namespace

FileRead readRegularPrefix(const QString &path, qint64 maxBytes)
{
    QByteArray data;
    io::ByteArrayBuffer buffer(data);
    const io::ReadResult read = io::readPrefix(io::nativePath(path), maxBytes, buffer);
    return fromIo(read, std::move(data));
}

FileRead readRegularFile(const QString &path, qint64 maxBytes)
{
    QByteArray data;
    io::ByteArrayBuffer buffer(data);
    const io::ReadResult read = io::readWhole(io::nativePath(path), maxBytes, buffer);
    return fromIo(read, std::move(data));
}
