#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

#include <optional>

// The settings file: one JSON object whose members are booleans, integers and texts, kept
// apart by type. Other members (arrays, objects, nulls, other numbers than integers in
// int's range) are nothing this program stores and read as absent; the file holds doubles
// for those other numbers, which no reader asks for.

// False when the data is not a JSON object: the file is then set aside. Blank data holds
// nothing yet. Safe on any thread.
bool readSettings(const QByteArray &data, QMap<QString, QVariant> &values);

// What readSettings answers, through QJsonDocument alone. The fast path is checked against
// it.
bool readSettingsGeneral(const QByteArray &data, QMap<QString, QVariant> &values);

// The fast path alone: the values of a flat object as this program writes it, or nothing
// when the general reader must decide.
std::optional<QMap<QString, QVariant>> readFlatSettings(const QByteArray &data);
