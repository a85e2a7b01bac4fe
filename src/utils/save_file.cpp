#include "utils/save_file.h"

#include "utils/app_state.h"
#include "utils/read_data.h"

#include <QCoroFuture>
#include <QDir>
#include <QSaveFile>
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

QCoro::Task<> saveFile(QString typedName)
{
    QString folder = app().docDir;
    if (folder.isEmpty()) {
        // A save before the first scan has set docDir.
        folder = documentsFolder();
        if (folder.isEmpty())
            co_return;
        app().docDir = folder;
    }
    const QString path = folder + QLatin1Char('/') + documentFileName(typedName);
    const QString text = app().previewMds;
    auto write = QtConcurrent::run([folder, path, text] {
        if (!QDir(folder).exists())
            QDir().mkdir(folder);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(text.toUtf8());
        file.commit();
    });
    co_await write;
}
