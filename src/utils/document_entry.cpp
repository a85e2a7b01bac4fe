/*
 * Classifies a path against the documents folder before reading it, converting to native paths and
 * back. The two readers take the same steps and differ only in the bounded read they end with.
 */
#include "utils/document_entry.h"

#include "io/boundary.h"
#include "io/qt/bridge.h"

namespace {

FileRead refused()
{
    FileRead read;
    read.status = FileRead::Status::NotRegular;
    return read;
}

} // namespace

DocumentEntry documentEntry(const QString &folder, const QString &path)
{
    const io::DocumentEntry entry = io::documentEntry(io::nativePath(folder), io::nativePath(path));
    return {entry.kind, io::fromNativePath(entry.target)};
}

FileRead readDocumentPrefix(const QString &folder, const QString &path, qint64 maxBytes)
{
    const DocumentEntry entry = documentEntry(folder, path);
    // A missing entry still goes to the reader, so that its own result reports the failure; a
    // folder, a special file or a link leading outside is refused without a read.
    if (entry.kind != DocumentEntry::Kind::Regular)
        return entry.kind == DocumentEntry::Kind::Missing ? readRegularPrefix(path, maxBytes) : refused();
    return readRegularPrefix(entry.target, maxBytes);
}

FileRead readDocumentFile(const QString &folder, const QString &path, qint64 maxBytes)
{
    const DocumentEntry entry = documentEntry(folder, path);
    if (entry.kind != DocumentEntry::Kind::Regular)
        return entry.kind == DocumentEntry::Kind::Missing ? readRegularFile(path, maxBytes) : refused();
    return readRegularFile(entry.target, maxBytes);
}
