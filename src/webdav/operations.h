#pragma once

#include "webdav/connection.h"
#include "webdav/listing.h"

#include <QByteArray>
#include <QString>
#include <QCoro/QCoroTask>

#include <memory>

namespace webdav {

// The remote folder every document goes into.
inline const QString kRemoteFolder = QStringLiteral("/Quilvar/");

// How an operation ended; on failure, the request that decided it and why.
struct [[nodiscard]] Result
{
    bool ok = false;
    QByteArray method;  // empty when it failed before any request
    int status = 0;     // HTTP status of that request, 0 when none arrived
    QString error;      // set when there is no status to tell: time-out, network, local file, bad listing
    Failure failure = Failure::None;  // the cause, for a text in the user's language

    // "PUT: HTTP 507", "GET: receive timed out", "could not read the local file", in English.
    QString describe() const;
};

struct [[nodiscard]] ListResult
{
    Result result;
    QList<Entry> entries;
};

// Each operation is a coroutine over a connection that must outlive it.

// OPTIONS on the base URL; 200 only.
QCoro::Task<Result> check(Connection &connection);

// PROPFIND depth 1 on the remote folder; 207 only, and a readable listing.
QCoro::Task<ListResult> list(Connection &connection);

// OPTIONS, MKCOL of the remote folder (again level by level on 409), PUT with the file's bytes.
QCoro::Task<Result> upload(Connection &connection, QString localPath, QString remotePath);

// The same with the bytes read already.
QCoro::Task<Result> uploadBytes(Connection &connection, QByteArray bytes, QString remotePath);

class Commits;
class IncomingFile;

// OPTIONS, GET into a temporary file beside localPath that replaces it only when complete;
// missing folders on the way are made when the body comes.
QCoro::Task<Result> download(Connection &connection, QString remotePath, QString localPath);

// OPTIONS, GET into file, then its commit. With commits, that is left to them and may still
// be under way on success; without, an entry the file may not replace fails the download.
QCoro::Task<Result> download(Connection &connection, QString remotePath, std::unique_ptr<IncomingFile> file,
                             Commits *commits = nullptr);

// DELETE; 200, 204 and 404 count as done.
QCoro::Task<Result> remove(Connection &connection, QString remotePath);

} // namespace webdav
