#include "utils/document_entry.h"

#include <QFile>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

namespace {

QString resolved(const QString &path)
{
    char buffer[PATH_MAX];
    const char *out = ::realpath(QFile::encodeName(path).constData(), buffer);
    return out ? QFile::decodeName(out) : QString();
}

// The folder as it first resolved, per folder path (tests move the documents folder).
QString boundaryOf(const QString &folder)
{
    static std::mutex mutex;
    static QString known, knownResolved;
    std::lock_guard lock(mutex);
    if (folder != known || knownResolved.isEmpty()) {
        const QString now = resolved(folder);
        if (now.isEmpty())
            return {};
        known = folder;
        knownResolved = now;
    }
    return knownResolved;
}

DocumentEntry::Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return DocumentEntry::Kind::Regular;
    if (S_ISDIR(mode))
        return DocumentEntry::Kind::Folder;
    return DocumentEntry::Kind::Special;
}

FileRead refused()
{
    FileRead read;
    read.status = FileRead::Status::NotRegular;
    return read;
}

} // namespace

DocumentEntry documentEntry(const QString &folder, const QString &path)
{
    struct stat info {};
    // Any other failure to look is left to the read or write, which names its cause.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {DocumentEntry::Kind::Missing, path};
    if (!S_ISLNK(info.st_mode))
        return {kindOf(info.st_mode), path};
    // Where the link leads, every link on the way followed; a link that leads nowhere
    // could be made to lead anywhere later, so it counts as leading out.
    const QString boundary = boundaryOf(folder);
    const QString target = resolved(path);
    if (boundary.isEmpty() || target.isEmpty() || !target.startsWith(boundary + QLatin1Char('/')))
        return {DocumentEntry::Kind::LinkOutside, path};
    if (::stat(QFile::encodeName(target).constData(), &info) != 0)
        return {DocumentEntry::Kind::LinkOutside, path};
    return {kindOf(info.st_mode), target};
}

FileRead readDocumentPrefix(const QString &folder, const QString &path, qint64 maxBytes)
{
    const DocumentEntry entry = documentEntry(folder, path);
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
