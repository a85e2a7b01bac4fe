#include "webdav/link.h"

#include <QSslSocket>
#include <QTcpSocket>

namespace webdav {

namespace {

// Longest chunk-size or trailer line accepted.
constexpr qsizetype kMaxLineBytes = 4096;

bool containsToken(const QByteArray &value, const char *token)
{
    return value.toLower().contains(token);
}

} // namespace

Link::Link(Endpoint endpoint)
    : m_endpoint(std::move(endpoint))
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_context, [this] {
        if (m_active)
            fail(timeoutOf(m_phase));
    });
}

Link::~Link()
{
    dropSocket();
}

void Link::start(QByteArray head, QByteArray body, bool expectsNoBody, const BodySink *sink,
                 std::function<void()> done)
{
    m_head = std::move(head);
    m_body = std::move(body);
    m_expectsNoBody = expectsNoBody;
    m_sink = sink;
    m_done = std::move(done);
    m_active = true;
    m_resent = false;
    m_failure = Failure::None;
    m_certificateRejected = false;
    m_socketError = -1;
    m_gotBytes = false;
    m_stage = Stage::Status;
    m_line.clear();
    m_headBytes = 0;
    m_status = 0;
    m_received = 0;
    m_kept.clear();
    m_challenges.clear();
    m_phase = Phase::Connect;
    if (m_socket && m_reusable && m_socket->state() == QAbstractSocket::ConnectedState) {
        m_onReusedSocket = true;
        m_reusable = false;
        send();
    } else {
        m_onReusedSocket = false;
        open();
    }
}

void Link::open()
{
    dropSocket();
    m_phase = Phase::Connect;
    m_timer.start(Connection::kConnectBound);
    m_deadline.setRemainingTime(Connection::kConnectBound);

    QTcpSocket *socket = nullptr;
#if QT_CONFIG(ssl)
    QSslSocket *tls = nullptr;
    if (m_endpoint.tls) {
        tls = new QSslSocket;
        socket = tls;
    }
#endif
    if (!socket)
        socket = new QTcpSocket;
    m_socket.reset(socket);
    // Qt reads no more than this from the kernel while a piece is unread here, so a fast
    // server waits for us.
    socket->setReadBufferSize(kPiece);
    QObject::connect(socket, &QAbstractSocket::readyRead, &m_context, [this] { onReadyRead(); });
    QObject::connect(socket, &QAbstractSocket::bytesWritten, &m_context, [this] { onBytesWritten(); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &m_context, [this](QAbstractSocket::SocketError e) {
        if (m_active && m_socketError < 0)
            m_socketError = int(e);
        onClosed();
    });
    QObject::connect(socket, &QAbstractSocket::disconnected, &m_context, [this] { onClosed(); });
#if QT_CONFIG(ssl)
    if (tls) {
        QObject::connect(tls, &QSslSocket::encrypted, &m_context, [this] { onConnected(); });
        QObject::connect(tls, &QSslSocket::encryptedBytesWritten, &m_context, [this] { onBytesWritten(); });
        QObject::connect(tls, &QSslSocket::sslErrors, &m_context, [this] { m_certificateRejected = true; });
        tls->connectToHostEncrypted(m_endpoint.host, m_endpoint.port);
        return;
    }
#endif
    if (m_endpoint.tls) {
        fail(Failure::TlsFailed);
        return;
    }
    QObject::connect(socket, &QAbstractSocket::connected, &m_context, [this] { onConnected(); });
    socket->connectToHost(m_endpoint.host, m_endpoint.port);
}

void Link::onConnected()
{
    if (!m_socket)
        return;
    // A request goes out in one piece: no small segment left waiting for an acknowledgement.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    send();
}

void Link::send()
{
    if (!m_active || !m_socket)
        return;
    if (m_body.isEmpty())
        enter(Phase::Receive, Connection::kReceiveBound);
    else
        enter(Phase::Send, Connection::kSendBound);
    // The socket queues what it cannot send yet; a short count means it refused the request.
    const bool queued = m_socket->write(m_head) == m_head.size()
        && (m_body.isEmpty() || m_socket->write(m_body) == m_body.size());
    if (!queued) {
        fail(transportFailure());
        return;
    }
    m_socket->flush();
    if (m_active)
        onBytesWritten();
}

bool Link::sendingDone() const
{
    if (!m_socket || m_socket->bytesToWrite() > 0)
        return false;
#if QT_CONFIG(ssl)
    if (m_endpoint.tls)
        return static_cast<QSslSocket *>(m_socket.get())->encryptedBytesToWrite() == 0;
#endif
    return true;
}

void Link::enter(Phase next, std::chrono::milliseconds bound)
{
    if (m_phase >= next)
        return;
    m_phase = next;
    m_timer.start(bound);
    m_deadline.setRemainingTime(bound);
}

void Link::onBytesWritten()
{
    if (m_active && m_phase == Phase::Send && sendingDone())
        enter(Phase::Receive, Connection::kReceiveBound);
}

// Reads what has arrived piece by piece, checking the deadline after each. After a failure
// the rest stays unread until the socket is dropped.
void Link::onReadyRead()
{
    if (!m_active) {
        // Bytes nobody asked for: this connection can no longer be trusted to frame answers.
        dropSocket();
        return;
    }
    while (m_active && m_socket) {
        // Exactly what is buffered, so Qt hands its block over instead of sizing a new one.
        const qint64 available = qMin<qint64>(m_socket->bytesAvailable(), kPiece);
        if (available <= 0)
            break;
        QByteArray piece = m_socket->read(available);
        if (piece.isEmpty())
            break;
        m_gotBytes = true;
        parse(std::move(piece));
        if (m_active && m_deadline.hasExpired())
            fail(timeoutOf(m_phase));
    }
}

void Link::onClosed()
{
    if (!m_active) {
        dropSocket();
        return;
    }
    // What arrived before the close still counts.
    onReadyRead();
    if (!m_active)
        return;
    if (m_stage == Stage::UntilClose) {
        m_stage = Stage::Done;
        m_keepAlive = false;
        finishExchange();
        return;
    }
    // A kept-alive connection the server closed before our request reached it: send it once
    // more on a fresh one, as nothing of it was answered.
    if (m_onReusedSocket && !m_gotBytes && !m_resent) {
        m_resent = true;
        m_onReusedSocket = false;
        m_socketError = -1;
        open();
        return;
    }
    // Once the answer has begun, the server was reached: the connection broke in the transfer.
    fail(m_status != 0 ? Failure::ConnectionLost : transportFailure());
}

void Link::parse(QByteArray piece)
{
    qsizetype at = 0;
    const qsizetype size = piece.size();
    while (at < size && m_active && m_stage != Stage::Done) {
        if (m_stage == Stage::Body || m_stage == Stage::ChunkData || m_stage == Stage::UntilClose) {
            qsizetype n = size - at;
            if (m_stage != Stage::UntilClose)
                n = qsizetype(qMin<qint64>(n, m_left));
            takeBody(at == 0 && n == size ? piece : piece.mid(at, n));
            at += n;
            if (m_stage != Stage::UntilClose) {
                m_left -= n;
                if (m_left == 0)
                    m_stage = m_stage == Stage::Body ? Stage::Done : Stage::ChunkEnd;
            }
            continue;
        }
        const qsizetype newline = piece.indexOf('\n', at);
        const qsizetype end = newline < 0 ? size : newline + 1;
        const bool inHead = m_stage == Stage::Status || m_stage == Stage::Headers;
        if (inHead) {
            m_headBytes += end - at;
            if (m_headBytes > kMaxHeadBytes) {
                fail(m_status == 0 ? Failure::NoAnswer : Failure::BodyTooLarge);
                return;
            }
        } else if (m_line.size() + (end - at) > kMaxLineBytes) {
            fail(Failure::NetworkError);
            return;
        }
        m_line.append(piece.constData() + at, end - at);
        at = end;
        if (newline < 0)
            break;
        m_line.chop(1);
        if (m_line.endsWith('\r'))
            m_line.chop(1);
        const QByteArray line = std::exchange(m_line, {});
        if (!parseHeadLine(line))
            return;
    }
    // Bytes beyond the answer: the connection's framing is no longer ours to trust.
    if (at < size && m_active)
        m_keepAlive = false;
    if (m_active && m_stage == Stage::Done)
        finishExchange();
}

// One line of the head, of a chunk's frame or of the trailer; false when the exchange failed.
bool Link::parseHeadLine(const QByteArray &line)
{
    switch (m_stage) {
    case Stage::Status: {
        if (line.isEmpty() && m_status == 0)
            return true;  // stray empty lines before the status are tolerated
        if (!line.startsWith("HTTP/1.") || line.size() < 12 || line.at(8) != ' ') {
            fail(Failure::NoAnswer);
            return false;
        }
        bool ok = false;
        const int status = line.mid(9, 3).toInt(&ok);
        if (!ok || status < 100 || status > 999 || (line.size() > 12 && line.at(12) != ' ')) {
            fail(Failure::NoAnswer);
            return false;
        }
        m_status = status;
        m_http10 = line.at(7) == '0';
        m_keepAlive = !m_http10;
        m_chunked = false;
        m_length = -1;
        m_challenges.clear();
        m_stage = Stage::Headers;
        return true;
    }
    case Stage::Headers: {
        if (!line.isEmpty())
            break;
        if (m_status < 200 && m_status != 101) {
            m_stage = Stage::Status;  // an interim answer; the final one follows
            return true;
        }
        return beginBody();
    }
    case Stage::ChunkSize: {
        const qsizetype semicolon = line.indexOf(';');
        bool ok = false;
        const qint64 size = (semicolon < 0 ? line : line.left(semicolon)).trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            fail(Failure::NetworkError);
            return false;
        }
        if (size == 0) {
            m_stage = Stage::Trailer;
        } else {
            m_left = size;
            m_stage = Stage::ChunkData;
        }
        return true;
    }
    case Stage::ChunkEnd:
        if (!line.isEmpty()) {
            fail(Failure::NetworkError);
            return false;
        }
        m_stage = Stage::ChunkSize;
        return true;
    case Stage::Trailer:
        if (line.isEmpty())
            m_stage = Stage::Done;
        return true;
    default: return true;
    }

    // A header field of the answer.
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return true;  // an obsolete folded line or noise: ignored, as browsers do
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
        bool ok = false;
        const qint64 length = value.toLongLong(&ok);
        if (!ok || length < 0 || (m_length >= 0 && m_length != length)) {
            fail(Failure::NetworkError);
            return false;
        }
        m_length = length;
    } else if (name == "transfer-encoding") {
        m_chunked = m_chunked || containsToken(value, "chunked");
    } else if (name == "connection") {
        if (containsToken(value, "close"))
            m_keepAlive = false;
        else if (m_http10 && containsToken(value, "keep-alive"))
            m_keepAlive = true;
    } else if (name == "www-authenticate") {
        m_challenges.append(value);
    }
    return true;
}

bool Link::beginBody()
{
    if (m_expectsNoBody || m_status == 204 || m_status == 304 || m_status == 101) {
        m_stage = Stage::Done;
        if (m_status == 101)
            m_keepAlive = false;
        return true;
    }
    if (m_chunked) {
        m_stage = Stage::ChunkSize;
        return true;
    }
    if (m_length >= 0) {
        // A body announced larger than we would take fails before any of it is read.
        if (m_length > capacity()) {
            fail(Failure::BodyTooLarge);
            return false;
        }
        m_left = m_length;
        m_stage = m_length == 0 ? Stage::Done : Stage::Body;
        return true;
    }
    m_stage = Stage::UntilClose;
    m_keepAlive = false;
    return true;
}

qint64 Link::capacity() const
{
    return m_status == 200 && m_sink && *m_sink ? Connection::kMaxDocumentBytes : Connection::kMaxBodyBytes;
}

void Link::takeBody(const QByteArray &piece)
{
    m_received += piece.size();
    if (m_received > capacity())
        fail(Failure::BodyTooLarge);
    else if (!(m_status == 200 && m_sink && *m_sink))
        m_kept += piece;
    else if (!(*m_sink)(piece))
        fail(Failure::LocalWriteFailed);
}

void Link::fail(Failure why)
{
    if (!m_active || m_failure != Failure::None)
        return;
    m_failure = why;
    m_keepAlive = false;
    finishExchange();
}

// Ends the exchange: keeps the socket for the next one when the answer was whole and the
// server keeps the connection, and resumes the caller from the event loop, so never inside
// a socket's handler.
void Link::finishExchange()
{
    if (!m_active)
        return;
    m_active = false;
    m_timer.stop();
    const bool keep = m_failure == Failure::None && m_stage == Stage::Done && m_keepAlive && sendingDone();
    if (keep)
        m_reusable = true;
    else
        dropSocket();
    m_head.clear();
    m_body.clear();
    QMetaObject::invokeMethod(&m_context, [done = std::exchange(m_done, {})] { done(); }, Qt::QueuedConnection);
}

void Link::dropSocket()
{
    m_reusable = false;
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket.release();
    QObject::disconnect(socket, nullptr, &m_context, nullptr);
    socket->abort();
    // Possibly inside one of its own signals.
    socket->deleteLater();
}

Failure Link::timeoutOf(Phase phase)
{
    switch (phase) {
    case Phase::Connect: return Failure::ConnectTimeout;
    case Phase::Send: return Failure::SendTimeout;
    case Phase::Receive: break;
    }
    return Failure::ReceiveTimeout;
}

Failure Link::transportFailure() const
{
    switch (m_socketError) {
    case QAbstractSocket::ConnectionRefusedError: return Failure::ConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError: return Failure::ConnectionClosed;
    case QAbstractSocket::HostNotFoundError: return Failure::HostNotFound;
    case QAbstractSocket::SslHandshakeFailedError:
        return m_certificateRejected ? Failure::TlsUntrusted : Failure::TlsFailed;
    case -1: return Failure::ConnectionClosed;  // closed without saying why
    default: break;
    }
    return m_certificateRejected ? Failure::TlsUntrusted : Failure::NetworkError;
}

Link::Outcome Link::take()
{
    Outcome out;
    Response &r = out.response;
    r.status = m_status;
    r.body = std::move(m_kept);
    Failure failure = m_failure;
    if (failure == Failure::None && m_status == 0)
        failure = Failure::NoAnswer;
    r.failure = failure;
    if (failure == Failure::NetworkError && m_socketError >= 0)
        r.error = QStringLiteral("network error %1").arg(m_socketError);
    else
        r.error = failureText(failure);
    out.challenges = std::move(m_challenges);
    return out;
}

} // namespace webdav
