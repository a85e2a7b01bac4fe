/*
 * Turns WWW-Authenticate values into challenges and builds the Authorization values that answer
 * them. parseChallenges runs a small lexer over each value, digestChallenge accepts a Digest
 * challenge only if it can be answered here, and digestAuthorization hashes the credentials, nonce
 * and request into the response. Nothing is kept between calls, so the caller holds the chosen
 * challenge and supplies the cnonce.
 */
#include "webdav/auth.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QString>

namespace webdav {

namespace {

bool isTokenChar(char c)
{
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// A cursor over text that it only refers to, so the text must outlive it. next() may step past the
// end; atEnd() still holds then, and peek() gives '\0' instead of reading outside.
class Lexer
{
public:
    explicit Lexer(const QByteArray &text) : m_text(text) {}

    void skipSpace()
    {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t'))
            ++m_pos;
    }
    bool atEnd() const { return m_pos >= m_text.size(); }
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }
    void next() { ++m_pos; }

    QByteArray token()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && isTokenChar(peek()))
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }
    // Call it with the cursor on the opening quote. A backslash is dropped and the character after
    // it taken literally, so "a\"b" yields a"b; an unclosed string yields whatever is left.
    QByteArray quoted()
    {
        QByteArray value;
        next(); // opening quote
        while (!atEnd() && peek() != '"') {
            if (peek() == '\\')
                next();
            if (!atEnd())
                value += peek();
            next();
        }
        next(); // closing quote
        return value;
    }

private:
    const QByteArray &m_text;
    qsizetype m_pos = 0;
};

// A word followed by "=" is a parameter of the latest challenge and another word opens a new one:
// Digest realm="a", Basic realm="b" gives two challenges with one realm each.
void parseOne(const QByteArray &value, QList<Challenge> &out)
{
    Lexer lex(value);
    while (true) {
        lex.skipSpace();
        while (lex.peek() == ',') {
            lex.next();
            lex.skipSpace();
        }
        if (lex.atEnd())
            return;
        const QByteArray word = lex.token();
        if (word.isEmpty()) { // not a token: skip one character and go on
            lex.next();
            continue;
        }
        lex.skipSpace();
        if (lex.peek() == '=' && !out.isEmpty()) {
            // A parameter of the current challenge.
            lex.next();
            lex.skipSpace();
            const QByteArray v = lex.peek() == '"' ? lex.quoted() : lex.token();
            out.last().params.insert(word.toLower(), v);
            continue;
        }
        out.append(Challenge{word.toLower(), {}});
    }
}

QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// Escapes quotes and backslashes, so that one inside a user name or realm cannot end the quoted
// string early.
QByteArray quote(const QByteArray &value)
{
    QByteArray out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace

QList<Challenge> parseChallenges(const QList<QByteArray> &headerValues)
{
    QList<Challenge> out;
    for (const QByteArray &value : headerValues)
        parseOne(value, out);
    return out;
}

std::optional<DigestChallenge> digestChallenge(const Challenge &challenge)
{
    // parseOne has already lowered the scheme and parameter names, so exact comparison is enough
    // here.
    if (challenge.scheme != "digest" || !challenge.params.contains("nonce"))
        return std::nullopt;
    DigestChallenge d;
    d.realm = challenge.params.value("realm");
    d.nonce = challenge.params.value("nonce");
    d.opaque = challenge.params.value("opaque");
    // An absent algorithm counts as MD5; one that is neither MD5 nor MD5-sess cannot be answered.
    const QByteArray algorithm = challenge.params.value("algorithm", "MD5").toLower();
    if (algorithm == "md5-sess")
        d.sess = true;
    else if (algorithm != "md5")
        return std::nullopt;
    // Without qop, qopAuth stays false and the response is computed without nc and cnonce. An
    // offer of "auth-int, auth" sets it, as each option is trimmed before comparing.
    if (challenge.params.contains("qop")) {
        const QList<QByteArray> options = challenge.params.value("qop").split(',');
        for (const QByteArray &option : options)
            if (option.trimmed().toLower() == "auth")
                d.qopAuth = true;
        if (!d.qopAuth) // only auth-int or unknown kinds on offer
            return std::nullopt;
    }
    d.stale = challenge.params.value("stale").toLower() == "true";
    return d;
}

QByteArray basicAuthorization(const QString &user, const QString &password)
{
    const QByteArray pair = user.toUtf8() + ':' + password.toUtf8();
    return "Basic " + pair.toBase64();
}

QByteArray digestAuthorization(const DigestChallenge &c, const QString &user, const QString &password,
                               const QByteArray &method, const QByteArray &uri, const QByteArray &cnonce)
{
    const QByteArray nc = "00000001";
    const QByteArray userBytes = user.toUtf8();
    QByteArray ha1 = md5Hex(userBytes + ':' + c.realm + ':' + password.toUtf8());
    if (c.sess)
        ha1 = md5Hex(ha1 + ':' + c.nonce + ':' + cnonce);
    const QByteArray ha2 = md5Hex(method + ':' + uri);
    // The server repeats this hash to check it, so nc, cnonce and uri must be the same bytes as
    // those written into the header below.
    const QByteArray response = c.qopAuth
        ? md5Hex(ha1 + ':' + c.nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2)
        : md5Hex(ha1 + ':' + c.nonce + ':' + ha2);

    QByteArray header = "Digest username=" + quote(userBytes) + ", realm=" + quote(c.realm)
        + ", nonce=" + quote(c.nonce) + ", uri=" + quote(uri)
        + ", algorithm=" + (c.sess ? "MD5-sess" : "MD5") + ", response=" + quote(response);
    if (!c.opaque.isNull())
        header += ", opaque=" + quote(c.opaque);
    if (c.qopAuth)
        header += ", qop=auth, nc=" + nc + ", cnonce=" + quote(cnonce);
    return header;
}

QByteArray makeCnonce()
{
    // Four 32-bit words are 16 random bytes, giving 32 hex digits.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

} // namespace webdav
