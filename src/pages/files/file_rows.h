#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One row of the file manager: the document's path as it stands in mdFiles, its name
// and the start of its text.
struct FileRow
{
    QString path;
    QString title;
    QString subtitle;
    // The subtitle has not been read yet; the row keeps room for it meanwhile.
    bool pending = false;
};

// The name a row shows: the path's last piece, cut at its first ".md".
QString fileTitle(const QString &path);

// The part of a text a row shows: a text longer than 33 UTF-16 code units gives its
// first 32, a shorter one is kept whole. A surrogate pair is never split: when the cut
// falls inside one, the pair is left out.
QString fileSubtitle(const QString &text);

// The subtitle of the document at path, below the documents folder, reading only the
// prefix it needs. An unreadable document, an entry that is not a regular file, or a link
// that leads outside the folder gives an empty text; bytes that are not UTF-8 become
// replacement characters.
QString readSubtitle(const QString &folder, const QString &path);

// The whole document as UTF-8, or nothing when it cannot be read, is not a regular file,
// is a link that leads outside the folder, is larger than 256 MB or is not valid UTF-8.
std::optional<QString> readDocument(const QString &folder, const QString &path);

// One row per path, in order, each subtitle read at once.
QList<FileRow> buildRows(const QString &folder, const QStringList &paths);

// One row per path, in order, with the names only: the subtitles are pending, to be read
// with readSubtitle away from the window's thread.
QList<FileRow> namedRows(const QStringList &paths);
