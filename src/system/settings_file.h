#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

#include <optional>

// The settings file: one JSON object whose members are booleans, integers and texts, kept
// apart by type. Arrays, objects and nulls are nothing this program stores and read as
// absent; a number that is no integer in int's range reads as a double, which the store
// hands to no one.

// False when the data is not a JSON object: the file is then set aside. Blank data holds
// nothing yet. Safe on any thread.
bool readSettings(const QByteArray &data, QMap<QString, QVariant> &values);

// What readSettings answers, through QJsonDocument alone. The fast path is checked against
// it.
bool readSettingsGeneral(const QByteArray &data, QMap<QString, QVariant> &values);

// The fast path alone: the values of a flat object as this program writes it, or nothing
// when the general reader must decide.
std::optional<QMap<QString, QVariant>> readFlatSettings(const QByteArray &data);
