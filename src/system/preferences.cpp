#include "system/preferences.h"

#include "system/draft_journal.h"
#include "system/settings_file.h"
#include "utils/regular_file.h"
#include "utils/safe_write.h"

#include "io/file_status.h"
#include "io/qt/bridge.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPromise>
#include <QStandardPaths>

#include <algorithm>

namespace {

// What the store does with its files; off unless turned on
// (QT_LOGGING_RULES="quilvar.store.info=true"). Never the draft's text.
Q_LOGGING_CATEGORY(lcStore, "quilvar.store", QtWarningMsg)

const QString kDraftKey = QStringLiteral("mds");
// The draft lives in the file too: room for the largest document the file pane opens
// (256 MiB) with every character escaped once. A larger file is no store this program
// wrote; reading it would take the start for tens of seconds.
constexpr qint64 kMaxFile = qint64(512) << 20;
// A journal larger than this and than the draft (in bytes) is folded even while typing
// goes on, so that a replay never reads much more than the draft itself.
constexpr qint64 kMinFoldJournal = 1 << 20;
// When typing pauses, the draft is folded only once the journal has grown past this and
// an eighth of the draft: rewriting a 20 MB draft at every pause wrote a hundred times
// more than was typed, and replaying a short journal costs nothing.
constexpr qint64 kMinPauseFoldJournal = 64 << 10;
// Appends reach the system at once and survive the program; they are put on the disk,
// which makes them survive the system too, at most this often while typing goes on.
constexpr std::chrono::milliseconds kJournalSyncGap{250};
// After a failed store, typing tries again at most this often (a full disk would
// otherwise take a write of the whole draft at every key).
constexpr std::chrono::milliseconds kRetryGap{1000};
// Drafts waiting for the writer, in number and in characters held.
constexpr qsizetype kMaxWaitingDrafts = 256;
constexpr qsizetype kMaxWaitingChars = 32 << 20;

QString journalPath(const QString &path)
{
    return path + QStringLiteral(".journal");
}

QByteArray serialise(const QMap<QString, QVariant> &values)
{
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // Qt's reader drops a raw U+FEFF that starts a text and keeps an escaped one: a draft
    // that begins with one would lose it at the next start. Outside texts the writer puts
    // only ASCII, so every such sequence is inside a text.
    static const QByteArray rawByteOrderMark("\xef\xbb\xbf");
    if (json.contains(rawByteOrderMark))
        json.replace(rawByteOrderMark, "\\ufeff");
    return json;
}

// Moves a file that cannot be read aside, so that what it holds can still be recovered.
QString setAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    return QFile::rename(path, target) ? target : QString();
}

std::optional<QString> draftOf(const QMap<QString, QVariant> &values)
{
    const QVariant v = values.value(kDraftKey);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

bool sameValue(const QVariant &a, const QVariant &b)
{
    return a.typeId() == b.typeId() && a == b;
}

} // namespace

struct Preferences::Ahead
{
    QString path;
    Stored stored;
    QFuture<void> done;
    std::thread reader;
};

Preferences &Preferences::instance()
{
    static Preferences preferences;
    return preferences;
}

Preferences::Preferences() = default;

Preferences::~Preferences()
{
    if (m_ahead)
        m_ahead->reader.join();
    stopWriter();
}

QString Preferences::defaultPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/Quilvar/settings.json");
}

Preferences::FileStamp Preferences::stampOf(const QString &path)
{
    const io::FileStatus status = io::statusOf(io::nativePath(path), io::Links::Follow);
    if (!status.found())
        return {};
    return {true, status.device, status.inode, status.size, status.modifiedNs};
}

Preferences::Stored Preferences::read(const QString &path)
{
    Stored stored;
    stored.path = path;
    if (path.isEmpty())
        return stored;
    stored.file = stampOf(path);
    stored.journal = stampOf(journalPath(path));
    const FileRead file = readRegularFile(path, kMaxFile);
    stored.readable = file.status == FileRead::Status::Missing;
    if (file.ok())
        stored.readable = readSettings(file.data, stored.values);
    if (!stored.readable)
        stored.values.clear();
    else
        stored.replay = DraftJournal::replay(journalPath(path), draftOf(stored.values));
    // Copied here, on the reader's thread at start-up: whoever takes the draft changes it
    // in place, which a string shared with the writer would turn into a copy of the
    // whole draft at the first key.
    if (stored.replay.text)
        stored.writerDraft = QString(stored.replay.text->constData(), stored.replay.text->size());
    return stored;
}

void Preferences::readAhead(const QString &filePath)
{
    if (m_ahead)
        return;
    auto ahead = std::make_unique<Ahead>();
    ahead->path = filePath.isEmpty() ? defaultPath() : filePath;
    QPromise<void> promise;
    ahead->done = promise.future();
    promise.start();
    ahead->reader = std::thread([ahead = ahead.get(), promise = std::move(promise)]() mutable {
        ahead->stored = read(ahead->path);
        promise.finish();
    });
    m_ahead = std::move(ahead);
}

QFuture<void> Preferences::readAheadDone() const
{
    return m_ahead ? m_ahead->done : QtFuture::makeReadyFuture();
}

void Preferences::load(const QString &filePath)
{
    // A writer of an earlier load may still store what it holds: read what it leaves.
    stopWriter();
    const QString path = filePath.isEmpty() ? defaultPath() : filePath;
    std::optional<Stored> stored;
    if (std::unique_ptr<Ahead> ahead = std::move(m_ahead)) {
        ahead->reader.join();
        // Another process may have written since: then what was read is no longer the store.
        if (ahead->path == path && ahead->stored.file == stampOf(path)
            && ahead->stored.journal == stampOf(journalPath(path)))
            stored = std::move(ahead->stored);
    }
    apply(stored ? std::move(*stored) : read(path));
}

void Preferences::apply(Stored stored)
{
    m_values.clear();
    m_draftByEdits = false;
    m_pending.clear();
    m_pendingDrafts.clear();
    m_retired.clear();
    m_pendingDraftChars = 0;
    m_foldRequested = false;
    m_lastWriteOk = true;
    m_unreadableCopy.clear();
    m_path = stored.path;
    m_loaded = true;
    if (m_path.isEmpty())
        return;

    m_values = std::move(stored.values);
    if (!stored.readable) {
        m_unreadableCopy = setAside(m_path);
        qCInfo(lcStore, "%s cannot be read; set aside as %s", qUtf8Printable(m_path),
               m_unreadableCopy.isEmpty() ? "nothing (the move failed)" : qUtf8Printable(m_unreadableCopy));
        // Its edits refer to the draft set aside; keep them with it.
        if (QFileInfo::exists(journalPath(m_path)))
            setAside(journalPath(m_path));
    }

    m_wanted = m_values;
    m_wanted.remove(kDraftKey);
    m_onDisk = m_wanted;
    m_journal = std::make_unique<DraftJournal>(journalPath(m_path));
    const DraftJournal::Replay &replay = stored.replay;
    if (replay.text)
        m_values.insert(kDraftKey, *replay.text);
    m_draft = std::move(stored.writerDraft);
    m_draftOnDisk = !replay.edits;
    // After a crash the recovered draft is stored whole; otherwise a fresh journal starts
    // for the stored draft. Both off this thread.
    const bool recovered = replay.edits || !replay.clean;
    if (recovered)
        qCInfo(lcStore, "draft recovered from the journal%s", replay.clean ? "" : ", which was damaged");
    m_foldRequested = recovered;
    m_unfolded = false;
    m_waitForInput = false;
    m_journalBehind = false;
    m_draftStored = true;
    m_failedAt.reset();
    m_syncDue.reset();
    m_stop = false;
    m_writer = std::make_unique<std::thread>([this, recovered] {
        if (!recovered)
            m_journal->reset(m_draft);
        writerLoop();
    });
}

std::optional<bool> Preferences::boolValue(const QString &key) const
{
    const QVariant v = m_values.value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    return std::nullopt;
}

std::optional<int> Preferences::intValue(const QString &key) const
{
    const QVariant v = m_values.value(key);
    if (v.typeId() == QMetaType::Int)
        return v.toInt();
    return std::nullopt;
}

std::optional<QString> Preferences::textValue(const QString &key) const
{
    if (key == kDraftKey && m_draftByEdits) {
        std::unique_lock lock(m_mutex);
        while (!m_pendingDrafts.isEmpty() || m_writing)
            m_idle.wait(lock);
        return m_draft;
    }
    const QVariant v = m_values.value(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

void Preferences::set(const QString &key, const QVariant &value)
{
    const bool draft = key == kDraftKey && value.typeId() == QMetaType::QString;
    // Rewriting the file (and the draft in it) for a value it already holds gains nothing.
    if (!draft && m_values.contains(key) && sameValue(m_values.value(key), value))
        return;
    QVariant previous = std::exchange(m_values[key], value);
    if (key == kDraftKey)
        m_draftByEdits = false;
    if (!m_writer)
        return;
    if (draft) {
        queueDraft({true, value.toString()}, value.toString());
        // Freeing a large draft takes a while: the writer does it, not this thread.
        std::unique_lock lock(m_mutex);
        m_retired.append(std::move(previous));
        return;
    }
    std::unique_lock lock(m_mutex);
    m_pending.insert(key, value);
    // Woken after the unlock, the writer does not take the core from this thread only to
    // wait for the lock.
    lock.unlock();
    m_wake.notify_one();
}

void Preferences::editDraft(const text::TextEdit &edit, const QString &text)
{
    if (!m_writer) {
        set(kDraftKey, QString(text.constData(), text.size()));
        return;
    }
    QVariant previous = m_values.take(kDraftKey);
    m_draftByEdits = true;
    queueDraft({false, text.mid(edit.position, edit.added), edit.position, edit.removed.size()}, text);
    std::unique_lock lock(m_mutex);
    m_retired.append(std::move(previous));
}

std::optional<QString> Preferences::takeDraft()
{
    if (!m_writer || m_draftByEdits)
        return textValue(kDraftKey);
    std::optional<QString> draft = draftOf(m_values);
    m_values.remove(kDraftKey);
    if (draft)
        m_draftByEdits = true;
    return draft;
}

// Each change is recorded on its own, so that a journal record holds one edit. Past
// the bound, what waits is dropped for one copy of the whole draft.
void Preferences::queueDraft(DraftChange change, const QString &whole)
{
    std::unique_lock lock(m_mutex);
    m_pendingDraftChars += change.text.size();
    if (m_pendingDrafts.size() >= kMaxWaitingDrafts || m_pendingDraftChars > kMaxWaitingChars) {
        for (DraftChange &waiting : m_pendingDrafts)
            m_retired.append(std::move(waiting.text));
        m_pendingDrafts.clear();
        // A copy of its own: the caller goes on changing whole in place.
        change = {true, QString(whole.constData(), whole.size())};
        m_pendingDraftChars = whole.size();
    }
    m_pendingDrafts.append(std::move(change));
    lock.unlock();
    m_wake.notify_one();
}

bool Preferences::removeNow(const QString &key)
{
    m_values.remove(key);
    if (!m_writer)
        return false;
    {
        std::unique_lock lock(m_mutex);
        m_pending.insert(key, std::nullopt);
        m_wake.notify_one();
    }
    return flush();
}

bool Preferences::flush()
{
    if (!m_writer)
        return false;
    std::unique_lock lock(m_mutex);
    m_foldRequested = true;
    m_wake.notify_one();
    while (m_foldRequested || !m_pending.isEmpty() || !m_pendingDrafts.isEmpty() || m_writing)
        m_idle.wait(lock);
    return m_lastWriteOk;
}

bool Preferences::writeFile(const QMap<QString, QVariant> &values)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    return writeFileSafely(m_path, serialise(values)).ok();
}

// Stores the latest draft whole, with every other value, and starts a fresh journal.
bool Preferences::fold()
{
    if (!m_draftOnDisk || m_onDisk.keys() != m_wanted.keys()
        || !std::equal(m_onDisk.begin(), m_onDisk.end(), m_wanted.begin(), sameValue)) {
        QMap<QString, QVariant> file = m_wanted;
        if (m_draft)
            file.insert(kDraftKey, *m_draft);
        if (!writeFile(file)) {
            qCInfo(lcStore, "storing %s failed; the earlier file stays", qUtf8Printable(m_path));
            return false;
        }
        m_onDisk = m_wanted;
        m_draftOnDisk = true;
    } else if (!m_journal->hasEdits() && m_journal->hasBase() == m_draft.has_value()) {
        return true; // nothing to do
    }
    // The file now holds m_draft.
    if (!m_journal->reset(m_draft))
        return false;
    m_journalBehind = false;
    m_syncDue.reset();
    return true;
}

// What the writer takes from the queue in one turn.
struct Preferences::Batch
{
    QMap<QString, std::optional<QVariant>> keys;
    QList<DraftChange> drafts;
    QVariantList retired;
    bool foldRequested = false;
    bool stop = false;
};

void Preferences::setDraftStoredListener(std::function<void(bool)> listener)
{
    std::unique_lock lock(m_mutex);
    m_draftStoredListener = std::move(listener);
}

// Sleeps until there is something to store, or until the journal is due to be synced or
// the draft to be folded.
void Preferences::waitForWork(std::unique_lock<std::mutex> &lock)
{
    while (m_pending.isEmpty() && m_pendingDrafts.isEmpty() && !m_foldRequested && !m_stop) {
        std::optional<Clock::time_point> wake = m_syncDue;
        if (m_unfolded && !m_waitForInput && foldsAtPause())
            wake = wake ? std::min(*wake, foldDue()) : foldDue();
        if (!wake) {
            m_wake.wait(lock);
            continue;
        }
        if (Clock::now() >= *wake)
            return;
        m_wake.wait_until(lock, *wake);
    }
}

// A pause folds the draft only when the journal misses edits or has grown.
bool Preferences::foldsAtPause() const
{
    const qint64 draftBytes = m_draft ? qint64(m_draft->size()) * 2 : 0;
    return m_journalBehind || m_journal->size() > std::max(kMinPauseFoldJournal, draftBytes / 8);
}

// Puts the appended edits on the disk; a failure there counts as a failed append.
void Preferences::syncJournal(Clock::time_point now)
{
    m_syncDue.reset();
    m_lastSync = now;
    if (!m_journal->sync()) {
        qCInfo(lcStore, "syncing the journal failed");
        m_journalBehind = true;
    }
}

// When the draft is stored whole without a flush: once typing pauses, or, while the
// journal misses edits, as soon as a failed store may be tried again.
Preferences::Clock::time_point Preferences::foldDue() const
{
    if (m_journalBehind)
        return m_failedAt ? *m_failedAt + kRetryGap : Clock::time_point{};
    return m_lastDraftChange + kFoldPause;
}

Preferences::Batch Preferences::takeBatch()
{
    Batch batch;
    batch.keys = std::exchange(m_pending, {});
    batch.drafts = std::exchange(m_pendingDrafts, {});
    batch.retired = std::exchange(m_retired, {});
    m_pendingDraftChars = 0;
    batch.foldRequested = std::exchange(m_foldRequested, false) || m_stop;
    batch.stop = m_stop;
    return batch;
}

// Applies the waiting changes to the writer's draft. False when one of them cannot be
// told to the journal as an edit of the draft before it.
bool Preferences::applyDrafts(QList<DraftChange> &drafts, QList<DraftJournal::Edit> &edits)
{
    bool recordable = true;
    for (DraftChange &change : drafts) {
        if (change.whole) {
            if (m_draft)
                edits.append(DraftJournal::diff(*m_draft, change.text));
            else
                recordable = false;
            m_draft = std::move(change.text);
        } else if (m_draft && change.position >= 0 && change.removed >= 0
                   && change.position + change.removed <= m_draft->size()) {
            m_draft->replace(change.position, change.removed, change.text);
            edits.append({change.position, change.removed, std::move(change.text)});
        } else {
            // Cannot happen while edits follow the draft they were made to; the draft is
            // then stored whole as it stands.
            recordable = false;
        }
    }
    return recordable;
}

// Stores one batch: the draft's edits go to the journal, and the whole file is written
// when values changed, on a pause or a flush, when the journal has grown, or when the
// edits could not be journaled. Returns whether everything asked reached the disk.
bool Preferences::store(Batch &batch)
{
    for (auto it = batch.keys.begin(); it != batch.keys.end(); ++it) {
        if (it.value())
            m_wanted.insert(it.key(), *it.value());
        else
            m_wanted.remove(it.key());
    }
    const auto now = Clock::now();
    QList<DraftJournal::Edit> edits;
    const bool hasDrafts = !batch.drafts.isEmpty();
    const bool recordable = applyDrafts(batch.drafts, edits);
    if (hasDrafts) {
        m_draftOnDisk = false;
        m_lastDraftChange = now;
        m_unfolded = true;
        m_waitForInput = false;
    }
    if (m_syncDue && now >= *m_syncDue)
        syncJournal(now);
    const bool due = m_unfolded && now >= foldDue() && foldsAtPause();
    const qint64 draftBytes = m_draft ? qint64(m_draft->size()) * 2 : 0;
    const bool journalFull = m_journal->size() > std::max(kMinFoldJournal, draftBytes);
    bool foldWanted = !batch.keys.isEmpty() || batch.foldRequested || due || journalFull;

    bool ok = true;
    if (hasDrafts && !foldWanted) {
        if (journal(edits, recordable, now))
            return settle(true);
        // The whole draft then, though not at every key while the disk stays full.
        foldWanted = now >= foldDue();
        ok = false;
    }
    if (foldWanted) {
        ok = fold();
        if (ok)
            m_unfolded = false;
        else if (hasDrafts)
            journal(edits, recordable, now);
        m_failedAt = ok ? std::nullopt : std::optional(now);
        m_waitForInput = !ok;
    }
    return settle(ok);
}

// Appends the edits and has them synced soon. Once an edit is missing from the journal,
// nothing may be journaled after it: false then, and from then on until a fold.
bool Preferences::journal(const QList<DraftJournal::Edit> &edits, bool recordable, Clock::time_point now)
{
    if (m_journalBehind || !recordable || !m_journal->append(edits)) {
        if (!m_journalBehind)
            qCInfo(lcStore, "the journal falls behind; the draft is stored whole when it can be");
        m_journalBehind = true;
        return false;
    }
    if (now >= m_lastSync + kJournalSyncGap)
        syncJournal(now);
    else if (!m_syncDue)
        m_syncDue = m_lastSync + kJournalSyncGap;
    return !m_journalBehind;
}

// Tells the listener when the draft on screen stops, or starts again, being stored.
bool Preferences::settle(bool ok)
{
    const bool stored = m_draftOnDisk || !m_journalBehind;
    if (stored != m_draftStored) {
        m_draftStored = stored;
        std::function<void(bool)> listener;
        {
            std::unique_lock lock(m_mutex);
            listener = m_draftStoredListener;
        }
        if (listener)
            listener(stored);
    }
    return ok;
}

void Preferences::writerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        waitForWork(lock);
        Batch batch = takeBatch();
        m_writing = true;
        lock.unlock();
        const bool ok = store(batch);
        const bool stop = batch.stop;
        // Drafts are large: let go of them before taking the lock again.
        batch = {};

        lock.lock();
        m_writing = false;
        m_lastWriteOk = ok;
        m_idle.notify_all();
        if (stop && m_pending.isEmpty() && m_pendingDrafts.isEmpty())
            return;
    }
}

void Preferences::stopWriter()
{
    if (!m_writer)
        return;
    {
        std::unique_lock lock(m_mutex);
        m_stop = true;
        m_wake.notify_one();
    }
    m_writer->join();
    m_writer.reset();
    m_journal.reset();
}
