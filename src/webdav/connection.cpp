#include "webdav/connection.h"

#include "webdav/link.h"

#include <QLoggingCategory>

#include <coroutine>

namespace webdav {

namespace {

// Each request and its answer, by method, path and status; off unless turned on
// (QT_LOGGING_RULES="quilvar.webdav.info=true"). Never a header's value: they carry the
// credentials.
Q_LOGGING_CATEGORY(lcWebdav, "quilvar.webdav", QtWarningMsg)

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
    Link::Request request;
    const BodySink *sink;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        link.start(std::move(request), sink, [awaiting] { awaiting.resume(); });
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
    m_origin = (tls ? "https://" : "http://")
        + (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host).toLatin1();
    if (port != (tls ? 443 : 80))
        m_origin += ':' + QByteArray::number(port);
    m_link = std::make_unique<Link>();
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

QList<QByteArray> Connection::headerLines(const QByteArray &method, const QByteArray &target,
                                          const Headers &headers)
{
    QList<QByteArray> lines;
    lines.reserve(headers.size() + 2);
    lines.append(QByteArrayLiteral("accept-charset: utf-8"));
    for (const auto &[name, value] : headers)
        lines.append(name + ": " + value);
    if (m_scheme != Scheme::None) {
        // A user name or a server's realm or nonce holding a line break must not end the
        // line and start a header of its own.
        QByteArray value = authorization(method, target);
        value.removeIf([](char c) { return c == '\r' || c == '\n' || c == '\0'; });
        lines.append("authorization: " + value);
    }
    return lines;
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
    const BodySink *bodySink = sink ? &sink : nullptr;

    int staleLeft = kStaleRetries;
    while (true) {
        const Scheme sentWith = m_scheme;
        ++m_requestsSent;
        Link::Request exchange{method, m_origin + target, headerLines(method, target, headers), body, sendsBody,
                               method == "HEAD", method == "OPTIONS"};
        Exchanging exchanging{*m_link, std::move(exchange), bodySink};
        Link::Outcome ex = co_await exchanging;
        if (ex.response.answered())
            qCInfo(lcWebdav, "%s %s: %d", method.constData(), target.constData(), ex.response.status);
        else
            qCInfo(lcWebdav, "%s %s: %s", method.constData(), target.constData(), qUtf8Printable(ex.response.error));
        if (!ex.response.answered() || ex.response.status != 401
            || !answerChallenge(ex.challenges, sentWith, staleLeft))
            co_return ex.response;
        qCInfo(lcWebdav, "%s %s: again with credentials", method.constData(), target.constData());
    }
}

} // namespace webdav
