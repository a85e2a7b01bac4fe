#pragma once

#include <QCoroTask>
#include <QString>

// The file name a typed name is saved under: separators made harmless, cut at the
// first ".md", then ".md" appended.
QString documentFileName(const QString &typedName);

// Writes previewMds into the documents folder under the typed name, atomically.
// Completes when the write has ended; a failure is not reported.
QCoro::Task<> saveFile(QString typedName);
