#pragma once

#include "webdav/connection.h"
#include "webdav/operations.h"

#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <stop_token>

namespace webdav {

// A local document and where it goes: "/Quilvar/" + its file name.
struct Upload
{
    QString localPath;
    QString remotePath;
};

struct Progress
{
    int done = 0;      // documents transferred so far
    int total = 0;     // uploads, plus the downloads once the listing is known
    QString document;  // the one being transferred now; empty at the end
};

struct [[nodiscard]] SyncResult
{
    enum class Step { None, Upload, List, Download };

    bool ok = false;
    Step step = Step::None;  // where it stopped
    QString document;        // file name of the document in transfer, "/Quilvar/" for the listing
    Result failure;          // the request, status or error that stopped it
};

// Whether a listed name may become a local file name in the documents folder: it holds
// ".md", no slash, backslash or control character (a NUL would cut the name short), and
// is not "." or "..".
[[nodiscard]] bool isDownloadName(const QString &name);

// Uploads in order, lists the remote folder, downloads the listed documents into docDir;
// stops at the first failure. The connection check is the caller's, before this, on the
// same connection, which must outlive the task.
// Only what lies in docDir is sent: a symbolic link there (or on the way below it) is
// skipped. A download never writes through a link, never replaces a FIFO, device, socket
// or folder, and never replaces a file that changed since its upload or that appeared
// since the uploads: it leaves such an entry as it is.
// A stop requested through `stop` ends the sync after the transfer under way; what was
// done stays done, and the result is a failure of kind Failure::Stopped at the step
// that did not run.
QCoro::Task<SyncResult> sync(Connection &connection, QList<Upload> uploads, QString docDir,
                             std::function<void(const Progress &)> onProgress = {},
                             std::stop_token stop = {});

} // namespace webdav
