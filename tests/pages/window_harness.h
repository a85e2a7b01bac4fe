#pragma once

#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>

// Runs the real program in its own home folder on the X display the test runs under.
class RunningApp
{
public:
    explicit RunningApp(const QJsonObject &settings = {}, const QString &language = QStringLiteral("en_US.UTF-8"));
    ~RunningApp();

    bool start(const QStringList &arguments = {});
    // A later start of the program in the same session, run to its end: its exit code,
    // or -1 when it did not end in time.
    int startAgain(const QStringList &arguments);
    // The top-level window's id once it is visible, or 0.
    QString waitForWindow(int timeoutMs = 15000);
    QRect geometry(const QString &window) const { return geometryOf(window); }
    static QRect geometryOf(const QString &window);
    QString title(const QString &window) const;
    QImage screenshot() const;
    QJsonObject storedSettings() const;
    QString settingsPath() const { return m_home.filePath(QStringLiteral(".config/Quilvar/settings.json")); }
    QString home() const { return m_home.path(); }
    QProcess &process() { return m_process; }

private:
    QProcessEnvironment environment() const;

    QTemporaryDir m_home;
    QString m_language;
    QProcess m_process;
};

QString xdotool(const QStringList &arguments);
