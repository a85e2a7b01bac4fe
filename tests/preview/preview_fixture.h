/*
 * Supplies the preview tests with generated PNG data, a view shown in a real window and a local
 * web server. A test gives ScriptedServer a handler, builds image addresses from base(), shows
 * them in a ShownView and then checks requests for what was fetched. httpAnswer() builds a
 * complete response for such a handler to write.
 */
#pragma once

#include "preview/image_store.h"
#include "preview/markdown_view.h"

#include <QBuffer>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>

// A small PNG of one colour.
inline QByteArray pngBytes(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A preview shown in its own window.
struct ShownView
{
    markdown::MarkdownView view;
    explicit ShownView(const QString &text, QSize size = {400, 300})
    {
        view.resize(size);
        view.setMarkdown(text);
        view.show();
        // A failure here leaves only this constructor; the test is marked failed but its body goes
        // on.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
};

// An HTTP server on the loopback whose answers the test scripts: the handler gets
// each request's first bytes and the socket.
class ScriptedServer : public QTcpServer
{
public:
    using Handler = std::function<void(QTcpSocket *, const QByteArray &request)>;

    explicit ScriptedServer(Handler handler)
        : m_handler(std::move(handler))
    {
        // No port is given, so the system picks a free one, which base() reports.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    if (!request.startsWith("GET "))
                        return;
                    // Takes what lies between the first two blanks: in "GET /typed.png HTTP/1.1"
                    // the second is at 14, so ten bytes from 4 give "/typed.png".
                    requests.append(request.mid(4, request.indexOf(' ', 4) - 4));
                    m_handler(socket, request);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(serverPort()); }

    // Paths asked for, in order.
    QList<QByteArray> requests;

private:
    Handler m_handler;
};

inline QByteArray httpAnswer(const QByteArray &status, const QByteArray &body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}
