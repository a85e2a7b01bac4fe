#include "webdav/sync.h"

#include "webdav/commits.h"

#include <algorithm>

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

    int done = 0;
    int total = int(uploads.size());
    for (const Upload &up : std::as_const(uploads)) {
        const QString name = fileNameOf(up.remotePath);
        if (stop.stop_requested())
            co_return stopped(SyncResult::Step::Upload, name);
        report(done, total, name);
        auto uploading = upload(connection, up.localPath, up.remotePath);
        Result r = co_await uploading;
        if (!r.ok)
            co_return SyncResult{false, SyncResult::Step::Upload, name, std::move(r)};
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
        auto downloading = download(connection, entry.remotePath, docDir + QLatin1Char('/') + entry.name, &commits);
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
