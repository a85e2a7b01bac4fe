#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

// A document named from outside the program (its command line, or a later start that
// handed it over), read whole as UTF-8 text off the UI thread. Only regular files are
// read, and only up to a size an editor can hold.
struct OutsideDocument
{
    enum class Failure { None, Missing, NotRegular, TooLarge, NotText, Unreadable };
    Failure failure = Failure::Unreadable;
    QString text;

    bool ok() const { return failure == Failure::None; }
};

inline constexpr qint64 kMaxOutsideDocumentBytes = 64 * 1024 * 1024;

QCoro::Task<OutsideDocument> readOutsideDocument(QString path);

// The short notice for a document that could not be opened, in the active language.
QString outsideDocumentFailureText(OutsideDocument::Failure failure);
