#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

// Loads the settings into the application state, chooses the string table, applies the
// theme and starts the first scan of the documents folder.
QCoro::Task<> preBoot();

// The primary language subtag of the user's first preferred locale, lower case ("zh").
QString primaryLanguageSubtag(const QString &localeName);

// Where the first run learns the system language; replaceable for tests.
std::function<QString()> &systemLanguage();
