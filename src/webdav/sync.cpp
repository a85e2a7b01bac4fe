#include "webdav/sync.h"

#include "webdav/commits.h"
#include "webdav/incoming_file.h"
#include "webdav/local_folder.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>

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

QCoro::Task<SyncResult> sync(Connection &connection, QList<Upload> uploads, QString docDir,
                             std::function<void(const Progress &)> onProgress, std::stop_token stop)
{
    const auto report = [&](int done, int total, const QString &document) {
        if (onProgress)
            onProgress(Progress{done, total, document});
    };

    // The documents folder as it is now, also when its path is a link: nothing below it is
    // reached through a link, and a download replaces only what this sync uploaded (or put
    // there itself) as it was then, so a change made meanwhile stays for the next sync.
    const auto folder = std::make_shared<const LocalFolder>(docDir);
    const auto replaceable = std::make_shared<Replaceable>();

    int done = 0;
    int total = int(uploads.size());
    for (const Upload &up : std::as_const(uploads)) {
        const QString name = fileNameOf(up.remotePath);
        if (stop.stop_requested())
            co_return stopped(SyncResult::Step::Upload, name);
        report(done, total, name);
        const QString relative = relativePath(docDir, up.localPath);
        // Reading and hashing a document of up to 64 MB would hold the window: a pool
        // thread does it. Named before co_await: g++ 12 destroys awaited temporaries twice.
        auto reading = QtConcurrent::run([folder, relative] {
            return relative.isEmpty() ? LocalRead{Failure::LocalReadFailed, {}, {}, false}
                                      : folder->read(relative, Connection::kMaxDocumentBytes);
        });
        LocalRead local = co_await reading;
        if (local.link) {
            ++done;  // never sent: what it leads to is not ours to send
            continue;
        }
        if (local.failure != Failure::None)
            co_return notRead(name, local.failure);
        auto uploading = uploadBytes(connection, std::move(local.bytes), up.remotePath);
        Result r = co_await uploading;
        if (!r.ok)
            co_return SyncResult{false, SyncResult::Step::Upload, name, std::move(r)};
        replaceable->add(local.state);
        ++done;
    }

    if (stop.stop_requested())
        co_return stopped(SyncResult::Step::List, kRemoteFolder);
    auto listing = list(connection);
    ListResult listed = co_await listing;
    if (!listed.result.ok)
        co_return SyncResult{false, SyncResult::Step::List, kRemoteFolder, std::move(listed.result)};

    QList<Entry> wanted;
    for (const Entry &entry : std::as_const(listed.entries))
        if (isDownloadName(entry.name))
            wanted.append(entry);
    total += int(wanted.size());

    // Every return from here waits for the downloads still being put in place; one that
    // could not be comes first, as it happened first.
    Commits commits;
    for (const Entry &entry : std::as_const(wanted)) {
        if (stop.stop_requested()) {
            auto settling = commits.settle();
            if (const std::optional<QString> failed = co_await settling)
                co_return notWritten(*failed);
            co_return stopped(SyncResult::Step::Download, entry.name);
        }
        // A name listed twice is written in listing order, the last copy staying.
        auto making = commits.settle(commits.pending(entry.name) ? 0 : Commits::kInFlight - 1);
        if (const std::optional<QString> failed = co_await making)
            co_return notWritten(*failed);
        report(done, total, entry.name);
        auto incoming = std::make_unique<IncomingFile>(folder, entry.name, replaceable);
        auto downloading = download(connection, entry.remotePath, std::move(incoming), &commits);
        Result r = co_await downloading;
        if (!r.ok) {
            auto settling = commits.settle();
            if (const std::optional<QString> failed = co_await settling)
                co_return notWritten(*failed);
            co_return SyncResult{false, SyncResult::Step::Download, entry.name, std::move(r)};
        }
        ++done;
    }
    auto settling = commits.settle();
    if (const std::optional<QString> failed = co_await settling)
        co_return notWritten(*failed);
    report(done, total, {});
    co_return SyncResult{true, SyncResult::Step::None, {}, {true, {}, 0, {}, Failure::None}};
}

} // namespace webdav
