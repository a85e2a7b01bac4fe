#include "system/preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

namespace {

// JSON keeps booleans, integers and texts apart, which an INI file would not.
bool readJson(QIODevice &device, QSettings::SettingsMap &map)
{
    const QByteArray data = device.readAll();
    if (data.trimmed().isEmpty())
        return true;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue v = it.value();
        if (v.isBool()) {
            map.insert(it.key(), v.toBool());
        } else if (v.isString()) {
            map.insert(it.key(), v.toString());
        } else if (v.isDouble()) {
            const double d = v.toDouble();
            if (std::trunc(d) == d && d >= INT_MIN && d <= INT_MAX)
                map.insert(it.key(), static_cast<int>(d));
            else
                map.insert(it.key(), d);
        }
        // Arrays, objects and nulls are nothing this program stores; they read as absent.
    }
    return true;
}

bool writeJson(QIODevice &device, const QSettings::SettingsMap &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

QSettings::Format jsonFormat()
{
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return format;
}

QString defaultPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/Quilvar/settings.json");
}

} // namespace

Preferences &Preferences::instance()
{
    static Preferences preferences;
    return preferences;
}

Preferences::~Preferences()
{
    stopWriter();
}

void Preferences::load(const QString &filePath)
{
    stopWriter();
    m_values.clear();
    m_pending.clear();
    m_lastWriteOk = true;
    m_path = filePath.isEmpty() ? defaultPath() : filePath;
    m_loaded = true;
    if (m_path.isEmpty())
        return;
    QSettings settings(m_path, jsonFormat());
    if (settings.status() == QSettings::NoError) {
        for (const QString &key : settings.allKeys())
            m_values.insert(key, settings.value(key));
    }
    m_stop = false;
    m_writer = std::make_unique<std::thread>([this] { writerLoop(); });
}

std::optional<bool> Preferences::boolValue(const QString &key) const
{
    const QVariant v = m_values.value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    return std::nullopt;
}

std::optional<int> Preferences::intValue(const QString &key) const
{
    const QVariant v = m_values.value(key);
    if (v.typeId() == QMetaType::Int)
        return v.toInt();
    return std::nullopt;
}

std::optional<QString> Preferences::textValue(const QString &key) const
{
    const QVariant v = m_values.value(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

void Preferences::set(const QString &key, const QVariant &value)
{
    m_values.insert(key, value);
    if (!m_writer)
        return;
    QMutexLocker lock(&m_mutex);
    m_pending.insert(key, value);
    m_wake.wakeOne();
}

bool Preferences::removeNow(const QString &key)
{
    m_values.remove(key);
    if (!m_writer)
        return false;
    {
        QMutexLocker lock(&m_mutex);
        m_pending.insert(key, std::nullopt);
        m_wake.wakeOne();
    }
    return flush();
}

bool Preferences::flush()
{
    if (!m_writer)
        return false;
    QMutexLocker lock(&m_mutex);
    while (!m_pending.isEmpty() || m_writing)
        m_idle.wait(&m_mutex);
    return m_lastWriteOk;
}

void Preferences::writerLoop()
{
    QSettings settings(m_path, jsonFormat());
    QMutexLocker lock(&m_mutex);
    for (;;) {
        while (m_pending.isEmpty() && !m_stop)
            m_wake.wait(&m_mutex);
        if (m_pending.isEmpty() && m_stop)
            return;
        const auto batch = std::exchange(m_pending, {});
        m_writing = true;
        lock.unlock();

        for (auto it = batch.begin(); it != batch.end(); ++it) {
            if (it.value())
                settings.setValue(it.key(), *it.value());
            else
                settings.remove(it.key());
        }
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        settings.sync();
        const bool ok = settings.status() == QSettings::NoError;

        lock.relock();
        m_writing = false;
        m_lastWriteOk = ok;
        m_idle.wakeAll();
    }
}

void Preferences::stopWriter()
{
    if (!m_writer)
        return;
    {
        QMutexLocker lock(&m_mutex);
        m_stop = true;
        m_wake.wakeOne();
    }
    m_writer->join();
    m_writer.reset();
}
