#include "utils/save_file.h"

#include "utils/app_state.h"
#include "utils/read_data.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QtConcurrent>

#include <cerrno>
#include <sys/stat.h>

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
    const QByteArray bytes = app().previewMds.toUtf8();
    auto write = QtConcurrent::run([folder, path, bytes] {
        // Only this one folder is made; the documents directory itself must exist.
        if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0 && errno != EEXIST)
            return SaveResult{writeFailureFromErrno(errno), path};
        return SaveResult{writeFileSafely(path, bytes, true).failure, path};
    });
    co_return co_await write;
}
