/*
 * Builds the sync's remote operations out of single HTTP requests, each awaited in turn and judged
 * against the statuses that count as success for its method. The first step that fails ends the
 * operation, and its Result names that request. Both downloads go through fetch and differ in how
 * they supply the incoming file; upload reads the local file and leaves the requests to
 * uploadBytes. Failures outside HTTP, such as an unreadable file or listing, use the same Result.
 */
#include "webdav/operations.h"

#include "webdav/commits.h"
#include "webdav/incoming_file.h"
#include "webdav/local_file.h"
#include "webdav/local_folder.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>

namespace webdav {

namespace {

const Headers kDepth0 = {{"depth", "0"}};

// Asks only for what the sync needs of each member: whether it is a collection.
const QByteArray kPropfindBody = QByteArrayLiteral(
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/></d:prop></d:propfind>\n");
const Headers kPropfindHeaders = {{"depth", "1"}, {"content-type", "application/xml; charset=utf-8"}};

// Without an answer, ok stays false and the response's own error and failure are kept. With one,
// the status alone decides: 405 passes for MKCOL, whose list is {201, 405}, but would fail for
// GET, whose list is {200}.
Result judge(const QByteArray &method, const Response &response, std::initializer_list<int> good)
{
    Result r{false, method, response.status, response.error, response.failure};
    if (response.answered()) {
        r.ok = std::find(good.begin(), good.end(), response.status) != good.end();
        if (!r.ok)
            r.failure = Failure::HttpStatus;
    }
    return r;
}

// A failure before any request, or after the last one.
Result localFailure(Failure failure, const QByteArray &method = {}, int status = 0)
{
    return Result{false, method, status, failureText(failure), failure};
}

// Every folder level of a remote path from the top: "/a/b/c.md" gives "/a/", "/a/b/".
QStringList folderLevels(const QString &remotePath)
{
    QStringList levels;
    QString prefix = QStringLiteral("/");
    const QStringList parts = remotePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Stops before the last part, which is the document's name. "/c.md" therefore gives no level
    // at all, and doubled slashes add none because empty parts are skipped.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        prefix += parts[i] + QLatin1Char('/');
        levels.append(prefix);
    }
    return levels;
}

QString parentFolder(const QString &remotePath)
{
    const QStringList levels = folderLevels(remotePath);
    return levels.isEmpty() ? QStringLiteral("/") : levels.last();
}

using MakeFile = std::function<std::unique_ptr<IncomingFile>()>;

// OPTIONS, then GET into the file make gives, made when the body comes; it replaces its
// target only when the whole body is in.
QCoro::Task<Result> fetch(Connection &connection, QString remotePath, MakeFile make, Commits *commits = nullptr)
{
    auto optionsRequest = connection.request("OPTIONS", remotePath, {}, kDepth0);
    const Response options = co_await optionsRequest;
    Result step = judge("OPTIONS", options, {200});
    if (!step.ok)
        co_return step;

    std::unique_ptr<IncomingFile> file;
    // Runs for every chunk and once more after the GET. Exchanging make for an empty function
    // means the file is made at most once; if make gave null, each later call fails too.
    const auto open = [&] {
        if (make)
            file = std::exchange(make, {})();
        return file && file->open();
    };
    const BodySink sink = [&](const QByteArray &chunk) { return open() && file->write(chunk); };
    auto getRequest = connection.request("GET", remotePath, {}, {}, sink);
    const Response r = co_await getRequest;
    step = judge("GET", r, {200});
    if (!step.ok)
        co_return step; // the temporary goes away unused, the earlier copy stays
    // An empty body may bring no chunk, so the file is made here at the latest and an empty
    // document still replaces its target.
    if (!open())
        co_return localFailure(Failure::LocalWriteFailed, "GET", r.status);
    // Ownership moves to commits and success is returned before the file is known to be in place,
    // so the caller has to settle commits to learn of a late failure.
    if (commits) {
        commits->start(std::move(file));
        co_return step;
    }
    if (file->commit() != IncomingFile::Placed::Replaced)
        co_return localFailure(Failure::LocalWriteFailed, "GET", r.status);
    co_return step;
}

} // namespace

QString Result::describe() const
{
    // An error text wins over the status: an unreadable listing has status 207 but is described by
    // its error.
    QString what = !error.isEmpty() ? error : QStringLiteral("HTTP %1").arg(status);
    return method.isEmpty() ? what : QString::fromLatin1(method) + QStringLiteral(": ") + what;
}

QCoro::Task<Result> check(Connection &connection)
{
    auto requesting = connection.request("OPTIONS", QStringLiteral("/"), {}, kDepth0);
    const Response r = co_await requesting;
    co_return judge("OPTIONS", r, {200});
}

QCoro::Task<ListResult> list(Connection &connection)
{
    auto requesting = connection.request("PROPFIND", kRemoteFolder, kPropfindBody, kPropfindHeaders);
    const Response r = co_await requesting;
    ListResult out{judge("PROPFIND", r, {207}), {}};
    if (!out.result.ok)
        co_return out;
    Listing listing = parseListing(r.body, kRemoteFolder);
    // The request itself succeeded, so the result is turned into a failure that keeps status 207,
    // with the parser's text replacing the general one.
    if (!listing.ok) {
        out.result = localFailure(Failure::BadListing, "PROPFIND", r.status);
        out.result.error = listing.error;
        co_return out;
    }
    out.entries = std::move(listing.entries);
    co_return out;
}

QCoro::Task<Result> upload(Connection &connection, QString localPath, QString remotePath)
{
    // Read whole: a byte array can be sent again after a 401 and always carries its length.
    LocalRead local = readRegularFile(localPath, Connection::kMaxDocumentBytes);
    // Nothing has been sent yet, hence the empty method and status 0.
    if (local.failure != Failure::None)
        co_return localFailure(local.failure);
    auto sending = uploadBytes(connection, std::move(local.bytes), std::move(remotePath));
    co_return co_await sending;
}

QCoro::Task<Result> uploadBytes(Connection &connection, QByteArray bytes, QString remotePath)
{
    auto optionsRequest = connection.request("OPTIONS", remotePath, {}, kDepth0);
    const Response options = co_await optionsRequest;
    Result step = judge("OPTIONS", options, {200});
    if (!step.ok)
        co_return step;

    auto mkcolRequest = connection.request("MKCOL", parentFolder(remotePath));
    const Response mkcol = co_await mkcolRequest;
    // 201 means the folder was made, 405 that it exists already; both let the PUT go ahead.
    step = judge("MKCOL", mkcol, {201, 405});
    // For "/a/b/c.md", a 409 on "/a/b/" leads to MKCOL of "/a/" and then "/a/b/". The order
    // matters, as a level cannot be made before its parent. step ends up holding the last level's
    // result, which the check after the loop reads.
    if (!step.ok && step.status == 409) {
        // A missing parent: create every level from the top down.
        for (const QString &level : folderLevels(remotePath)) {
            auto levelRequest = connection.request("MKCOL", level);
            const Response levelMkcol = co_await levelRequest;
            step = judge("MKCOL", levelMkcol, {201, 405});
            if (!step.ok)
                co_return step;
        }
    }
    if (!step.ok)
        co_return step;

    const Headers length{{QByteArrayLiteral("content-length"), QByteArray::number(bytes.size())}};
    auto putRequest = connection.request("PUT", remotePath, bytes, length);
    const Response put = co_await putRequest;
    co_return judge("PUT", put, {200, 201, 204});
}

QCoro::Task<Result> download(Connection &connection, QString remotePath, QString localPath)
{
    const QFileInfo target(localPath);
    // This function is no coroutine, so target is gone once it returns while the task may still be
    // waiting. The lambda therefore owns copies of the folder and name.
    return fetch(connection, std::move(remotePath), [folder = target.absolutePath(), name = target.fileName()] {
        QDir().mkpath(folder);
        return std::make_unique<IncomingFile>(std::make_shared<const LocalFolder>(folder), name);
    });
}

QCoro::Task<Result> download(Connection &connection, QString remotePath, std::unique_ptr<IncomingFile> file,
                             Commits *commits)
{
    // std::function needs a copyable callable, which a captured unique_ptr would prevent; the
    // shared holder gets round that. Calling the lambda empties the holder, so it can give the
    // file once.
    auto held = std::make_shared<std::unique_ptr<IncomingFile>>(std::move(file));
    return fetch(connection, std::move(remotePath), [held] { return std::move(*held); }, commits);
}

QCoro::Task<Result> remove(Connection &connection, QString remotePath)
{
    auto deleteRequest = connection.request("DELETE", remotePath);
    const Response answer = co_await deleteRequest;
    // 404 means the document is already gone, so repeating a remove succeeds.
    co_return judge("DELETE", answer, {200, 204, 404});
}

} // namespace webdav
