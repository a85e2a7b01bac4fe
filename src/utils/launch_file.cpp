/*
 * Picks the document out of a list of arguments and passes on requests to open one. A request is
 * both kept and signalled, so it can reach a window built later as well as one already listening.
 */
#include "utils/launch_file.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

QString launchFile(const QStringList &arguments, const QString &workingFolder)
{
    bool optionsEnded = false;
    for (const QString &argument : arguments) {
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (argument.isEmpty() || (!optionsEnded && argument.startsWith(QLatin1Char('-'))))
            continue;
        QString path = argument;
        static const QRegularExpression address(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
        // "C:/a.md" starts like an address but has no "://", so it stays a path. An address that
        // is not a local file is skipped.
        if (argument.startsWith(QLatin1String("file:"))
            || (argument.contains(QLatin1String("://")) && address.match(argument).hasMatch())) {
            const QUrl url(argument);
            if (!url.isLocalFile())
                continue;
            path = url.toLocalFile();
        }
        if (!workingFolder.isEmpty())
            path = QDir(workingFolder).absoluteFilePath(path);
        return QDir::cleanPath(path);
    }
    return {};
}

FileRequests &FileRequests::instance()
{
    static FileRequests requests;
    return requests;
}

void FileRequests::request(const QString &path)
{
    // Stored before the signal, so a listener can already take it; a newer request replaces an
    // untaken one.
    m_pending = path;
    Q_EMIT requested(path);
}

QString FileRequests::takePending()
{
    return std::exchange(m_pending, QString());
}
