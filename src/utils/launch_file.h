#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The document named on the command line (`quilvar FILE.md`, or a file:// address from
// a desktop launcher): the first argument that is not an option, made absolute against
// workingFolder when one is given. Empty when there is none.
QString launchFile(const QStringList &arguments, const QString &workingFolder);

// Documents the program is asked to open from outside: the one on its own command line
// and those that later starts hand over. The window takes the pending one when it is
// built and listens for the others.
class FileRequests : public QObject
{
    Q_OBJECT

public:
    static FileRequests &instance();

    void request(const QString &path);
    // The latest request nobody has taken yet, once.
    QString takePending();

Q_SIGNALS:
    void requested(const QString &path);

private:
    QString m_pending;
};
