#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

// Loads the settings into the application state, chooses the string table, applies the
// theme and starts the first scan of the documents folder. Never waits for the credential
// store: the password is read when first needed (BoundPassword).
QCoro::Task<> preBoot();

// The primary language subtag of the user's first preferred locale, lower case ("zh").
QString primaryLanguageSubtag(const QString &localeName);

// Where the first run learns the system language; replaceable for tests.
std::function<QString()> &systemLanguage();

// Called with the stored draft as soon as it is read, before the rest of the settings are
// applied, so that work on the draft can start that early. Does nothing unless set.
std::function<void(const QString &)> &draftKnown();
