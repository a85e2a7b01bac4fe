#pragma once

#include "webdav/connection.h"
#include "webdav/failure.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QTcpSocket;

namespace webdav {

// One HTTP/1.1 connection to the server, kept alive from one exchange to the next and
// opened again when the server closed it. It runs on the caller's thread: a request costs
// a write and a read or two, with no hand-over to another thread.
//
// Each exchange is held to its time bounds from the first byte sent to the last byte
// received, reads the answer in bounded pieces and keeps at most a bounded body in memory.
class Link
{
public:
    struct Endpoint
    {
        QString host;
        quint16 port = 0;
        bool tls = false;
    };

    // What one exchange ended with, challenges included for the caller's authentication.
    struct Outcome
    {
        Response response;
        QList<QByteArray> challenges;
    };

    explicit Link(Endpoint endpoint);
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // Sends head (request line and header fields, ending in an empty line) and body, and
    // calls done from the event loop once the answer is in or the exchange failed. One
    // exchange at a time; the sink and done must stay valid until then.
    void start(QByteArray head, QByteArray body, bool expectsNoBody, const BodySink *sink,
               std::function<void()> done);
    Outcome take();

    // Answer bytes held in memory at most while reading one piece; the rest waits in the socket.
    static constexpr qsizetype kPiece = 256 * 1024;
    // Longest answer head (status line and header fields) accepted.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

private:
    enum class Phase { Connect, Send, Receive };
    enum class Stage { Status, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, UntilClose, Done };

    void open();
    void onConnected();
    void send();
    void enter(Phase next, std::chrono::milliseconds bound);
    void onBytesWritten();
    void onReadyRead();
    void onClosed();
    void parse(QByteArray piece);
    bool parseHeadLine(const QByteArray &line);
    bool beginBody();
    void takeBody(const QByteArray &piece);
    void finishExchange();
    void fail(Failure why);
    void dropSocket();
    static Failure timeoutOf(Phase phase);
    Failure transportFailure() const;
    qint64 capacity() const;
    bool sendingDone() const;

    const Endpoint m_endpoint;
    std::unique_ptr<QTcpSocket> m_socket;
    bool m_reusable = false;   // the socket finished an exchange and may carry the next
    QObject m_context;         // receiver of the socket's signals and the queued completion
    QTimer m_timer;            // ends a silent phase
    QDeadlineTimer m_deadline; // also checked between pieces, so a busy stream cannot outrun it

    // The exchange under way.
    bool m_active = false;
    QByteArray m_head;
    QByteArray m_body;
    bool m_expectsNoBody = false;
    const BodySink *m_sink = nullptr;
    std::function<void()> m_done;
    bool m_onReusedSocket = false;
    bool m_resent = false;
    bool m_gotBytes = false;
    Phase m_phase = Phase::Connect;
    Failure m_failure = Failure::None;
    bool m_certificateRejected = false;
    int m_socketError = -1;

    // The answer being read.
    Stage m_stage = Stage::Status;
    QByteArray m_line;  // an unfinished head, chunk-size or trailer line
    qsizetype m_headBytes = 0;
    bool m_http10 = false;
    bool m_keepAlive = true;
    bool m_chunked = false;
    qint64 m_length = -1;
    qint64 m_left = 0;
    int m_status = 0;
    qint64 m_received = 0;
    QByteArray m_kept;
    QList<QByteArray> m_challenges;
};

} // namespace webdav
