// Feeds arbitrary WWW-Authenticate values to the challenge reader, and every Digest
// challenge it accepts to the answer builder, whose answer must read back as it was meant.
#include "webdav/auth.h"

#include <QString>

#include <cstdlib>

namespace {

bool isLowerToken(const QByteArray &word)
{
    if (word.isEmpty())
        return false;
    for (char c : word)
        if (c >= 'A' && c <= 'Z')
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One header value per line; the first line's bytes also serve as the user name.
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<QByteArray> values = input.split('\n');
    const QList<webdav::Challenge> challenges = webdav::parseChallenges(values);
    for (const webdav::Challenge &challenge : challenges) {
        if (!isLowerToken(challenge.scheme))
            std::abort();
        for (auto it = challenge.params.cbegin(); it != challenge.params.cend(); ++it)
            if (!isLowerToken(it.key()))
                std::abort();
        const std::optional<webdav::DigestChallenge> digest = webdav::digestChallenge(challenge);
        if (!digest)
            continue;
        const QString user = QString::fromUtf8(values.first());
        const QByteArray answer = webdav::digestAuthorization(*digest, user, QStringLiteral("pä密码"), "PUT",
                                                              "/dav/a%20b.md", "0123abcd");
        // Quoting holds whatever bytes the server sent: the answer parses to what went in.
        const QList<webdav::Challenge> back = webdav::parseChallenges({answer});
        if (back.size() != 1 || back.first().scheme != "digest")
            std::abort();
        const auto &params = back.first().params;
        if (params.value("username") != user.toUtf8() || params.value("realm") != digest->realm
            || params.value("nonce") != digest->nonce || params.value("uri") != "/dav/a%20b.md"
            || params.value("response").size() != 32)
            std::abort();
        if (!digest->opaque.isNull() && params.value("opaque") != digest->opaque)
            std::abort();
        if (digest->qopAuth != (params.value("qop") == "auth"))
            std::abort();
    }
    return 0;
}
