#pragma once

#include <QMap>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QWaitCondition>

#include <memory>
#include <optional>
#include <thread>

class QSettings;

// The per-user key-value store, kept in a typed JSON file through QSettings.
// Reads come from memory; writes take effect for reads at once and reach the disk on a
// writer thread, coalesced, so a 1 MB draft written per keystroke never stalls typing.
// The last value set for a key is the one stored.
class Preferences
{
public:
    static Preferences &instance();

    // Loads every stored value; a store that cannot be read gives no values.
    // An empty path means the per-user default location.
    void load(const QString &filePath = {});
    QString filePath() const { return m_path; }
    bool isLoaded() const { return m_loaded; }

    // A value of another type than asked for reads as absent.
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<int> intValue(const QString &key) const;
    std::optional<QString> textValue(const QString &key) const;

    void setBool(const QString &key, bool value) { set(key, value); }
    void setInt(const QString &key, int value) { set(key, value); }
    void setText(const QString &key, const QString &value) { set(key, value); }
    // Returns whether the removal reached the disk.
    bool removeNow(const QString &key);

    // Blocks until every write started so far is on disk; false if the last one failed.
    bool flush();

    ~Preferences();

private:
    Preferences() = default;
    void set(const QString &key, const QVariant &value);
    void writerLoop();
    void stopWriter();

    QString m_path;
    bool m_loaded = false;
    QMap<QString, QVariant> m_values;

    // Shared with the writer thread.
    QMutex m_mutex;
    QWaitCondition m_wake;
    QWaitCondition m_idle;
    QMap<QString, std::optional<QVariant>> m_pending;
    bool m_writing = false;
    bool m_stop = false;
    bool m_lastWriteOk = true;
    std::unique_ptr<std::thread> m_writer;
};
