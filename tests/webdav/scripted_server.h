#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>

#include <functional>

// A loopback HTTP/1.1 server that answers from a script, for faults real servers
// do not produce on demand. It records every request it reads.
class ScriptedServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        int connection = 0;
        QByteArray method;
        QByteArray target;
        QMap<QByteArray, QByteArray> headers;  // names lower case
        QByteArray body;
        QByteArray header(const QByteArray &name) const { return headers.value(name); }
    };

    struct Answer
    {
        enum class Mode {
            Send,          // send the bytes, keep the connection
            SendAndClose,  // send the bytes, then close (a body cut short)
            Silent,        // never answer
            Trickle,       // send the bytes, then one more byte every 200 ms, forever
        };
        QByteArray bytes;
        Mode mode = Mode::Send;
    };

    using Script = std::function<Answer(const Request &)>;

    explicit ScriptedServer(Script script, QObject *parent = nullptr);

    // Stop reading from every connection once a request head is in (bodies then stall).
    void setReadHeadsOnly(bool on) { m_headsOnly = on; }

    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString &path = QStringLiteral("/")) const;
    const QList<Request> &requests() const { return m_requests; }
    int connections() const { return m_connections; }

    static QByteArray response(int status, const QByteArray &headers = {}, const QByteArray &body = {});

private:
    void serve(class QTcpSocket *socket, int id);

    QTcpServer m_server;
    Script m_script;
    QList<Request> m_requests;
    int m_connections = 0;
    bool m_headsOnly = false;
};
