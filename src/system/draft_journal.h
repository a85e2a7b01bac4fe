#pragma once

#include "io/append_file.h"

#include <QList>
#include <QString>

#include <optional>

// An append-only record of the edits made to the draft since it was last stored whole:
// each record holds a position, a removed length, the length of the text it was made to
// and the inserted text, so its size follows the typed change, not the draft. A header
// names the stored draft the edits apply to (its length and hash); a journal for another
// draft is ignored, and so is a torn or damaged tail. A record is applied only to a text of
// the length it was made to, and once an append has failed nothing more is appended until
// the next reset: an edit is never laid over a text that lacks one before it.
// Used from one thread at a time.
class DraftJournal
{
public:
    struct Replay
    {
        std::optional<QString> text; // the stored draft with every intact edit applied
        bool edits = false;          // at least one edit was applied
        bool clean = true;           // false: a torn tail, a foreign header or an unreadable file
    };

    // What path makes of base; no file gives base itself.
    static Replay replay(const QString &path, const std::optional<QString> &base);

    explicit DraftJournal(QString path);
    ~DraftJournal();
    DraftJournal(const DraftJournal &) = delete;
    DraftJournal &operator=(const DraftJournal &) = delete;

    // Starts over for a newly stored draft: the file is replaced by a bare header, or
    // removed when there is no stored draft to apply edits to.
    bool reset(const std::optional<QString> &base);
    // One change: `removed` characters at position became `inserted`.
    struct Edit
    {
        qsizetype position = 0;
        qsizetype removed = 0;
        QString inserted;
    };
    // The change from one text to another, found by comparing both ends.
    static Edit diff(const QString &from, const QString &to);

    // Appends edits, each made to the text the ones before it gave. False when there is
    // no stored draft to refer to or the write failed; the file then holds what it held,
    // and later appends fail too until reset() starts over. The records are with the
    // system at once, so they survive the program; sync() makes them survive the system.
    bool append(const QList<Edit> &edits);
    // Puts what was appended since the last sync on the disk. False when that failed: the
    // records may then be lost with the system, so, as after a failed append, nothing more
    // is appended until reset().
    bool sync();
    bool needsSync() const { return m_unsynced; }

    // Edits can be appended: there is a stored draft and no append has failed since.
    bool hasBase() const { return m_hasBase; }
    bool hasEdits() const { return m_edits; }
    qint64 size() const { return m_size; }

private:
    void closeFile();

    QString m_path;
    io::AppendFile m_file;
    qint64 m_size = 0;
    qsizetype m_length = 0; // of the text the next edit is made to
    bool m_hasBase = false;
    bool m_edits = false;
    bool m_unsynced = false;
};
