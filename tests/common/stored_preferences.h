#pragma once

#include "system/preferences.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

// What the preferences file holds once every write started so far has reached it.
inline QJsonObject storedPreferences(const QString &path)
{
    Preferences::instance().flush();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}
