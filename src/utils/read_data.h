#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

// Rescans the documents folder into mdFiles (creating the folder when missing).
// Completes when the listing has ended; a newer scan supersedes an older one.
QCoro::Task<> readData();

// The documents directory followed by "/Quilvar", or empty when the system reports none.
QString documentsFolder();

// Every entry below folder, depth first, links not followed, whose full path contains ".md".
QStringList listDocuments(const QString &folder);
