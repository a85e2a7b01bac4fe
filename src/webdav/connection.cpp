#include "webdav/connection.h"

#include "webdav/link.h"

#include <coroutine>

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

// Resumes the awaiting request once its exchange on the link has ended.
struct Exchanging
{
    Link &link;
    QByteArray head;
    QByteArray body;
    bool expectsNoBody;
    const BodySink *sink;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        link.start(std::move(head), std::move(body), expectsNoBody, sink, [awaiting] { awaiting.resume(); });
    }
    Link::Outcome await_resume() { return link.take(); }
};

} // namespace

Connection::Connection(const Account &account)
    : m_base(parseBase(account.url))
    , m_user(account.user)
    , m_password(account.password)
{
    if (!m_base.isValid())
        return;
    const bool tls = m_base.scheme().toLower() == u"https";
    const quint16 port = quint16(m_base.port(tls ? 443 : 80));
    const QString host = m_base.host(QUrl::FullyEncoded);
    m_hostField = (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host).toLatin1();
    if (port != (tls ? 443 : 80))
        m_hostField += ':' + QByteArray::number(port);
    m_link = std::make_unique<Link>(Link::Endpoint{host, port, tls});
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

QByteArray Connection::authorization(const QByteArray &method, const QByteArray &target)
{
    switch (m_scheme) {
    case Scheme::Basic:
        if (m_basic.isEmpty())
            m_basic = basicAuthorization(m_user, m_password);
        return m_basic;
    case Scheme::Digest: return digestAuthorization(m_digest, m_user, m_password, method, target, makeCnonce());
    case Scheme::None: break;
    }
    return {};
}

QByteArray Connection::head(const QByteArray &method, const QByteArray &target, const Headers &headers,
                            bool sendsBody, qsizetype bodySize)
{
    QByteArray out;
    out.reserve(512);
    out += method;
    out += ' ';
    out += target;
    out += " HTTP/1.1\r\nhost: ";
    out += m_hostField;
    out += "\r\naccept-charset: utf-8\r\n";
    bool hasLength = false;
    for (const auto &[name, value] : headers) {
        hasLength = hasLength || name.compare("content-length", Qt::CaseInsensitive) == 0;
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    if (sendsBody && !hasLength) {
        out += "content-length: ";
        out += QByteArray::number(bodySize);
        out += "\r\n";
    }
    if (m_scheme != Scheme::None) {
        // A user name or a server's realm or nonce holding a line break must not end the
        // line and start a header of its own.
        QByteArray value = authorization(method, target);
        value.removeIf([](char c) { return c == '\r' || c == '\n' || c == '\0'; });
        out += "authorization: ";
        out += value;
        out += "\r\n";
    }
    out += "\r\n";
    return out;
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
    if (!url.isValid() || !m_link)
        co_return Response{0, {}, failureText(Failure::MalformedUrl), Failure::MalformedUrl};
    // The request target as it goes on the wire; Digest signs exactly this.
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment
                                      | QUrl::NormalizePathSegments);
    if (target.isEmpty())
        target = "/";
    const bool sendsBody = !body.isEmpty() || method == "PUT";
    const bool expectsNoBody = method == "HEAD";
    const BodySink *bodySink = sink ? &sink : nullptr;

    int staleLeft = kStaleRetries;
    while (true) {
        const Scheme sentWith = m_scheme;
        ++m_requestsSent;
        Exchanging exchanging{*m_link, head(method, target, headers, sendsBody, body.size()), body, expectsNoBody,
                              bodySink};
        Link::Outcome ex = co_await exchanging;
        if (!ex.response.answered() || ex.response.status != 401
            || !answerChallenge(ex.challenges, sentWith, staleLeft))
            co_return ex.response;
    }
}

} // namespace webdav
