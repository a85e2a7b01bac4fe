#include "utils/read_data.h"

#include "utils/app_state.h"

#include <QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent>

QString documentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        return {};
    return documents + QStringLiteral("/Quilvar");
}

QStringList listDocuments(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains(QLatin1String(".md")))
            continue;
        // A name that is not valid UTF-8 cannot be opened by its decoded path: skip it.
        if (path.contains(QChar::ReplacementCharacter) && !QFileInfo(path).isSymLink() && !QFileInfo::exists(path))
            continue;
        found.append(QDir::toNativeSeparators(path.mid(folder.size())).prepend(folder));
    }
    return found;
}

QCoro::Task<> readData()
{
    static quint64 generation = 0;
    const quint64 mine = ++generation;

    app().mdFiles = QStringList();
    const QString folder = documentsFolder();
    if (folder.isEmpty())
        co_return;
    app().docDir = folder;

    // Named, not a temporary: g++ 12 destroys temporaries of a co_await expression twice.
    auto scan = QtConcurrent::run([folder] {
        // With its missing parents: a fresh account may have no documents directory yet.
        if (!QDir(folder).exists() && !QDir().mkpath(folder))
            return QStringList();
        return listDocuments(folder);
    });
    QStringList entries = co_await scan;
    if (mine == generation)
        app().mdFiles = std::move(entries);
}
