#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace webdav {

// One member of a listed folder.
struct Entry
{
    QString name;        // decoded last path segment; "/" when nothing is left
    QString remotePath;  // folder + name, with one more "/" for a folder
    bool isFolder = false;
};

struct [[nodiscard]] Listing
{
    bool ok = false;
    QString error;
    QList<Entry> entries;  // in document order, the listed folder itself left out
};

// Reads a 207 Multi-Status body of a depth-1 PROPFIND on `folder` (which ends in "/").
[[nodiscard]] Listing parseListing(const QByteArray &body, const QString &folder);

// Percent-decodes an href as UTF-8 ("+" stays "+"); empty optional on a bad escape or bad UTF-8.
[[nodiscard]] std::optional<QString> decodeHref(const QString &href);

} // namespace webdav
