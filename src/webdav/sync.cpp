#include "webdav/sync.h"

#include "webdav/commits.h"
#include "webdav/incoming_file.h"
#include "webdav/local_folder.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>
#include <optional>

namespace webdav {

namespace {

bool isControl(QChar c)
{
    return c.category() == QChar::Other_Control;
}

SyncResult stopped(SyncResult::Step step, const QString &document)
{
    return SyncResult{false, step, document, Result{false, {}, 0, failureText(Failure::Stopped), Failure::Stopped}};
}

// A downloaded document that could not be put in place.
SyncResult notWritten(const QString &document)
{
    return SyncResult{false, SyncResult::Step::Download, document,
                      Result{false, "GET", 200, failureText(Failure::LocalWriteFailed), Failure::LocalWriteFailed}};
}

QString fileNameOf(const QString &remotePath)
{
    return remotePath.mid(remotePath.lastIndexOf(QLatin1Char('/')) + 1);
}

// A local document that could not be read for its upload.
SyncResult notRead(const QString &document, Failure failure)
{
    return SyncResult{false, SyncResult::Step::Upload, document, Result{false, {}, 0, failureText(failure), failure}};
}

// Where path lies below folder, names joined by "/"; empty when it is not below it.
QString relativePath(const QString &folder, const QString &path)
{
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
}

} // namespace

bool isDownloadName(const QString &name)
{
    return name.contains(u".md") && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && std::none_of(name.cbegin(), name.cend(), isControl) && name != u"." && name != u"..";
}

namespace {

// What the steps of one sync share.
struct SyncRun
{
    Connection &connection;
    std::function<void(const Progress &)> onProgress;
    std::stop_token stop;
    std::shared_ptr<const LocalFolder> folder;
    std::shared_ptr<Replaceable> replaceable = std::make_shared<Replaceable>();
    int done = 0;
    int total = 0;

    void report(const QString &document) const
    {
        if (onProgress)
            onProgress(Progress{done, total, document});
    }
};

// Sends the uploads in order; the failure that stopped them, if one did.
QCoro::Task<std::optional<SyncResult>> uploadAll(SyncRun &run, const QList<Upload> &uploads, const QString &docDir)
{
    for (const Upload &up : uploads) {
        const QString name = fileNameOf(up.remotePath);
        if (run.stop.stop_requested())
            co_return stopped(SyncResult::Step::Upload, name);
        run.report(name);
        const QString relative = relativePath(docDir, up.localPath);
        // Reading and hashing a document of up to 64 MB would hold the window: a pool
        // thread does it. Named before co_await: g++ 12 destroys awaited temporaries twice.
        auto reading = QtConcurrent::run([folder = run.folder, relative] {
            return relative.isEmpty() ? LocalRead{Failure::LocalReadFailed, {}, {}, false}
                                      : folder->read(relative, Connection::kMaxDocumentBytes);
        });
        LocalRead local = co_await reading;
        if (local.link) {
            ++run.done;  // never sent: what it leads to is not ours to send
            continue;
        }
        if (local.failure != Failure::None)
            co_return notRead(name, local.failure);
        auto uploading = uploadBytes(run.connection, std::move(local.bytes), up.remotePath);
        Result r = co_await uploading;
        if (!r.ok)
            co_return SyncResult{false, SyncResult::Step::Upload, name, std::move(r)};
        run.replaceable->add(local.state);
        ++run.done;
    }
    co_return std::nullopt;
}

QList<Entry> downloadable(const QList<Entry> &listed)
{
    QList<Entry> wanted;
    for (const Entry &entry : listed)
        if (isDownloadName(entry.name))
            wanted.append(entry);
    return wanted;
}

// Waits for the downloads still being put in place; one that could not be is the
// result, as it happened first, else result.
QCoro::Task<SyncResult> settledThen(Commits &commits, SyncResult result)
{
    auto settling = commits.settle();
    if (const std::optional<QString> failed = co_await settling)
        co_return notWritten(*failed);
    co_return result;
}

// Every return waits for the downloads still being put in place; one that could not be
// comes first, as it happened first.
QCoro::Task<SyncResult> downloadAll(SyncRun &run, const QList<Entry> &wanted)
{
    Commits commits;
    for (const Entry &entry : wanted) {
        if (run.stop.stop_requested()) {
            auto settling = settledThen(commits, stopped(SyncResult::Step::Download, entry.name));
            SyncResult settled = co_await settling;
            co_return settled;
        }
        // A name listed twice is written in listing order, the last copy staying.
        auto making = commits.settle(commits.pending(entry.name) ? 0 : Commits::kInFlight - 1);
        if (const std::optional<QString> failed = co_await making)
            co_return notWritten(*failed);
        run.report(entry.name);
        auto incoming = std::make_unique<IncomingFile>(run.folder, entry.name, run.replaceable);
        auto downloading = download(run.connection, entry.remotePath, std::move(incoming), &commits);
        Result r = co_await downloading;
        if (!r.ok) {
            auto settling = settledThen(commits, SyncResult{false, SyncResult::Step::Download, entry.name, std::move(r)});
            SyncResult settled = co_await settling;
            co_return settled;
        }
        ++run.done;
    }
    auto settling = commits.settle();
    if (const std::optional<QString> failed = co_await settling)
        co_return notWritten(*failed);
    run.report({});
    co_return SyncResult{true, SyncResult::Step::None, {}, {true, {}, 0, {}, Failure::None}};
}

} // namespace

QCoro::Task<SyncResult> sync(Connection &connection, QList<Upload> uploads, QString docDir,
                             std::function<void(const Progress &)> onProgress, std::stop_token stop)
{
    // The documents folder as it is now, also when its path is a link: nothing below it is
    // reached through a link, and a download replaces only what this sync uploaded (or put
    // there itself) as it was then, so a change made meanwhile stays for the next sync.
    SyncRun run{connection, std::move(onProgress), stop, std::make_shared<const LocalFolder>(docDir)};
    run.total = int(uploads.size());
    auto uploading = uploadAll(run, uploads, docDir);
    if (std::optional<SyncResult> failed = co_await uploading)
        co_return std::move(*failed);

    if (stop.stop_requested())
        co_return stopped(SyncResult::Step::List, kRemoteFolder);
    auto listing = list(connection);
    ListResult listed = co_await listing;
    if (!listed.result.ok)
        co_return SyncResult{false, SyncResult::Step::List, kRemoteFolder, std::move(listed.result)};

    const QList<Entry> wanted = downloadable(listed.entries);
    run.total += int(wanted.size());
    auto downloading = downloadAll(run, wanted);
    SyncResult result = co_await downloading;
    co_return result;
}

} // namespace webdav
