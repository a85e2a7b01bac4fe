#include "utils/save_file.h"

#include "utils/app_state.h"
#include "utils/document_entry.h"
#include "utils/read_data.h"

#include "io/qt/bridge.h"
#include "io/safe_replace.h"

#include <QCoroFuture>
#include <QDir>
#include <QtConcurrent>


QString documentFileName(const QString &typedName)
{
    // A typed "/" or "\" would write outside the documents folder.
    QString name = typedName;
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    const qsizetype cut = name.indexOf(QLatin1String(".md"));
    if (cut >= 0)
        name.truncate(cut);
    return name + QLatin1String(".md");
}

QCoro::Task<SaveResult> saveFile(QString typedName)
{
    QString folder = app().docDir;
    if (folder.isEmpty()) {
        // A save before the first scan has set docDir.
        folder = documentsFolder();
        if (folder.isEmpty())
            co_return SaveResult{WriteFailure::FolderMissing, {}};
        app().docDir = folder;
    }
    const QString path = folder + QLatin1Char('/') + documentFileName(typedName);
    const QByteArray bytes = app().previewMds.text().toUtf8();
    auto write = QtConcurrent::run([folder, path, bytes] {
        // The folder is made with its missing parents: a fresh account may have no
        // documents directory yet.
        if (const int error = io::makeFolder(io::nativePath(folder))) {
            if (error != ENOENT || !QDir().mkpath(folder))
                return SaveResult{writeFailureFromErrno(error), path};
        }
        // A link is written through only while it stays inside the folder; one that leads
        // out is refused rather than replaced, so that the user learns of it.
        const DocumentEntry entry = documentEntry(folder, path);
        if (entry.kind == DocumentEntry::Kind::LinkOutside)
            return SaveResult{WriteFailure::LinkOutside, path};
        if (entry.kind == DocumentEntry::Kind::Special)
            return SaveResult{WriteFailure::NotRegular, path};
        const WriteOptions options{.allowInPlace = true, .followLinks = false};
        return SaveResult{writeFileSafely(entry.target, bytes, options).failure, path};
    });
    co_return co_await write;
}
