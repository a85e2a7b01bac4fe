#include "webdav/sync.h"

namespace webdav {

bool isDownloadName(const QString &name)
{
    return name.contains(u".md") && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && name != u"." && name != u"..";
}

QCoro::Task<SyncResult> sync(Connection &connection, QList<Upload> uploads, QString docDir,
                             std::function<void(const Progress &)> onProgress)
{
    const auto report = [&](int done, int total, const QString &document) {
        if (onProgress)
            onProgress(Progress{done, total, document});
    };

    int done = 0;
    int total = int(uploads.size());
    for (const Upload &up : std::as_const(uploads)) {
        const QString name = up.remotePath.mid(up.remotePath.lastIndexOf(QLatin1Char('/')) + 1);
        report(done, total, name);
        Result r = co_await upload(connection, up.localPath, up.remotePath);
        if (!r.ok)
            co_return SyncResult{false, SyncResult::Step::Upload, name, std::move(r)};
        ++done;
    }

    ListResult listed = co_await list(connection);
    if (!listed.result.ok)
        co_return SyncResult{false, SyncResult::Step::List, kRemoteFolder, std::move(listed.result)};

    QList<Entry> wanted;
    for (const Entry &entry : std::as_const(listed.entries))
        if (isDownloadName(entry.name))
            wanted.append(entry);
    total += int(wanted.size());

    for (const Entry &entry : std::as_const(wanted)) {
        report(done, total, entry.name);
        Result r = co_await download(connection, entry.remotePath, docDir + QLatin1Char('/') + entry.name);
        if (!r.ok)
            co_return SyncResult{false, SyncResult::Step::Download, entry.name, std::move(r)};
        ++done;
    }
    report(done, total, {});
    co_return SyncResult{true, SyncResult::Step::None, {}, {true, {}, 0, {}}};
}

} // namespace webdav
