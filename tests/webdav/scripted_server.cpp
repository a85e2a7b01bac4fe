/*
 * Parses HTTP requests from each connection on the owner's event loop and lets a script choose the
 * reply. A new connection gets a number and its own parse state; each readyRead adds to its
 * buffer, and every completed request is recorded before the script is called. In heads-only mode
 * the request is recorded without a body and the script is not asked.
 */
#include "scripted_server.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

ScriptedServer::ScriptedServer(Script script, QObject *parent)
    : QObject(parent)
    , m_script(std::move(script))
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is drained; numbering
        // starts at 1.
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            serve(socket, ++m_connections);
    });
    m_server.listen(QHostAddress::LocalHost, 0);
}

QString ScriptedServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

QByteArray ScriptedServer::response(int status, const QByteArray &headers, const QByteArray &body)
{
    // Extra headers must each end in CRLF, since the next CRLF written is the blank line that
    // closes the head.
    return "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n"
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n" + headers + "\r\n" + body;
}

void ScriptedServer::serve(QTcpSocket *socket, int id)
{
    socket->setParent(this);
    // The state is shared through pointers because the lambda's copies are const and must carry a
    // half-read request over to the next readyRead.
    auto buffer = std::make_shared<QByteArray>();
    auto pending = std::make_shared<Request>();
    auto headDone = std::make_shared<bool>(false);
    auto contentLength = std::make_shared<qsizetype>(0);

    connect(socket, &QTcpSocket::readyRead, this, [=, this] {
        if (m_headsOnly && *headDone)
            return;
        *buffer += socket->readAll();
        while (true) {
            if (!*headDone) {
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // Splitting on LF leaves a CR on each line, which trimmed() drops.
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                *pending = Request{};
                pending->connection = id;
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                pending->method = first.value(0);
                pending->target = first.value(1);
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    if (colon > 0)
                        pending->headers.insert(lines[i].left(colon).trimmed().toLower(),
                                                lines[i].mid(colon + 1).trimmed());
                }
                *contentLength = pending->headers.value("content-length", "0").toLongLong();
                buffer->remove(0, end + 4);
                *headDone = true;
                if (m_headsOnly) {
                    // Leave the body in the kernel: the client's send stalls.
                    socket->setReadBufferSize(1);
                    m_requests.append(*pending);
                    return;
                }
            }
            if (buffer->size() < *contentLength)
                return;
            pending->body = buffer->left(*contentLength);
            // What remains belongs to a following request, which the loop parses next.
            buffer->remove(0, *contentLength);
            *headDone = false;
            m_requests.append(*pending);
            const Answer answer = m_script(*pending);
            switch (answer.mode) {
            case Answer::Mode::Send:
                socket->write(answer.bytes);
                break;
            case Answer::Mode::SendAndClose:
                socket->write(answer.bytes);
                socket->disconnectFromHost();
                return;
            case Answer::Mode::Silent:
                return;
            case Answer::Mode::Trickle: {
                socket->write(answer.bytes);
                // Owned by the socket, so the trickle ends when the socket is destroyed.
                auto *timer = new QTimer(socket);
                connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
                timer->start(200);
                return;
            }
            }
        }
    });
}
