#pragma once

#include "system/draft_journal.h"
#include "text/text_edit.h"

#include <QFuture>
#include <QMap>
#include <QString>
#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The per-user key-value store, kept in a typed JSON file.
// Reads come from memory; writes take effect for reads at once and reach the disk on a
// writer thread. The file is only ever replaced whole, once the new one is safely on
// disk, so a failed write leaves the earlier file as it was.
// The draft "mds" is special: while the user types, only the change is appended to a
// journal beside the file; the whole draft is folded into the file when typing pauses,
// on flush() and when the store is closed. Load replays the journal.
class Preferences
{
public:
    static Preferences &instance();
    // The per-user store: the generic configuration folder's Quilvar/settings.json, or
    // empty when the system names no such folder.
    static QString defaultPath();

    // Loads every stored value; a store that cannot be read gives no values, and an
    // unreadable file is first kept beside it under "<name>.unreadable-<time>".
    // An empty path means the per-user default location.
    void load(const QString &filePath = {});
    // Starts reading the store on a thread of its own, so that the reading overlaps with
    // what start-up does before load(), which takes what was read. Nothing is written
    // ahead; load() reads again when the files changed since. Done says when it finished.
    void readAhead(const QString &filePath = {});
    QFuture<void> readAheadDone() const;
    QString filePath() const { return m_path; }
    bool isLoaded() const { return m_loaded; }
    // Where load set an unreadable file aside, or empty.
    QString unreadableCopy() const { return m_unreadableCopy; }

    // A value of another type than asked for reads as absent.
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<int> intValue(const QString &key) const;
    // The draft, once edited by editDraft, is asked of the writer: this waits for it.
    std::optional<QString> textValue(const QString &key) const;

    void setBool(const QString &key, bool value) { set(key, value); }
    void setInt(const QString &key, int value) { set(key, value); }
    void setText(const QString &key, const QString &value) { set(key, value); }
    // The draft "mds" changed by one edit; text is the whole draft after it. Only the
    // change is queued; the store keeps no share of text, so that its owner can go on
    // changing it in place. The edit applies to the last draft given whole (setText) or
    // taken (takeDraft).
    void editDraft(const text::TextEdit &edit, const QString &text);
    // Hands the stored draft "mds" over to the one who will own it from now on: the
    // store keeps a copy of its own, made where the store was read, so the two never
    // share a string that one of them then changes in place. Edits of the draft then go
    // to editDraft; textValue() still gives it.
    std::optional<QString> takeDraft();
    // Returns whether the removal reached the disk.
    bool removeNow(const QString &key);

    // Blocks until every value set so far, the draft included, is in the file; false if
    // that write failed.
    bool flush();

    // Told on the writer's thread when the draft on screen stops being stored (false: an
    // edit reached neither the journal nor the file, so a crash now would lose it) and
    // when it is stored again (true). Set before load().
    void setDraftStoredListener(std::function<void(bool stored)> listener);

    // How long typing must pause before the draft is folded into the file.
    static constexpr std::chrono::milliseconds kFoldPause{2000};

    ~Preferences();

private:
    // A file as it stood when read: changed or replaced, it is another.
    struct FileStamp
    {
        bool exists = false;
        quint64 device = 0, inode = 0;
        qint64 size = 0, modified = 0;
        bool operator==(const FileStamp &) const = default;
    };
    // What the files hold, read without touching them.
    struct Stored
    {
        QString path;
        FileStamp file, journal; // taken before reading
        bool readable = true;
        QMap<QString, QVariant> values;
        DraftJournal::Replay replay;
        std::optional<QString> writerDraft; // the replayed draft, as a string of the writer's own
    };
    struct Ahead;

    Preferences();
    static FileStamp stampOf(const QString &path);
    static Stored read(const QString &path);
    void apply(Stored stored);
    void set(const QString &key, const QVariant &value);
    using Clock = std::chrono::steady_clock;
    struct Batch;
    struct DraftChange;
    void writerLoop();
    void waitForWork(std::unique_lock<std::mutex> &lock);
    Clock::time_point foldDue() const;
    bool foldsAtPause() const;
    void syncJournal(Clock::time_point now);
    bool journal(const QList<DraftJournal::Edit> &edits, bool recordable, Clock::time_point now);
    Batch takeBatch();
    bool applyDrafts(QList<DraftChange> &drafts, QList<DraftJournal::Edit> &edits);
    bool store(Batch &batch);
    bool settle(bool ok);
    void stopWriter();
    bool writeFile(const QMap<QString, QVariant> &values);
    bool fold();

    std::unique_ptr<Ahead> m_ahead;
    QString m_path;
    QString m_unreadableCopy;
    bool m_loaded = false;
    QMap<QString, QVariant> m_values;

    // Shared with the writer thread, under m_mutex.
    // A whole draft, or an edit of the one before it (text then holds the inserted characters).
    struct DraftChange
    {
        bool whole = true;
        QString text;
        qsizetype position = 0;
        qsizetype removed = 0;
    };
    void queueDraft(DraftChange change, const QString &whole);

    bool m_draftByEdits = false; // the draft is the writer's alone: m_values has none
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_idle;
    std::condition_variable m_wake;
    QMap<QString, std::optional<QVariant>> m_pending;
    QList<DraftChange> m_pendingDrafts;
    qsizetype m_pendingDraftChars = 0;
    QVariantList m_retired;
    bool m_foldRequested = false;
    bool m_writing = false;
    bool m_stop = false;
    bool m_lastWriteOk = true;
    std::unique_ptr<std::thread> m_writer;

    // The writer thread's own.
    // What the file holds, the draft aside: a copy of a 20 MB draft is 40 MB, and the writer
    // knows whether it changed the draft since it stored it.
    QMap<QString, QVariant> m_onDisk;
    bool m_draftOnDisk = true;        // the file holds m_draft (or no draft when there is none)
    QMap<QString, QVariant> m_wanted; // what it should hold, the draft aside
    std::optional<QString> m_draft;   // the latest draft; read by others only while the writer is idle
    Clock::time_point m_lastDraftChange;
    std::unique_ptr<DraftJournal> m_journal;
    bool m_unfolded = false;      // the draft has changes that are not yet in the file
    bool m_waitForInput = false;  // the last store failed: try again once there is new input
    bool m_journalBehind = false; // an edit since the file's draft is missing from the journal
    bool m_draftStored = true;    // as last told to the listener
    std::optional<Clock::time_point> m_failedAt;
    Clock::time_point m_lastSync;                // of the journal
    std::optional<Clock::time_point> m_syncDue;  // appended edits wait for a sync until then
    std::function<void(bool)> m_draftStoredListener; // under m_mutex
};
