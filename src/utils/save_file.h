#pragma once

#include "utils/safe_write.h"

#include <QCoroTask>
#include <QString>

// The file name a typed name is saved under: separators made harmless, cut at the
// first ".md", then ".md" appended.
QString documentFileName(const QString &typedName);

struct SaveResult
{
    WriteFailure failure = WriteFailure::None;
    QString path; // the document written, or that could not be written

    bool ok() const { return failure == WriteFailure::None; }
};

// Writes previewMds into the documents folder under the typed name. The earlier
// document is replaced only once the new one is wholly on disk; completes when the write
// has ended, with what failed if it did.
QCoro::Task<SaveResult> saveFile(QString typedName);
