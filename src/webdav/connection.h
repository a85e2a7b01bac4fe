#pragma once

#include "webdav/account.h"
#include "webdav/auth.h"
#include "webdav/failure.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace webdav {

class Link;

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// Receives the body of a 200 answer as it arrives; returning false aborts the request.
using BodySink = std::function<bool(const QByteArray &chunk)>;

// What one request ended with. A status arrived when failure is None and status is not 0.
struct [[nodiscard]] Response
{
    int status = 0;
    QByteArray body;  // not filled for a 200 answer that went to a sink
    QString error;    // failureText of failure, in English
    Failure failure = Failure::None;  // time-out, network or TLS failure, local write failure, too large

    bool answered() const { return failure == Failure::None && status != 0; }
};

// One WebDAV server session: a base URL, the account's credentials, one kept-alive
// connection that sequential requests share, and the authentication scheme the server
// asked for.
class Connection
{
public:
    // Bounds for reaching the server, sending a body in full and receiving an answer in full.
    static constexpr std::chrono::milliseconds kConnectBound{2500};
    static constexpr std::chrono::milliseconds kSendBound{2500};
    static constexpr std::chrono::milliseconds kReceiveBound{2500};
    // Largest answer body kept in memory (a listing, an error page; Apache lists 100,000
    // documents in about 20 MB), and largest document downloaded to disk or read for an upload.
    static constexpr qsizetype kMaxBodyBytes = 32 * 1024 * 1024;
    static constexpr qint64 kMaxDocumentBytes = 64 * 1024 * 1024;

    explicit Connection(const Account &account);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Base URL + remote path, every byte outside RFC 3986's unreserved set and "/" escaped.
    [[nodiscard]] QUrl requestUrl(const QString &remotePath) const;

    // Sends one request, answering authentication challenges, within the time bounds.
    [[nodiscard]] QCoro::Task<Response> request(QByteArray method, QString remotePath,
                                                QByteArray body = {}, Headers headers = {},
                                                BodySink sink = {});

    // Requests put on the wire so far, authentication retries included.
    int requestsSent() const { return m_requestsSent; }

private:
    enum class Scheme { None, Basic, Digest };

    QList<QByteArray> headerLines(const QByteArray &method, const QByteArray &target, const Headers &headers);
    bool answerChallenge(const QList<QByteArray> &challenges, Scheme sentWith, int &staleLeft);
    QByteArray authorization(const QByteArray &method, const QByteArray &target);

    QUrl m_base;
    QString m_user;
    QString m_password;
    QByteArray m_origin;     // scheme and authority, as every request URL begins
    QByteArray m_basic;      // the Basic credentials, once that scheme was asked for
    Scheme m_scheme = Scheme::None;
    DigestChallenge m_digest;
    int m_requestsSent = 0;
    std::unique_ptr<Link> m_link;
};

} // namespace webdav
