#pragma once

#include "webdav/connection.h"
#include "webdav/failure.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QTimer>

#include <chrono>

class QNetworkReply;

namespace webdav {

// Watches one reply from the first byte sent to the last byte received: holds each phase
// to its time bound, reads the answer in bounded pieces and keeps at most a bounded body
// in memory. Lives on the stack of the request that owns the reply.
class Transfer
{
public:
    Transfer(QNetworkReply &reply, bool sendsBody, bool expectsLongBody, const BodySink &sink);
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    // Once the reply has finished: its status, the body kept, and why it failed if it did.
    [[nodiscard]] Response finish();

    // Answer bytes held in memory at most while reading one piece; the rest waits in the socket.
    static constexpr qsizetype kPiece = 256 * 1024;

private:
    enum class Phase { Connect, Send, Receive };

    void enter(Phase next, std::chrono::milliseconds bound);
    void onUploadProgress(qint64 sent, qint64 total);
    void onHead();
    void drain();
    void take(const QByteArray &piece);
    qint64 capacity() const;
    void fail(Failure why);
    Failure timeoutOf(Phase phase) const;
    Failure transportFailure() const;

    QNetworkReply &m_reply;
    const BodySink &m_sink;
    const bool m_sendsBody;
    Phase m_phase = Phase::Connect;
    // The timer ends a silent phase; the deadline is also checked between pieces, so a
    // stream that keeps the event loop busy cannot outrun it.
    QTimer m_timer;
    QDeadlineTimer m_deadline;
    Failure m_failure = Failure::None;
    bool m_certificateRejected = false;
    int m_status = 0;
    qint64 m_received = 0;
    QByteArray m_body;
};

} // namespace webdav
