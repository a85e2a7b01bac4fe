#include "webdav/connection.h"

#include "webdav/transfer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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
    // Tolerant: a typed space or non-ASCII letter in the path travels percent-encoded.
    QUrl url(s, QUrl::TolerantMode);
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

QList<QByteArray> challengesOf(const QNetworkReply &reply)
{
    QList<QByteArray> challenges;
    for (const auto &[name, value] : reply.rawHeaderPairs())
        if (name.compare("www-authenticate", Qt::CaseInsensitive) == 0)
            challenges.append(value);
    return challenges;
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

QNetworkRequest Connection::prepare(const QUrl &url, const QByteArray &method, const QByteArray &target,
                                    const Headers &headers) const
{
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
    return request;
}

// After a 401: whether to send the request again, having learnt the scheme or a fresh nonce.
bool Connection::answerChallenge(const QList<QByteArray> &headerValues, Scheme sentWith, int &staleLeft)
{
    std::optional<DigestChallenge> digest;
    bool basic = false;
    for (const Challenge &c : parseChallenges(headerValues)) {
        if (!digest)
            digest = digestChallenge(c);
        basic = basic || c.scheme == "basic";
    }
    if (sentWith == Scheme::None) {
        if (digest) {
            m_scheme = Scheme::Digest;
            m_digest = *digest;
            return true;
        }
        if (basic) {
            m_scheme = Scheme::Basic;
            return true;
        }
        return false;
    }
    if (sentWith == Scheme::Digest && digest && digest->stale && staleLeft-- > 0) {
        m_digest = *digest;
        return true;
    }
    return false;
}

QCoro::Task<Response> Connection::request(QByteArray method, QString remotePath, QByteArray body,
                                          Headers headers, BodySink sink)
{
    const QUrl url = requestUrl(remotePath);
    if (!url.isValid())
        co_return Response{0, {}, failureText(Failure::MalformedUrl), Failure::MalformedUrl};
    // The request target as Qt puts it on the wire; Digest signs exactly this.
    const QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment
                                            | QUrl::NormalizePathSegments);

    int staleLeft = kStaleRetries;
    while (true) {
        const Scheme sentWith = m_scheme;
        auto exchanging = exchange(prepare(url, method, target, headers), method, body, sink);
        Exchange ex = co_await exchanging;
        if (!ex.response.answered() || ex.response.status != 401
            || !answerChallenge(ex.challenges, sentWith, staleLeft))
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
    // Documents and listings come back long; the other answers are a head and little more.
    const bool expectsLongBody = method == "GET" || method == "PROPFIND";
    Transfer transfer(*reply, !body.isEmpty(), expectsLongBody, sink);
    if (!reply->isFinished()) {
        auto watched = qCoro(reply.get());
        auto finishing = watched.waitForFinished();
        co_await finishing;
    }
    co_return Exchange{transfer.finish(), challengesOf(*reply)};
}

} // namespace webdav
