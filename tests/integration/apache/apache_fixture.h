#pragma once

#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUuid>

#include <optional>

// The Apache started by the quilvar_apache ctest fixture (apache.sh), or the lighttpd of
// quilvar_lighttpd (lighttpd.sh), which lays out the same folders, password and log.
// /basic/ asks for Basic, /digest/ for Digest; both take user() with password().
class ApacheFixture
{
public:
    static std::optional<ApacheFixture> fromEnvironment(const char *variable = "QUILVAR_APACHE_DIR")
    {
        const QString dir = qEnvironmentVariable(variable);
        QFile portFile(dir + QStringLiteral("/port"));
        if (dir.isEmpty() || !portFile.open(QIODevice::ReadOnly))
            return std::nullopt;
        const int port = portFile.readAll().trimmed().toInt();
        if (port <= 0)
            return std::nullopt;
        return ApacheFixture(dir, port);
    }

    static QString user() { return QStringLiteral("quilvar"); }
    static QString password() { return QStringLiteral("pä密码"); }

    int port() const { return m_port; }

    // "http://127.0.0.1:PORT" + path.
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }

    // A fresh folder name for one test's remote data: "/basic/t-<uuid>/" when kind is "basic".
    static QString freshFolder(const QString &kind)
    {
        return QLatin1Char('/') + kind + QStringLiteral("/t-")
            + QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('/');
    }

    // Access log lines are "<client port> <method> <status> <path>".
    qint64 logSize() const { return QFile(logPath()).size(); }
    QStringList logLinesSince(qint64 offset, const QString &pathPrefix) const
    {
        QFile log(logPath());
        QStringList lines;
        if (!log.open(QIODevice::ReadOnly) || !log.seek(offset))
            return lines;
        const QList<QByteArray> all = log.readAll().split('\n');
        for (const QByteArray &line : all) {
            const QString text = QString::fromUtf8(line);
            if (text.section(QLatin1Char(' '), 3).startsWith(pathPrefix))
                lines.append(text);
        }
        return lines;
    }
    // A server logs a request after answering it: wait (up to 5 s) until count lines are in.
    QStringList waitForLogLines(qint64 offset, const QString &pathPrefix, int count) const
    {
        QStringList lines;
        for (int i = 0; i < 100; ++i) {
            lines = logLinesSince(offset, pathPrefix);
            if (lines.size() >= count)
                break;
            QThread::msleep(50);
        }
        return lines;
    }
    static int connectionCount(const QStringList &lines)
    {
        QSet<QString> ports;
        for (const QString &line : lines)
            ports.insert(line.section(QLatin1Char(' '), 0, 0));
        return int(ports.size());
    }

private:
    ApacheFixture(QString dir, int port) : m_dir(std::move(dir)), m_port(port) {}
    QString logPath() const { return m_dir + QStringLiteral("/access.log"); }

    QString m_dir;
    int m_port = 0;
};
