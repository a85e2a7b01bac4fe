#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <optional>

namespace webdav {

// One challenge of a WWW-Authenticate header (RFC 7235).
struct Challenge
{
    QByteArray scheme;                      // lower case
    QMap<QByteArray, QByteArray> params;    // names lower case, values unquoted
};

// Reads every challenge of the given header values; each value may hold several.
[[nodiscard]] QList<Challenge> parseChallenges(const QList<QByteArray> &headerValues);

// The parts of a Digest challenge we can answer (MD5 or MD5-sess, qop "auth" or none).
struct DigestChallenge
{
    QByteArray realm;
    QByteArray nonce;
    QByteArray opaque;
    bool sess = false;
    bool qopAuth = false;
    bool stale = false;
};

[[nodiscard]] std::optional<DigestChallenge> digestChallenge(const Challenge &challenge);

// "Basic ..." with the credentials as UTF-8 (RFC 7617).
[[nodiscard]] QByteArray basicAuthorization(const QString &user, const QString &password);

// "Digest ..." for one request; uri is the request target exactly as sent.
[[nodiscard]] QByteArray digestAuthorization(const DigestChallenge &challenge, const QString &user,
                                             const QString &password, const QByteArray &method,
                                             const QByteArray &uri, const QByteArray &cnonce);

// A fresh client nonce.
[[nodiscard]] QByteArray makeCnonce();

} // namespace webdav
