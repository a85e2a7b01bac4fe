#include "webdav/connection.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QCoro/QCoroNetworkReply>

namespace webdav {

namespace {

// How many stale-nonce challenges in a row one request answers.
constexpr int kStaleRetries = 2;

QUrl parseBase(const QString &text)
{
    QString s = text;
    if (!s.endsWith(QLatin1Char('/')))
        s += QLatin1Char('/');
    QUrl url(s, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return {};
    // Credentials come from the account fields alone, never from the URL.
    url.setUserInfo({});
    url.setFragment({});
    return url;
}

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const
    {
        reply->disconnect();
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Errors that come with an HTTP status are the operation's business, not failures here.
bool isTransportError(QNetworkReply::NetworkError error)
{
    const int code = error;
    if (error == QNetworkReply::NoError)
        return false;
    return !((code >= 201 && code <= 299) || (code >= 401 && code <= 499));
}

QString transportErrorText(const QNetworkReply &reply)
{
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("connection closed by the server");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("host not found");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("TLS handshake failed");
    default: return QStringLiteral("network error %1").arg(int(reply.error()));
    }
}

} // namespace

struct Connection::Exchange
{
    Response response;
    QList<QByteArray> challenges;
};

Connection::Connection(const Account &account)
    : m_base(parseBase(account.url))
    , m_user(account.user)
    , m_password(account.password)
    , m_nam(std::make_unique<QNetworkAccessManager>())
{
    m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_nam->setAutoDeleteReplies(false);
}

Connection::~Connection() = default;

QUrl Connection::requestUrl(const QString &remotePath) const
{
    if (!m_base.isValid())
        return {};
    QString basePath = m_base.path(QUrl::FullyEncoded);
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    QString path = remotePath;
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    QUrl url = m_base;
    url.setPath(basePath + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(path, "/")),
                QUrl::TolerantMode);
    return url;
}

QByteArray Connection::authorization(const QByteArray &method, const QByteArray &target) const
{
    switch (m_scheme) {
    case Scheme::Basic: return basicAuthorization(m_user, m_password);
    case Scheme::Digest: return digestAuthorization(m_digest, m_user, m_password, method, target, makeCnonce());
    case Scheme::None: break;
    }
    return {};
}

QCoro::Task<Response> Connection::request(QByteArray method, QString remotePath, QByteArray body,
                                          Headers headers, BodySink sink)
{
    const QUrl url = requestUrl(remotePath);
    if (!url.isValid())
        co_return Response{0, {}, QStringLiteral("malformed server URL")};
    // The request target as Qt puts it on the wire; Digest signs exactly this.
    const QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment
                                            | QUrl::NormalizePathSegments);

    int staleLeft = kStaleRetries;
    while (true) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // Keep Qt's own authentication (Latin-1 credentials) out of the way.
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        request.setRawHeader("accept-charset", "utf-8");
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        if (m_scheme != Scheme::None)
            request.setRawHeader("authorization", authorization(method, target));

        const Scheme sentWith = m_scheme;
        Exchange ex = co_await exchange(request, method, body, sink);
        if (!ex.response.error.isEmpty() || ex.response.status != 401)
            co_return ex.response;

        const QList<Challenge> challenges = parseChallenges(ex.challenges);
        std::optional<DigestChallenge> digest;
        bool basic = false;
        for (const Challenge &c : challenges) {
            if (!digest)
                digest = digestChallenge(c);
            basic = basic || c.scheme == "basic";
        }

        if (sentWith == Scheme::None) {
            if (digest) {
                m_scheme = Scheme::Digest;
                m_digest = *digest;
            } else if (basic) {
                m_scheme = Scheme::Basic;
            } else {
                co_return ex.response;
            }
            continue;
        }
        if (sentWith == Scheme::Digest && digest && digest->stale && staleLeft-- > 0) {
            m_digest = *digest;
            continue;
        }
        co_return ex.response;
    }
}

QCoro::Task<Connection::Exchange> Connection::exchange(const QNetworkRequest &request, const QByteArray &method,
                                                       const QByteArray &body, const BodySink &sink)
{
    ++m_requestsSent;
    const bool hasBody = !body.isEmpty() || method == "PUT";
    ReplyPtr reply(hasBody ? m_nam->sendCustomRequest(request, method, body)
                           : m_nam->sendCustomRequest(request, method));

    enum class Phase { Connect, Send, Receive };
    Phase phase = Phase::Connect;
    std::optional<Phase> timedOut;
    bool sinkFailed = false;
    int status = 0;
    Exchange ex;

    // Aborting finishes the reply, which resumes this coroutine; do it from the event
    // loop so that never happens inside one of the handlers below, whose objects it frees.
    const auto abortSoon = [&] {
        QMetaObject::invokeMethod(reply.get(), &QNetworkReply::abort, Qt::QueuedConnection);
    };

    // One timer re-armed at each phase change: connecting, sending the body, receiving the answer.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        timedOut = phase;
        abortSoon();
    });
    const auto enter = [&](Phase next, std::chrono::milliseconds bound) {
        if (phase < next) {
            phase = next;
            timer.start(bound);
        }
    };
    // Qt reports a request as sent once its head is written, so a body's end is
    // its last upload progress.
    const bool sendsBody = !body.isEmpty();
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &timer, [&](qint64 sent, qint64 total) {
        if (sent > 0)
            enter(Phase::Send, kSendBound);
        if (sent > 0 && sent == total)
            enter(Phase::Receive, kReceiveBound);
    });
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &timer, [&] {
        enter(sendsBody ? Phase::Send : Phase::Receive, sendsBody ? kSendBound : kReceiveBound);
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &timer, [&] {
        enter(Phase::Receive, kReceiveBound);
        status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &timer, [&] {
        const QByteArray chunk = reply->readAll();
        if (sinkFailed || timedOut)
            return;
        if (status == 200 && sink) {
            if (!sink(chunk)) {
                sinkFailed = true;
                abortSoon();
            }
        } else {
            ex.response.body += chunk;
        }
    });
    timer.start(kConnectBound);

    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    timer.stop();

    if (reply->bytesAvailable() > 0 && !sinkFailed && !timedOut) {
        const QByteArray chunk = reply->readAll();
        if (status == 200 && sink)
            sinkFailed = !sink(chunk);
        else
            ex.response.body += chunk;
    }

    ex.response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (timedOut) {
        static const char *const names[] = {"connect", "send", "receive"};
        ex.response.error = QStringLiteral("%1 timed out").arg(QLatin1String(names[int(*timedOut)]));
    } else if (sinkFailed) {
        ex.response.error = QStringLiteral("could not write the local file");
    } else if (isTransportError(reply->error())) {
        ex.response.error = transportErrorText(*reply);
    } else if (ex.response.status == 0) {
        ex.response.error = QStringLiteral("no HTTP answer");
    }
    for (const auto &[name, value] : reply->rawHeaderPairs())
        if (name.compare("www-authenticate", Qt::CaseInsensitive) == 0)
            ex.challenges.append(value);
    co_return ex;
}

} // namespace webdav
