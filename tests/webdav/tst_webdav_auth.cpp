// Reading WWW-Authenticate challenges and building Basic and Digest credentials.
#include "webdav/auth.h"

#include <QTest>

using namespace webdav;

// "scheme{k=v;k=v}" per challenge, to compare parse results in one string.
static QString render(const QList<Challenge> &challenges)
{
    // Parameters come out in the order the container iterates, which the expected strings show to
    // be key order: realm sent before nonce still renders as nonce first. The rows must be written
    // that way.
    QStringList out;
    for (const Challenge &c : challenges) {
        QStringList params;
        for (auto it = c.params.cbegin(); it != c.params.cend(); ++it)
            params.append(QString::fromUtf8(it.key() + '=' + it.value()));
        out.append(QString::fromUtf8(c.scheme) + QLatin1Char('{') + params.join(QLatin1Char(';')) + QLatin1Char('}'));
    }
    return out.join(QLatin1Char(' '));
}

// Checks the credential code from both ends: challenges are parsed, narrowed to a usable Digest
// challenge and answered, and the answer is then read with the same parser. No network is
// involved, as the nonces and cnonces are fixed in the rows.
class TestWebdavAuth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesChallenges_data()
    {
        QTest::addColumn<QList<QByteArray>>("headers");
        QTest::addColumn<QString>("expected");
        QTest::newRow("basic") << QList<QByteArray>{"Basic realm=\"x\""} << "basic{realm=x}";
        // A comma separates parameters, challenges and quoted list items alike. The ones in "a, b"
        // and "auth,auth-int" must stay in their values, while the one before Basic starts a
        // second challenge.
        QTest::newRow("two in one header, comma inside quotes")
            << QList<QByteArray>{"Digest realm=\"a, b\", nonce=\"n\", qop=\"auth,auth-int\", Basic realm=\"c\""}
            << "digest{nonce=n;qop=auth,auth-int;realm=a, b} basic{realm=c}";
        QTest::newRow("two headers") << QList<QByteArray>{"Basic realm=\"c\"", "Digest nonce=abc"}
                                     << "basic{realm=c} digest{nonce=abc}";
        // Scheme and parameter names are lowered, but values keep their case: MD5-sess and TRUE
        // come through as sent.
        QTest::newRow("case and tokens")
            << QList<QByteArray>{"DIGEST Realm=\"r\", NONCE=\"n\", algorithm=MD5-sess, stale=TRUE"}
            << "digest{algorithm=MD5-sess;nonce=n;realm=r;stale=TRUE}";
        QTest::newRow("escaped quote") << QList<QByteArray>{"Digest realm=\"say \\\"hi\\\"\", nonce=abc"}
                                       << "digest{nonce=abc;realm=say \"hi\"}";
        // Here "realm =" must not be taken for a new scheme, although a word followed by a space
        // is also how "Digest nonce" begins one.
        QTest::newRow("spaces around =") << QList<QByteArray>{"Basic realm = \"x\" ,  Digest nonce =\"n\""}
                                         << "basic{realm=x} digest{nonce=n}";
        // An empty header yields no challenge at all, rather than one with an empty scheme.
        QTest::newRow("empty") << QList<QByteArray>{""} << "";
    }
    void parsesChallenges()
    {
        QFETCH(QList<QByteArray>, headers);
        QFETCH(QString, expected);
        QCOMPARE(render(parseChallenges(headers)), expected);
    }

    // The columns after the header are usable, sess, qopAuth and stale. Where usable is false the
    // other three are placeholders, because the test stops before it reads them.
    void readsDigestChallenges_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<bool>("sess");
        QTest::addColumn<bool>("qopAuth");
        QTest::addColumn<bool>("stale");
        QTest::newRow("md5, no qop") << QByteArray("Digest realm=\"r\", nonce=\"n\"") << true << false << false << false;
        QTest::newRow("md5 auth") << QByteArray("Digest realm=\"r\", nonce=\"n\", qop=\"auth\"") << true << false << true << false;
        // The qop value is a list, so auth has to be found as an item of its own, after a comma
        // and a space, and not as the prefix of auth-int.
        QTest::newRow("auth among others") << QByteArray("Digest nonce=\"n\", qop=\"auth-int, auth\"") << true << false << true << false;
        // Quotes are optional on either side: the algorithm is quoted here and qop is not, the
        // reverse of what other rows send.
        QTest::newRow("md5-sess") << QByteArray("Digest nonce=\"n\", algorithm=\"MD5-sess\", qop=auth") << true << true << true << false;
        QTest::newRow("stale") << QByteArray("Digest nonce=\"n\", stale=TRUE") << true << false << false << true;
        // A missing qop is usable, as the first row shows, but a qop that offers only auth-int is
        // not. The two cases must not be merged into "no auth offered".
        QTest::newRow("auth-int only") << QByteArray("Digest nonce=\"n\", qop=\"auth-int\"") << false << false << false << false;
        QTest::newRow("sha-256") << QByteArray("Digest nonce=\"n\", algorithm=SHA-256") << false << false << false << false;
        QTest::newRow("no nonce") << QByteArray("Digest realm=\"r\"") << false << false << false << false;
        QTest::newRow("basic") << QByteArray("Basic realm=\"r\"") << false << false << false << false;
    }
    void readsDigestChallenges()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, usable);
        const QList<Challenge> challenges = parseChallenges({header});
        QCOMPARE(challenges.size(), 1);
        // An unsupported or incomplete challenge gives an empty optional, not an error, so the
        // parse before it must still succeed with one challenge.
        const std::optional<DigestChallenge> d = digestChallenge(challenges.first());
        QCOMPARE(d.has_value(), usable);
        if (!d)
            return;
        QTEST(d->sess, "sess");
        QTEST(d->qopAuth, "qopAuth");
        QTEST(d->stale, "stale");
    }

    // User, colon and password are joined as UTF-8 before base64. The password's ä takes two bytes
    // and its two Chinese characters three each, so the input is 17 bytes and the result 24
    // characters with one padding sign. Latin-1 would lose the Chinese characters.
    void basicIsUtf8()
    {
        QCOMPARE(basicAuthorization(QStringLiteral("quilvar"), QStringLiteral("pä密码")),
                 QByteArray("Basic cXVpbHZhcjpww6Tlr4bnoIE="));
    }

    // Published examples (RFC 2617, RFC 7616, RFC 2069 as corrected) and one MD5-sess case
    // with a UTF-8 password worked out independently.
    void digestResponses_data()
    {
        QTest::addColumn<QByteArray>("challenge");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("uri");
        QTest::addColumn<QByteArray>("cnonce");
        QTest::addColumn<QByteArray>("response");
        QTest::newRow("rfc2617")
            << QByteArray("Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"")
            << "Mufasa" << "Circle Of Life" << QByteArray("GET") << QByteArray("/dir/index.html")
            << QByteArray("0a4f113b") << QByteArray("6629fae49393a05397450978507c4ef1");
        QTest::newRow("rfc7616 md5")
            << QByteArray("Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"")
            << "Mufasa" << "Circle of Life" << QByteArray("GET") << QByteArray("/dir/index.html")
            << QByteArray("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ") << QByteArray("8ca523f5e9506fed4657c9700eebdbec");
        // Without qop the response is hashed from the nonce alone, with no count or cnonce, so the
        // cnonce passed in must leave no trace in the result.
        QTest::newRow("no qop")
            << QByteArray("Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"")
            << "Mufasa" << "CircleOfLife" << QByteArray("GET") << QByteArray("/dir/index.html")
            << QByteArray("unused") << QByteArray("1949323746fe6a43ef61f9606e7febea");
        // With MD5-sess the nonce and cnonce also go into the first hash. The URI is hashed in its
        // percent-encoded form, exactly as given.
        QTest::newRow("md5-sess, utf-8 password")
            << QByteArray("Digest realm=\"Quilvar WebDAV\", nonce=\"abc123\", algorithm=MD5-sess, qop=auth")
            << "quilvar" << "pä密码" << QByteArray("PUT") << QByteArray("/dav/Quilvar/%E4%B8%AD.md")
            << QByteArray("cn0") << QByteArray("01de3317a92bbcf95b3d0537e168d1f8");
    }
    void digestResponses()
    {
        QFETCH(QByteArray, challenge);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, uri);
        QFETCH(QByteArray, cnonce);
        QFETCH(QByteArray, response);
        const auto d = digestChallenge(parseChallenges({challenge}).first());
        // Stops here on an empty optional, since the next step dereferences it.
        QVERIFY(d);
        const QByteArray header = digestAuthorization(*d, user, password, method, uri, cnonce);
        // The header must read back as a challenge-like parameter list with the same fields.
        const QList<Challenge> back = parseChallenges({header});
        QCOMPARE(back.size(), 1);
        const auto &p = back.first().params;
        QCOMPARE(p.value("response"), response);
        QCOMPARE(p.value("uri"), uri);
        QCOMPARE(p.value("username"), user.toUtf8());
        QCOMPARE(p.value("nonce"), d->nonce);
        // The server's opaque value has to be returned unchanged. Rows without one compare two
        // empty values.
        QCOMPARE(p.value("opaque"), d->opaque);
        // qop may appear only if the challenge offered auth, since its presence tells the server
        // which formula to use.
        QCOMPARE(p.contains("qop"), d->qopAuth);
        if (d->qopAuth) {
            // The count is eight hex digits and starts at 1, as each row uses its nonce for the
            // first time.
            QCOMPARE(p.value("nc"), QByteArray("00000001"));
            QCOMPARE(p.value("cnonce"), cnonce);
        }
    }

    // Two calls in a row must differ, and the length is fixed at 32 characters. A constant cnonce
    // would pass every other test here.
    void cnoncesAreFresh()
    {
        const QByteArray a = makeCnonce();
        QCOMPARE(a.size(), 32);
        QVERIFY(a != makeCnonce());
    }
};

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestWebdavAuth)
#include "tst_webdav_auth.moc"
