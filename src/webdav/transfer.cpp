#include "webdav/transfer.h"

#include <QNetworkReply>

namespace webdav {

namespace {

// Errors that come with an HTTP status are the operation's business, not failures here.
bool isTransportError(QNetworkReply::NetworkError error)
{
    const int code = error;
    if (error == QNetworkReply::NoError)
        return false;
    return !((code >= 201 && code <= 299) || (code >= 401 && code <= 499));
}

} // namespace

Transfer::Transfer(QNetworkReply &reply, bool sendsBody, bool expectsLongBody, const BodySink &sink)
    : m_reply(reply)
    , m_sink(sink)
    , m_sendsBody(sendsBody)
{
    // Qt's network thread then stops reading the socket while a piece is unread here, so a
    // fast server waits for us. That thread must have it before the answer's first byte:
    // Qt starts a request without a body at once but one with a body from the event loop,
    // and drops a size given before the start. Only where a long body is likely, as it
    // costs a hand-over between threads per piece.
    if (expectsLongBody && !sendsBody)
        m_reply.setReadBufferSize(kPiece);
    else if (expectsLongBody)
        QMetaObject::invokeMethod(&m_timer, [this] { m_reply.setReadBufferSize(kPiece); }, Qt::QueuedConnection);

    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { fail(timeoutOf(m_phase)); });
    // Qt reports a request as sent once its head is written, so a body's end is its last
    // upload progress.
    QObject::connect(&m_reply, &QNetworkReply::uploadProgress, &m_timer,
                     [this](qint64 sent, qint64 total) { onUploadProgress(sent, total); });
    QObject::connect(&m_reply, &QNetworkReply::requestSent, &m_timer, [this] {
        enter(m_sendsBody ? Phase::Send : Phase::Receive,
              m_sendsBody ? Connection::kSendBound : Connection::kReceiveBound);
    });
    QObject::connect(&m_reply, &QNetworkReply::metaDataChanged, &m_timer, [this] { onHead(); });
    QObject::connect(&m_reply, &QNetworkReply::readyRead, &m_timer, [this] { drain(); });
#if QT_CONFIG(ssl)
    QObject::connect(&m_reply, &QNetworkReply::sslErrors, &m_timer, [this] { m_certificateRejected = true; });
#endif
    m_timer.start(Connection::kConnectBound);
    m_deadline.setRemainingTime(Connection::kConnectBound);
}

void Transfer::enter(Phase next, std::chrono::milliseconds bound)
{
    if (m_phase >= next)
        return;
    m_phase = next;
    m_timer.start(bound);
    m_deadline.setRemainingTime(bound);
}

void Transfer::onUploadProgress(qint64 sent, qint64 total)
{
    if (sent > 0)
        enter(Phase::Send, Connection::kSendBound);
    if (sent > 0 && sent == total)
        enter(Phase::Receive, Connection::kReceiveBound);
}

void Transfer::onHead()
{
    enter(Phase::Receive, Connection::kReceiveBound);
    m_status = m_reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A body announced larger than we would take fails before any of it is read.
    const QVariant length = m_reply.header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > capacity()) {
        fail(Failure::BodyTooLarge);
        return;
    }
    // A long or open-ended body where none was expected is bounded from here on.
    if (!length.isValid() || length.toLongLong() > kPiece)
        m_reply.setReadBufferSize(kPiece);
}

qint64 Transfer::capacity() const
{
    return m_status == 200 && m_sink ? Connection::kMaxDocumentBytes : Connection::kMaxBodyBytes;
}

// Reads what has arrived piece by piece, checking the deadline after each. After a failure
// the rest stays unread (at most one read buffer) until the abort drops it.
void Transfer::drain()
{
    while (m_failure == Failure::None && m_reply.bytesAvailable() > 0) {
        take(m_reply.read(kPiece));
        if (m_failure == Failure::None && m_deadline.hasExpired())
            fail(timeoutOf(m_phase));
    }
}

void Transfer::take(const QByteArray &piece)
{
    m_received += piece.size();
    const bool toSink = m_status == 200 && m_sink;
    if (m_received > capacity())
        fail(Failure::BodyTooLarge);
    else if (!toSink)
        m_body += piece;
    else if (!m_sink(piece))
        fail(Failure::LocalWriteFailed);
}

void Transfer::fail(Failure why)
{
    if (m_failure != Failure::None)
        return;
    m_failure = why;
    m_timer.stop();
    // Aborting finishes the reply, which resumes the awaiting request; do it from the event
    // loop so that never happens inside one of the handlers above, whose objects it frees.
    QMetaObject::invokeMethod(&m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

Failure Transfer::timeoutOf(Phase phase) const
{
    switch (phase) {
    case Phase::Connect: return Failure::ConnectTimeout;
    case Phase::Send: return Failure::SendTimeout;
    case Phase::Receive: break;
    }
    return Failure::ReceiveTimeout;
}

Failure Transfer::transportFailure() const
{
    switch (m_reply.error()) {
    case QNetworkReply::ConnectionRefusedError: return Failure::ConnectionRefused;
    case QNetworkReply::RemoteHostClosedError: return Failure::ConnectionClosed;
    case QNetworkReply::HostNotFoundError: return Failure::HostNotFound;
    case QNetworkReply::SslHandshakeFailedError:
        return m_certificateRejected ? Failure::TlsUntrusted : Failure::TlsFailed;
    default: return Failure::NetworkError;
    }
}

Response Transfer::finish()
{
    m_timer.stop();
    drain();

    Response response;
    response.status = m_reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.body = std::move(m_body);
    if (m_failure == Failure::None && isTransportError(m_reply.error()))
        m_failure = transportFailure();
    if (m_failure == Failure::None && response.status == 0)
        m_failure = Failure::NoAnswer;
    response.failure = m_failure;
    if (m_failure == Failure::NetworkError)
        response.error = QStringLiteral("network error %1").arg(int(m_reply.error()));
    else
        response.error = failureText(m_failure);
    return response;
}

} // namespace webdav
