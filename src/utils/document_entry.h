#pragma once

#include "io/boundary.h"
#include "utils/regular_file.h"

#include <QString>

// The documents folder is a trust boundary: a link in it may lead to another entry of the
// folder, never outside it, and only regular files are read or written. The folder itself
// may be a link (kept in a synced folder, say): the boundary is the folder as it resolved
// the first time it was asked for.
struct DocumentEntry
{
    // Missing, Regular, Folder, Special (a device, FIFO or socket), LinkOutside (leads
    // outside the folder, or nowhere).
    using Kind = io::DocumentEntry::Kind;
    Kind kind = Kind::Missing;
    QString target; // what to read or write: the path itself, or where its link leads

    bool usable() const { return kind == Kind::Missing || kind == Kind::Regular; }
};

// What path, an entry below folder, is. Blocking: call it off the UI thread.
DocumentEntry documentEntry(const QString &folder, const QString &path);

// Bounded reads of a document, failing with NotRegular for anything the boundary keeps out.
[[nodiscard]] FileRead readDocumentPrefix(const QString &folder, const QString &path, qint64 maxBytes);
[[nodiscard]] FileRead readDocumentFile(const QString &folder, const QString &path, qint64 maxBytes);
