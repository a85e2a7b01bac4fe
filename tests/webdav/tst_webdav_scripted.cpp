// The WebDAV client against a scripted loopback server, for what a real server
// will not do on demand: odd challenges, stale nonces, redirects, MKCOL conflicts,
// foreign listings, bodies cut short and servers that stall.
#include "endless_server.h"
#include "scripted_server.h"

#include "webdav/auth.h"
#include "webdav/connection.h"
#include "webdav/link.h"
#include "webdav/operations.h"
#include "webdav/sync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QCoro/QCoroTask>

#include <cerrno>
#include <stop_token>

#include <sys/stat.h>

using namespace webdav;
using Answer = ScriptedServer::Answer;
using Request = ScriptedServer::Request;

namespace {

const QString kUser = QStringLiteral("quilvar");
// Mixes one-, two- and three-byte characters, so the encoding shows: in UTF-8 these four
// characters take 1 + 2 + 3 + 3 = 9 bytes. The server side works on the UTF-8 bytes, so a client
// that hashed or encoded the password as Latin-1 would be refused.
const QString kPassword = QStringLiteral("pä密码");

// Returns the digest as 32 lower-case hex digits rather than 16 raw bytes. Digest authentication
// feeds the hex text of one hash into the next, so the results can be concatenated directly.
QByteArray md5(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// The server's side of authentication, worked out independently of the client.
bool credentialsValid(const Request &r, const QByteArray &nonce)
{
    // A request without the header gives an empty value here, which matches neither prefix and
    // counts as not valid. Handlers can therefore call this on the first, unauthenticated request
    // too.
    const QByteArray auth = r.header("authorization");
    if (auth.startsWith("Basic "))
        return QByteArray::fromBase64(auth.mid(6)) == (kUser + QLatin1Char(':') + kPassword).toUtf8();
    if (!auth.startsWith("Digest "))
        return false;
    // An Authorization line has the same scheme-and-parameters shape as a challenge, so the
    // client's own parser reads it. value(0) yields an empty entry when nothing was parsed, and
    // the nonce comparison below then fails instead of an index running out of range.
    const auto p = parseChallenges({auth}).value(0).params;
    // The uri parameter must equal the request target byte for byte, escapes included. A client
    // that digested the decoded path, say "a b.md" where it requested "a%20b.md", fails here.
    if (p.value("nonce") != nonce || p.value("uri") != r.target || p.value("username") != kUser.toUtf8())
        return false;
    QByteArray ha1 = md5(kUser.toUtf8() + ':' + p.value("realm") + ':' + kPassword.toUtf8());
    // The session variant hashes the first result once more with the nonce and cnonce. The name is
    // compared in lower case because it arrives spelled "MD5-sess".
    if (p.value("algorithm").toLower() == "md5-sess")
        ha1 = md5(ha1 + ':' + nonce + ':' + p.value("cnonce"));
    const QByteArray ha2 = md5(r.method + ':' + r.target);
    // With qop the count, cnonce and qop value enter the hash as the client sent them; without it
    // the shorter form joins only the two hashes and the nonce. The choice follows what the client
    // sent, so a test that cares which form was used must check for qop itself.
    const QByteArray expected = p.contains("qop")
        ? md5(ha1 + ':' + nonce + ':' + p.value("nc") + ':' + p.value("cnonce") + ':' + p.value("qop") + ':' + ha2)
        : md5(ha1 + ':' + nonce + ':' + ha2);
    return p.value("response") == expected;
}

// Joins the methods in the order the requests were recorded, for example "OPTIONS MKCOL PUT". One
// comparison against such a string checks the number, the kind and the order of requests together.
QByteArray methodsOf(const QList<Request> &requests)
{
    QByteArrayList methods;
    for (const Request &r : requests)
        methods.append(r.method);
    return methods.join(' ');
}

// Leaves the answer's mode at its default. Tests that need the connection closed, kept silent or
// trickled, or that need malformed bytes, build the Answer themselves.
Answer send(int status, const QByteArray &headers = {}, const QByteArray &body = {})
{
    return Answer{ScriptedServer::response(status, headers, body)};
}

// The marker text for a file that cannot be opened keeps "not there" apart from "there but empty",
// which would both read as an empty array otherwise.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// QVERIFY returns from this helper only: if the open fails the test is marked as failed, but the
// calling test function still runs on. The file is closed when f goes out of scope, so the bytes
// are on disk for whatever the caller does next.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Resident memory of this process, from /proc. AddressSanitizer keeps freed memory in
// quarantine, so there growth says nothing about what the code holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMeaningful = false;
#else
// Guards only the assertions on memory growth. The transfers in those tests run and are checked
// for their failure and leftovers either way.
constexpr bool kResidentMeaningful = true;
#endif

// Takes the number from the VmRSS line, which is in kB: "VmRSS:   12345 kB" becomes 12345 * 1024 =
// 12641280. Returns -1 when there is no such file or line; callers subtract two readings, so where
// both fail the growth comes out as 0 and the limit holds trivially.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

// Builds a Depth 1 multistatus body. The folder's own entry always comes first, as a server would
// send it, so one href gives two responses and the client has to leave the folder out of its
// result. The hrefs go in verbatim: callers percent-escape them and keep XML special characters
// out.
QByteArray listing(const QByteArrayList &hrefs)
{
    QByteArray body = "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\">"
                      "<a:response><a:href>/dav/Quilvar/</a:href><a:propstat><a:prop><a:resourcetype>"
                      "<a:collection/></a:resourcetype></a:prop><a:status>HTTP/1.1 200 OK</a:status>"
                      "</a:propstat></a:response>";
    for (const QByteArray &href : hrefs) {
        // A trailing slash is what marks an entry as a collection here, so "sub.md/" is listed as
        // a folder and "sub.md" as a document.
        const bool folder = href.endsWith('/');
        body += "<a:response><a:href>" + href + "</a:href><a:propstat><a:prop><a:resourcetype>"
            + (folder ? "<a:collection/>" : "") + "</a:resourcetype></a:prop>"
            + "<a:status>HTTP/1.1 200 OK</a:status></a:propstat></a:response>";
    }
    return body + "</a:multistatus>";
}

} // namespace

// Every message of the quilvar.* logging categories while it lives, turned on for it.
class LogCapture
{
public:
    // Installs itself for the whole process, and the collected lines are shared by all instances,
    // so only one may live at a time. It has to be created before the exchanges it is meant to
    // record.
    LogCapture()
    {
        s_lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("quilvar.*.info=true"));
        // The handler is a plain function pointer, so the lambda can capture nothing and has to
        // write to a static member. Messages of other categories are dropped while it is
        // installed, not handed on to the previous handler.
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &message) {
            if (QByteArray(context.category).startsWith("quilvar."))
                s_lines.append(message);
        });
    }
    // Puts the process-wide state back, so that later tests log through the earlier handler again.
    // A test that returns early from a failed check gets this as well, since it happens on leaving
    // the scope.
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    // Refers to the shared list: messages logged later show up in it, and the next LogCapture
    // empties it.
    const QStringList &lines() const { return s_lines; }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// Qt Test runs each private slot, once per row where a slot of the same name with "_data" supplies
// rows. QFETCH reads a column and QTEST compares a value with one. A typical test scripts a server
// with a lambda, points a Connection at it, runs the coroutine to its end with QCoro::waitFor,
// then checks the result and the recorded requests. The handlers capture locals by reference, so
// those are declared before the server, and the Connection after it, to be destroyed in the
// reverse order.
class TestWebdavScripted : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // In both mixed rows Basic stands first, so a client that took the first scheme offered would
    // fail. Challenges without an algorithm still expect "MD5" to be named in the reply. The
    // algorithm and qop columns are not looked at in the Basic row.
    void authenticates_data()
    {
        QTest::addColumn<QByteArray>("challenges");
        QTest::addColumn<QByteArray>("scheme");
        QTest::addColumn<QByteArray>("algorithm");
        QTest::addColumn<bool>("qop");
        QTest::newRow("digest over basic, two headers")
            << QByteArray("WWW-Authenticate: Basic realm=\"r\"\r\n"
                          "WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth\", opaque=\"op\"\r\n")
            << QByteArray("Digest") << QByteArray("MD5") << true;
        QTest::newRow("digest over basic, one header, no qop")
            << QByteArray("WWW-Authenticate: Basic realm=\"r\", Digest realm=\"r\", nonce=\"n1\"\r\n")
            << QByteArray("Digest") << QByteArray("MD5") << false;
        QTest::newRow("md5-sess")
            << QByteArray("WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", algorithm=MD5-sess, qop=\"auth,auth-int\"\r\n")
            << QByteArray("Digest") << QByteArray("MD5-sess") << true;
        QTest::newRow("basic alone") << QByteArray("WWW-Authenticate: Basic realm=\"r\"\r\n")
                                     << QByteArray("Basic") << QByteArray() << false;
    }
    void authenticates()
    {
        QFETCH(QByteArray, challenges);
        QFETCH(QByteArray, scheme);
        // Each request is judged on its own, whatever came before it: anything without valid
        // credentials for nonce n1 gets the challenge. A DELETE sent bare would thus cost an extra
        // request, which the list of methods below would show.
        ScriptedServer server([&](const Request &r) {
            if (!credentialsValid(r, "n1"))
                return send(401, challenges);
            return send(r.method == "DELETE" ? 204 : 200);
        });
        Connection connection(Account{server.url(QStringLiteral("/dav")), kUser, kPassword});
        // Must exist before the check, as the log is expected to hold a line for each of the three
        // exchanges, the refused one included.
        const LogCapture log;
        const Result checked = QCoro::waitFor(check(connection));
        QVERIFY2(checked.ok, qPrintable(checked.describe()));
        const Result removed = QCoro::waitFor(webdav::remove(connection, QStringLiteral("/Quilvar/a.md")));
        QVERIFY2(removed.ok, qPrintable(removed.describe()));

        // Without credentials first, then with them, and from the start afterwards.
        const QList<Request> &rs = server.requests();
        // The log tells each exchange, and never the credentials in any form they were sent.
        QVERIFY2(log.lines().size() >= 3 && log.lines().join(u'\n').contains(QStringLiteral("DELETE /dav/Quilvar/a.md: 204")),
                 qPrintable(log.lines().join(u'\n')));
        // The password and the Basic token are looked for in the Digest rows as well, where
        // neither is ever sent. The loop below adds each Authorization value that did go out,
        // whole and without its scheme word, so a log line that dropped "Digest " or "Basic "
        // would still be caught.
        QStringList secrets{kPassword, QString::fromLatin1((kUser + u':' + kPassword).toUtf8().toBase64())};
        for (const Request &r : rs)
            if (const QByteArray sent = r.header("authorization"); !sent.isEmpty())
                secrets << QString::fromLatin1(sent) << QString::fromLatin1(sent.mid(sent.indexOf(' ') + 1));
        for (const QString &line : log.lines())
            for (const QString &secret : std::as_const(secrets))
                QVERIFY2(!line.contains(secret), qPrintable(line));
        // The first OPTIONS is refused, the second carries credentials, and the DELETE has them
        // from the start. Three requests rather than four show that the connection remembers the
        // scheme and challenge between operations.
        QCOMPARE(methodsOf(rs), QByteArray("OPTIONS OPTIONS DELETE"));
        QVERIFY(rs[0].header("authorization").isEmpty());
        for (const Request &r : rs)
            QCOMPARE(r.header("accept-charset"), QByteArray("utf-8"));
        QCOMPARE(rs[1].header("authorization").split(' ').first(), scheme);
        QCOMPARE(rs[2].header("authorization").split(' ').first(), scheme);
        if (scheme == "Digest") {
            QFETCH(QByteArray, algorithm);
            QFETCH(bool, qop);
            const auto first = parseChallenges({rs[1].header("authorization")}).first().params;
            const auto second = parseChallenges({rs[2].header("authorization")}).first().params;
            QCOMPARE(first.value("algorithm"), algorithm);
            QCOMPARE(first.contains("qop"), qop);
            // The opaque value has to come back unchanged when the server gave one. In rows
            // without one the parameter is absent, which reads as an empty array.
            QCOMPARE(first.value("opaque"), challenges.contains("opaque") ? QByteArray("op") : QByteArray());
            if (qop) {
                // Both requests answer nonce n1 and both are expected to carry the count 00000001.
                // What tells them apart is the cnonce, so it has to be new for each request.
                QCOMPARE(first.value("nc"), QByteArray("00000001"));
                QCOMPARE(second.value("nc"), QByteArray("00000001"));
                QVERIFY(first.value("cnonce") != second.value("cnonce"));
            }
        }
    }

    // A line break in the user name travels inside the authorization line, never as a
    // header line of its own.
    void userNameCannotAddHeaders_data()
    {
        QTest::addColumn<QByteArray>("challenge");
        QTest::newRow("digest") << QByteArray("WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"\r\n");
        QTest::newRow("basic") << QByteArray("WWW-Authenticate: Basic realm=\"r\"\r\n");
    }
    void userNameCannotAddHeaders()
    {
        QFETCH(QByteArray, challenge);
        // The first answer asks for credentials and the second ends the check with 403. The
        // request of interest is the one in between, which carries the user name.
        ScriptedServer server([&](const Request &r) {
            return r.header("authorization").isEmpty() ? send(401, challenge) : send(403);
        });
        // Copied unescaped into a header line, this name would end it and start "x-injected: yes"
        // as a field of its own.
        Connection connection(Account{server.url(QStringLiteral("/dav")),
                                      QStringLiteral("quilvar\r\nx-injected: yes"), kPassword});
        const Result checked = QCoro::waitFor(check(connection));
        QVERIFY(!checked.ok);
        // Without this the loop could pass on the bare first request alone, which contains no user
        // name at all.
        QVERIFY(server.requests().size() >= 2);
        for (const Request &r : server.requests()) {
            QVERIFY(r.header("x-injected").isEmpty());
            QVERIFY(!r.header("authorization").contains('\n'));
        }
    }

    void answersStaleNonces_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::newRow("once") << false;
        QTest::newRow("every time") << true;
    }
    // In the "once" row the first request has no credentials and gets n1. The second answers n1
    // correctly, but issued is still 1, so it gets n2 marked stale. The third answers n2 and gets
    // 200, which makes three requests. In the other row each correct answer only brings a new
    // nonce, and the client has to give up by itself.
    void answersStaleNonces()
    {
        QFETCH(bool, endless);
        int issued = 1;
        ScriptedServer server([&](const Request &r) {
            // Read before the counter moves, so it is the nonce most recently handed out and the
            // one that the request at hand should be answering.
            const QByteArray current = "n" + QByteArray::number(issued);
            if (r.header("authorization").isEmpty())
                return send(401, "WWW-Authenticate: Digest realm=\"r\", nonce=\"" + current + "\", qop=auth\r\n");
            // The first nonce goes stale at once; the next one is good unless stale forever.
            if (credentialsValid(r, current) && issued > 1 && !endless)
                return send(200);
            // Reached by a correct answer that comes too early and by a wrong one alike. Both get
            // the next nonce as stale, so only the last request, checked against n2 below, shows
            // that the client really took the new nonce.
            ++issued;
            return send(401, "WWW-Authenticate: Digest realm=\"r\", nonce=\"n" + QByteArray::number(issued)
                                 + "\", qop=auth, stale=true\r\n");
        });
        Connection connection(Account{server.url(), kUser, kPassword});
        const Result r = QCoro::waitFor(check(connection));
        if (!endless) {
            QVERIFY2(r.ok, qPrintable(r.describe()));
            QCOMPARE(server.requests().size(), 3);
            QVERIFY(credentialsValid(server.requests().last(), "n2"));
        } else {
            QVERIFY(!r.ok);
            QCOMPARE(r.status, 401);
            // An upper limit rather than an exact count: what matters is that the retries end, not
            // after how many. The 401 must be reported as the result.
            QVERIFY(server.requests().size() <= 5);
        }
    }

    // Two requests mean one without credentials and one with them. The second 401 lacks
    // stale=true, so it means the credentials themselves were refused and repeating them is
    // pointless. One request means the client found nothing in the answer that it could reply to.
    void refusesFailedCredentials_data()
    {
        QTest::addColumn<QByteArray>("challenge");
        QTest::addColumn<int>("requests");
        QTest::newRow("basic refused") << QByteArray("Basic realm=\"r\"") << 2;
        QTest::newRow("digest refused, not stale") << QByteArray("Digest realm=\"r\", nonce=\"n\"") << 2;
        QTest::newRow("no scheme we speak") << QByteArray("Negotiate") << 1;
        QTest::newRow("no challenge at all") << QByteArray() << 1;
    }
    void refusesFailedCredentials()
    {
        QFETCH(QByteArray, challenge);
        ScriptedServer server([&](const Request &) {
            return send(401, challenge.isEmpty() ? QByteArray() : "WWW-Authenticate: " + challenge + "\r\n");
        });
        Connection connection(Account{server.url(), kUser, kPassword});
        const Result r = QCoro::waitFor(check(connection));
        QVERIFY(!r.ok);
        QCOMPARE(r.status, 401);
        QTEST(int(server.requests().size()), "requests");
    }

    // The place redirected to would answer 200, so a client that followed would pass the check
    // with two requests. The result has to be the 301 itself, after a single request.
    void redirectFailsTheCheck()
    {
        ScriptedServer server([&](const Request &r) {
            return r.target == "/dav/" ? send(301, "Location: /elsewhere/\r\n") : send(200);
        });
        Connection connection(Account{server.url(QStringLiteral("/dav")), kUser, kPassword});
        const Result r = QCoro::waitFor(check(connection));
        QVERIFY(!r.ok);
        QCOMPARE(r.status, 301);
        QCOMPARE(server.requests().size(), 1);
    }

    void untrustedCertificateFailsTheCheck()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        // The variable has to name the directory with the test data. Without it the path starts at
        // "/webdav/" and opening the files fails the test.
        const QString data = qEnvironmentVariable("QUILVAR_TEST_DATA") + QStringLiteral("/webdav/");
        QFile certFile(data + QStringLiteral("untrusted.crt"));
        QFile keyFile(data + QStringLiteral("untrusted.key"));
        QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
        tls.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
        QSslServer server;
        server.setSslConfiguration(tls);
        int requests = 0;
        // This server lives in the test's own thread and gets its turn while QCoro::waitFor runs
        // the event loop. Several connections may be pending when the signal arrives, so they are
        // taken until none is left.
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [&requests, socket] {
                    ++requests;
                    socket->readAll();
                    socket->write(ScriptedServer::response(200));
                });
            }
        });
        // Port 0 lets the system choose a free port, which serverPort() reports afterwards. The
        // URL can therefore only be built once listening has succeeded.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        Connection connection(Account{QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort()), kUser, kPassword});
        const Result r = QCoro::waitFor(check(connection));
        QVERIFY(!r.ok);
        QCOMPARE(r.status, 0);
        // The text is the general one for a handshake that did not succeed. The failure value is
        // what tells an untrusted certificate from other TLS trouble, which is reported as
        // TlsFailed.
        QCOMPARE(r.error, QStringLiteral("TLS handshake failed"));
        QCOMPARE(r.failure, Failure::TlsUntrusted);
        // Counts what arrived inside the encrypted channel. Zero means that the client ended the
        // connection before it sent a request, and with it any credentials.
        QCOMPARE(requests, 0);
    }

    // The base and the name follow different rules. The base is what the user typed: escapes in it
    // are kept, so "%40" must not become "%2540", while raw spaces and Chinese characters are
    // escaped and slashes at its end count as one. The name is a plain file name, in which
    // everything but unreserved characters is escaped: "100%.md" becomes "100%25.md".
    void requestTargets_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("plain, base without slash") << "/dav" << "a.md" << QByteArray("/dav/Quilvar/a.md");
        QTest::newRow("plain, base with slash") << "/dav/" << "a.md" << QByteArray("/dav/Quilvar/a.md");
        QTest::newRow("base with two slashes") << "/dav//" << "a.md" << QByteArray("/dav/Quilvar/a.md");
        QTest::newRow("space") << "/dav" << "a b.md" << QByteArray("/dav/Quilvar/a%20b.md");
        QTest::newRow("percent") << "/dav" << "100%.md" << QByteArray("/dav/Quilvar/100%25.md");
        QTest::newRow("hash and question mark") << "/dav" << "#1?.md" << QByteArray("/dav/Quilvar/%231%3F.md");
        QTest::newRow("sub-delims") << "/dav" << "a+b&c=d;e!.md" << QByteArray("/dav/Quilvar/a%2Bb%26c%3Dd%3Be%21.md");
        QTest::newRow("unreserved stay") << "/dav" << "x~y-z_.md" << QByteArray("/dav/Quilvar/x~y-z_.md");
        QTest::newRow("chinese") << "/dav" << "中文.md" << QByteArray("/dav/Quilvar/%E4%B8%AD%E6%96%87.md");
        QTest::newRow("escaped base kept") << "/remote.php/dav/files/u%40x" << "a.md"
                                           << QByteArray("/remote.php/dav/files/u%40x/Quilvar/a.md");
        QTest::newRow("space typed in the base") << "/my dav/" << "a b.md" << QByteArray("/my%20dav/Quilvar/a%20b.md");
        QTest::newRow("space escaped in the base") << "/my%20dav" << "a.md" << QByteArray("/my%20dav/Quilvar/a.md");
        QTest::newRow("chinese base") << "/中文/" << "a.md" << QByteArray("/%E4%B8%AD%E6%96%87/Quilvar/a.md");
    }
    void requestTargets()
    {
        QFETCH(QString, base);
        QFETCH(QString, name);
        // Answering 204 at once, without a challenge, keeps it at a single request, whose target
        // can be compared directly.
        ScriptedServer server([](const Request &) { return send(204); });
        Connection connection(Account{server.url(base), kUser, kPassword});
        QVERIFY(QCoro::waitFor(webdav::remove(connection, kRemoteFolder + name)).ok);
        QCOMPARE(server.requests().size(), 1);
        QTEST(server.requests().first().target, "target");
        QCOMPARE(server.requests().first().method, QByteArray("DELETE"));
    }

    // The failure must come from the URL and not from trying to connect. "ftp" parses well enough
    // but is not a scheme the client speaks, and the address without a scheme might otherwise be
    // taken as a host and port and end as a refused connection.
    void unusableUrlsFailTheCheck_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("no scheme") << "127.0.0.1:1/dav";
        QTest::newRow("other scheme") << "ftp://127.0.0.1/dav";
        QTest::newRow("empty") << "";
        QTest::newRow("malformed") << "http://[::1/dav";
        QTest::newRow("space in the host") << "http://my host/dav";
    }
    void unusableUrlsFailTheCheck()
    {
        QFETCH(QString, url);
        Connection connection(Account{url, kUser, kPassword});
        const Result r = QCoro::waitFor(check(connection));
        QVERIFY(!r.ok);
        QVERIFY(!r.error.isEmpty());
        QCOMPARE(r.failure, Failure::MalformedUrl);
    }

    // The cause of a failed check, for the notice to name it.
    void checkNamesItsCause_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("status");
        QTest::newRow("refused") << "closed port" << int(Failure::ConnectionRefused) << 0;
        QTest::newRow("status 500") << "500" << int(Failure::HttpStatus) << 500;
        QTest::newRow("credentials refused") << "401" << int(Failure::HttpStatus) << 401;
        QTest::newRow("closed without an answer") << "hang up" << int(Failure::ConnectionClosed) << 0;
        QTest::newRow("host not found") << "unknown host" << int(Failure::HostNotFound) << 0;
    }
    // The server column is a keyword that picks the scenario. For "500" and "401" the expected
    // status is also the one the server is told to send. In the rows for a closed port and an
    // unknown host the scripted server runs but is never contacted.
    void checkNamesItsCause()
    {
        QFETCH(QString, server);
        QFETCH(int, status);
        ScriptedServer scripted([&](const Request &) {
            // No bytes at all before the close: the request was received and the answer never
            // began, so there is no status and the result keeps 0.
            if (server == u"hang up")
                return Answer{{}, Answer::Mode::SendAndClose};
            return send(status, status == 401 ? "WWW-Authenticate: Basic realm=\"r\"\r\n" : QByteArray());
        });
        QString url = scripted.url();
        if (server == u"closed port") {
            // Borrows a free port just long enough to learn its number. The probe is destroyed at
            // the end of this block, so nothing listens there when the connection is tried.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            url = QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort());
        } else if (server == u"unknown host") {
            // The top-level domain "invalid" is reserved and does not exist in the DNS, so the
            // lookup fails without depending on some real name being absent.
            url = QStringLiteral("http://quilvar-test.invalid/");
        }
        Connection connection(Account{url, kUser, kPassword});
        const Result r = QCoro::waitFor(check(connection));
        QVERIFY(!r.ok);
        QCOMPARE(r.status, status);
        QTEST(int(r.failure), "failure");
    }

    // The mkcol column holds the answers to successive MKCOL requests. 405 says that the folder
    // exists and counts as success, 409 is tried once more, and anything else refused ends the
    // upload. The status column is that of the last exchange: 204 from the PUT in "405 exists",
    // 409 from the second MKCOL in "409 twice".
    void uploadCreatesTheFolder_data()
    {
        QTest::addColumn<QList<int>>("mkcol");
        QTest::addColumn<int>("put");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("methods");
        QTest::newRow("201") << QList<int>{201} << 201 << true << 201 << QByteArray("OPTIONS MKCOL PUT");
        QTest::newRow("405 exists") << QList<int>{405} << 204 << true << 204 << QByteArray("OPTIONS MKCOL PUT");
        QTest::newRow("409 then 201") << QList<int>{409, 201} << 200 << true << 200 << QByteArray("OPTIONS MKCOL MKCOL PUT");
        QTest::newRow("409 twice") << QList<int>{409, 409} << 201 << false << 409 << QByteArray("OPTIONS MKCOL MKCOL");
        QTest::newRow("403") << QList<int>{403} << 201 << false << 403 << QByteArray("OPTIONS MKCOL");
        QTest::newRow("put refused") << QList<int>{201} << 507 << false << 507 << QByteArray("OPTIONS MKCOL PUT");
    }
    void uploadCreatesTheFolder()
    {
        QFETCH(QList<int>, mkcol);
        QFETCH(int, put);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        const QByteArray bytes = "# Title\n\nbody ünïcode\n";
        writeFile(dir.filePath(QStringLiteral("a b.md")), bytes);
        ScriptedServer server([&](const Request &r) {
            // Takes the answers from this row's own copy of the list. A client that sent more
            // MKCOLs than the row has answers would run into an empty list, so a further retry
            // does not pass unnoticed.
            if (r.method == "MKCOL")
                return send(mkcol.takeFirst());
            return send(r.method == "PUT" ? put : 200);
        });
        Connection connection(Account{server.url(QStringLiteral("/dav")), kUser, kPassword});
        const Result r = QCoro::waitFor(upload(connection, dir.filePath(QStringLiteral("a b.md")),
                                               QStringLiteral("/Quilvar/a b.md")));
        QCOMPARE(r.ok, ok);
        QTEST(methodsOf(server.requests()), "methods");
        const QList<Request> &rs = server.requests();
        // The probe goes to the document itself with Depth 0, and the MKCOL to its folder with a
        // slash at the end. The indexes hold because every row starts with OPTIONS and MKCOL, as
        // the comparison of methods has just checked.
        QCOMPARE(rs[0].target, QByteArray("/dav/Quilvar/a%20b.md"));
        QCOMPARE(rs[0].header("depth"), QByteArray("0"));
        QCOMPARE(rs[1].target, QByteArray("/dav/Quilvar/"));
        // Rows that fail at the MKCOL end without a PUT, so there is no body to compare in them.
        if (rs.last().method == "PUT") {
            QCOMPARE(rs.last().target, QByteArray("/dav/Quilvar/a%20b.md"));
            // The length has to count bytes and not characters: the text has 22 characters, but ü
            // and ï take two bytes each in UTF-8, which makes 24.
            QCOMPARE(rs.last().header("content-length"), QByteArray::number(bytes.size()));
            QCOMPARE(rs.last().body, bytes);
        }
        QTEST(r.status, "status");
    }

    // Servers close kept-alive connections: after an answer (Apache after its 100th), or
    // when idle, just as the next request goes out. The next request then takes a fresh
    // connection, and one that met the close before any of its answer is sent once more.
    void closedConnectionsAreOpenedAgain_data()
    {
        QTest::addColumn<bool>("closeAfterEachAnswer");
        QTest::addColumn<QByteArray>("methods");
        QTest::addColumn<QList<int>>("connections");
        QTest::newRow("closed after each answer") << true << QByteArray("OPTIONS MKCOL PUT") << QList<int>{1, 2, 3};
        QTest::newRow("closed instead of the second answer")
            << false << QByteArray("OPTIONS MKCOL MKCOL PUT") << QList<int>{1, 1, 2, 2};
    }
    // When each answer closes its connection, the three requests use connections 1, 2 and 3. In
    // the other row OPTIONS and the first MKCOL share connection 1, the MKCOL meets the close and
    // is repeated on connection 2, and the PUT stays there, which gives 1, 1, 2, 2.
    void closedConnectionsAreOpenedAgain()
    {
        QFETCH(bool, closeAfterEachAnswer);
        QTemporaryDir dir;
        const QByteArray bytes = "# Title\n";
        writeFile(dir.filePath(QStringLiteral("a.md")), bytes);
        ScriptedServer server([&](const Request &r) {
            const int status = r.method == "OPTIONS" ? 200 : 201;
            if (closeAfterEachAnswer)
                return Answer{ScriptedServer::response(status), Answer::Mode::SendAndClose};
            // Restricted to the first connection, so that the repeated MKCOL, which comes in on
            // the second, is answered with 201. Otherwise the client would meet the same close
            // again.
            if (r.connection == 1 && r.method == "MKCOL")
                return Answer{{}, Answer::Mode::SendAndClose};
            return send(status);
        });
        Connection connection(Account{server.url(QStringLiteral("/dav")), kUser, kPassword});
        const Result r = QCoro::waitFor(upload(connection, dir.filePath(QStringLiteral("a.md")),
                                               QStringLiteral("/Quilvar/a.md")));
        QVERIFY2(r.ok, qPrintable(r.describe()));
        QTEST(methodsOf(server.requests()), "methods");
        QList<int> connections;
        for (const Request &request : server.requests())
            connections.append(request.connection);
        QTEST(connections, "connections");
        QCOMPARE(server.requests().last().body, bytes);
    }

    // What frames an answer (RFC 9112, 6.3): one that carries no body ends at its head
    // whatever its fields say, interim answers come before the final one, and a body runs
    // by its length, its chunks or up to the close. The next request goes on the same
    // connection whenever the answer's end was known and the server keeps it.
    void answersAreFramed_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<int>>("connections");
        QTest::newRow("204 without a length")
            << QByteArray("DELETE") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << 204 << QByteArray()
            << QList<int>{1, 1};
        // A client that believed the length would wait for four bytes that never come, or take
        // them from the start of the next answer.
        QTest::newRow("204 with a length it may not have")
            << QByteArray("PUT") << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 4\r\n\r\n") << false << 204
            << QByteArray() << QList<int>{1, 1};
        QTest::newRow("304 without a length")
            << QByteArray("GET") << QByteArray("HTTP/1.1 304 Not Modified\r\n\r\n") << false << 304 << QByteArray()
            << QList<int>{1, 1};
        // The 100 and 102 answers must be passed over, so that the status reported is 201 and not
        // that of the first head to arrive.
        QTest::newRow("interim answers first")
            << QByteArray("MKCOL")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                          "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n")
            << false << 201 << QByteArray() << QList<int>{1, 1};
        QTest::newRow("HEAD with a length")
            << QByteArray("HEAD") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n") << false << 200
            << QByteArray() << QList<int>{1, 1};
        // Chunks of three and two bytes make "abcde". The extension after the size has to be
        // ignored and the trailer read to its end, or its remains would stand before the next
        // answer on the same connection.
        QTest::newRow("chunks with extensions and a trailer")
            << QByteArray("GET")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: 1\r\n\r\n")
            << false << 200 << QByteArray("abcde") << QList<int>{1, 1};
        // Without a length or chunks only the close ends the body, so the connection is used up
        // and the next request has to open a second one.
        QTest::newRow("a body up to the close")
            << QByteArray("GET") << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nup to the close") << true
            << 200 << QByteArray("up to the close") << QList<int>{1, 2};
        // The server does not close here. The client itself must know that HTTP/1.0 without
        // keep-alive does not promise a connection that can be used again, and go to a second one.
        QTest::newRow("HTTP/1.0 without keep-alive")
            << QByteArray("GET") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok") << false << 200
            << QByteArray("ok") << QList<int>{1, 2};
    }
    void answersAreFramed()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, answer);
        QFETCH(bool, closes);
        ScriptedServer server([&](const Request &r) {
            if (r.target.endsWith("/first"))
                return Answer{answer, closes ? Answer::Mode::SendAndClose : Answer::Mode::Send};
            return send(200, {}, "next");
        });
        Connection connection(Account{server.url(QStringLiteral("/dav")), kUser, kPassword});
        // Only the PUT row sends a body, a single byte. The answer is scripted by the end of the
        // target, so the method has no influence on what comes back.
        const Response first = QCoro::waitFor(connection.request(method, QStringLiteral("/first"),
                                                                 method == "PUT" ? "x" : QByteArray()));
        QVERIFY2(first.failure == Failure::None, qPrintable(first.error));
        QTEST(first.status, "status");
        QTEST(first.body, "body");
        const Response next = QCoro::waitFor(connection.request("GET", QStringLiteral("/next")));
        // Proves that the first answer was consumed exactly. Bytes left over from it on a shared
        // connection would be read as the beginning of this one.
        QCOMPARE(next.body, QByteArray("next"));
        QList<int> connections;
        for (const Request &request : server.requests())
            connections.append(request.connection);
        QTEST(connections, "connections");
    }

    // lighttpd answers OPTIONS on a missing document with a chunked body it never ends: the
    // status is all the probe needs, so a probe answer without a length is never waited for,
    // ended or not, and the next request takes a fresh connection. One with a length keeps it.
    void probeAnswerWithoutEndIsNotWaitedFor_data()
    {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<QList<int>>("connections");
        QTest::newRow("chunked, never ended")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") << QList<int>{1, 2, 2};
        QTest::newRow("no length, connection kept open")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n") << QList<int>{1, 2, 2};
        // Ends properly, yet gives the same connections as the endless one: the client decides by
        // the missing length and does not wait to see whether an end arrives.
        QTest::newRow("chunked, ended") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                                        << QList<int>{1, 2, 2};
        QTest::newRow("length 0") << ScriptedServer::response(200) << QList<int>{1, 1, 1};
        QTest::newRow("a body with its length") << ScriptedServer::response(200, {}, "allowed") << QList<int>{1, 1, 1};
    }
    void probeAnswerWithoutEndIsNotWaitedFor()
    {
        QFETCH(QByteArray, options);
        ScriptedServer server([&](const Request &r) {
            return r.method == "OPTIONS" ? Answer{options} : send(201);
        });
        Connection connection(Account{server.url(QStringLiteral("/dav")), kUser, kPassword});
        // Uploads from memory, which leaves the local file out of it. The requests are the same
        // three as for an upload from a file.
        const Result r = QCoro::waitFor(uploadBytes(connection, "# Title\n", QStringLiteral("/Quilvar/a.md")));
        QVERIFY2(r.ok, qPrintable(r.describe()));
        QCOMPARE(methodsOf(server.requests()), QByteArray("OPTIONS MKCOL PUT"));
        QList<int> connections;
        for (const Request &request : server.requests())
            connections.append(request.connection);
        QTEST(connections, "connections");
    }

    // How an exchange curl ended names its cause; once an answer has begun, a broken
    // connection is a transfer lost, not a server out of reach.
    void transportFailuresAreNamed_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("osErrno");
        QTest::addColumn<bool>("answerBegun");
        QTest::addColumn<int>("failure");
        // Turns the enumerators into ints, since that is how the columns are declared, and keeps
        // each case on one line.
        const auto row = [](const char *name, CURLcode code, int osErrno, bool begun, Failure f) {
            QTest::newRow(name) << int(code) << osErrno << begun << int(f);
        };
        row("done", CURLE_OK, 0, true, Failure::None);
        // This row and the next have the same curl code. Only the system error tells a port that
        // refuses from a network that cannot be reached, so failureOf needs both.
        row("refused", CURLE_COULDNT_CONNECT, ECONNREFUSED, false, Failure::ConnectionRefused);
        row("unreachable", CURLE_COULDNT_CONNECT, ENETUNREACH, false, Failure::NetworkError);
        row("unknown host", CURLE_COULDNT_RESOLVE_HOST, 0, false, Failure::HostNotFound);
        row("certificate", CURLE_PEER_FAILED_VERIFICATION, 0, false, Failure::TlsUntrusted);
        row("handshake", CURLE_SSL_CONNECT_ERROR, 0, false, Failure::TlsFailed);
        row("closed, nothing said", CURLE_GOT_NOTHING, 0, false, Failure::ConnectionClosed);
        // The same code and system error as in the next row. Whether the answer had begun decides
        // between a connection closed before it and a transfer lost during it.
        row("reset before the answer", CURLE_RECV_ERROR, ECONNRESET, false, Failure::ConnectionClosed);
        row("reset during the answer", CURLE_RECV_ERROR, ECONNRESET, true, Failure::ConnectionLost);
        row("body cut short", CURLE_PARTIAL_FILE, 0, true, Failure::ConnectionLost);
        row("not HTTP", CURLE_WEIRD_SERVER_REPLY, 0, false, Failure::NoAnswer);
        // NoAnswer although bytes had come in: what arrived was no HTTP answer the client accepts,
        // so here the begun flag does not make it a lost connection.
        row("HTTP/0.9", CURLE_UNSUPPORTED_PROTOCOL, 0, true, Failure::NoAnswer);
        row("bad chunk", CURLE_RECV_ERROR, 0, true, Failure::ConnectionLost);
        row("anything else", CURLE_OUT_OF_MEMORY, 0, false, Failure::NetworkError);
    }
    void transportFailuresAreNamed()
    {
        QFETCH(int, code);
        QFETCH(int, osErrno);
        QFETCH(bool, answerBegun);
        // Called directly with made-up codes, without server or connection, so cases that a
        // loopback server could hardly provoke, such as an unreachable network, can be covered
        // too.
        QTEST(int(Link::failureOf(code, osErrno, answerBegun)), "failure");
    }

    // Only regular files are read: a FIFO without a writer would block a plain open for
    // ever, and a device would be read without end.
    void uploadOfUnreadableFileSendsNothing_data()
    {
        // Two kinds of failure are kept apart: LocalReadFailed where nothing is found at the path,
        // NotRegularFile where something is there but of the wrong kind. Links are judged by what
        // they lead to, so a link to a FIFO counts as a FIFO and a dangling one as missing.
        QTest::addColumn<QString>("relative");
        QTest::addColumn<int>("failure");
        QTest::newRow("a folder named like a document") << "folder.md" << int(Failure::NotRegularFile);
        QTest::newRow("missing") << "missing.md" << int(Failure::LocalReadFailed);
        QTest::newRow("a FIFO") << "fifo.md" << int(Failure::NotRegularFile);
        QTest::newRow("a link to a FIFO") << "fifo link.md" << int(Failure::NotRegularFile);
        QTest::newRow("a link to /dev/zero") << "zero.md" << int(Failure::NotRegularFile);
        QTest::newRow("a dangling link") << "dangling.md" << int(Failure::LocalReadFailed);
    }
    void uploadOfUnreadableFileSendsNothing()
    {
        QFETCH(QString, relative);
        QTemporaryDir dir;
        // All the obstacles are created for every row, though each row uses only one. Every step
        // is verified, because a FIFO or link that was not created would turn its row into the
        // "missing" case.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.md")));
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo.md"))).constData(), 0600), 0);
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("fifo.md")), dir.filePath(QStringLiteral("fifo link.md"))));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("zero.md"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("dangling.md"))));
        ScriptedServer server([](const Request &) { return send(200); });
        Connection connection(Account{server.url(), kUser, kPassword});
        const Result r = QCoro::waitFor(upload(connection, dir.filePath(relative), kRemoteFolder + relative));
        QVERIFY(!r.ok);
        // An empty method means that the result comes from before any exchange. Together with the
        // empty request list below it shows that the file is examined before even the probe is
        // sent.
        QVERIFY(r.method.isEmpty());
        QTEST(int(r.failure), "failure");
        QCOMPARE(server.requests().size(), 0);
    }

    // An empty list of names stands for an expected failure. The full URLs lack the server's port
    // and still have to be accepted, their names unescaped and the slash at the end of the
    // folder's name removed: "sub.md/" becomes "sub.md". The last row has a well-formed body, so
    // only its status can make it fail.
    void listsTheRemoteFolder_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("other prefix, full URLs")
            << 207 << listing({"http://127.0.0.1/dav/Quilvar/a%20b.md", "http://127.0.0.1/dav/Quilvar/sub.md/"})
            << QStringList{"a b.md", "sub.md"};
        QTest::newRow("malformed") << 207 << QByteArray("<a:multistatus xmlns:a=\"DAV:\"><a:response>") << QStringList{};
        QTest::newRow("200 is not 207") << 200 << listing({"/dav/Quilvar/a.md"}) << QStringList{};
    }
    void listsTheRemoteFolder()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, names);
        ScriptedServer server([&](const Request &) { return send(status, "Content-Type: application/xml\r\n", body); });
        Connection connection(Account{server.url(QStringLiteral("/dav/")), kUser, kPassword});
        const ListResult listed = QCoro::waitFor(list(connection));
        QCOMPARE(listed.result.ok, !names.isEmpty());
        QStringList got;
        for (const Entry &e : listed.entries)
            got.append(e.name);
        QCOMPARE(got, names);
        const Request &r = server.requests().first();
        QCOMPARE(r.method, QByteArray("PROPFIND"));
        QCOMPARE(r.target, QByteArray("/dav/Quilvar/"));
        QCOMPARE(r.header("depth"), QByteArray("1"));
        // The request has to ask for the resource type, since that is how the answer tells folders
        // from documents.
        QVERIFY(r.body.contains("resourcetype"));
    }

    // Bodies held in memory are capped: one announced larger fails before it is read, one
    // without a length once the cap is passed.
    void oversizedListingFails_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::addColumn<QList<int>>("failures");
        QTest::newRow("announced larger than the cap") << true << QList<int>{int(Failure::BodyTooLarge)};
        // On a loaded machine the receive bound may come first; either way it ends, bounded.
        QTest::newRow("endless, length unannounced")
            << false << QList<int>{int(Failure::BodyTooLarge), int(Failure::ReceiveTimeout)};
    }
    void oversizedListingFails()
    {
        QFETCH(bool, announced);
        QFETCH(QList<int>, failures);
        // Only the server that the row needs is started. Both are declared out here so that the
        // one in use outlives the if block and the connection made after it.
        std::optional<ScriptedServer> scripted;
        std::optional<EndlessServer> endless;
        QString url;
        if (announced) {
            // Promises one byte more than the cap but sends only a few. A client that judged by
            // what it had received would wait for the rest, so BodyTooLarge has to follow from the
            // announced length.
            scripted.emplace([](const Request &) {
                return Answer{"HTTP/1.1 207 Multi-Status\r\nContent-Length: "
                              + QByteArray::number(Connection::kMaxBodyBytes + 1) + "\r\n\r\n<a:multistatus"};
            });
            url = scripted->url();
        } else {
            endless.emplace(std::chrono::microseconds(0));
            url = endless->url();
        }
        Connection connection(Account{url, kUser, kPassword});
        const qint64 before = residentBytes();
        const ListResult listed = QCoro::waitFor(list(connection));
        const qint64 growth = residentBytes() - before;
        QVERIFY(!listed.result.ok);
        QVERIFY2(failures.contains(int(listed.result.failure)), qPrintable(listed.result.describe()));
        // The status from the head is kept although the body failed, so a result can have a good
        // status and still not be ok. Callers have to look at ok or the failure.
        QCOMPARE(listed.result.status, 207);
        // What the cap let in is all that was held, not what the server sent beyond it.
        if (kResidentMeaningful)
            QVERIFY2(growth < Connection::kMaxBodyBytes + 16 * 1024 * 1024,
                     qPrintable(QStringLiteral("%1 bytes more resident").arg(growth)));
    }

    // A body cut short names the lost connection, not an unreachable server.
    void downloadKeepsTheEarlierCopy_data()
    {
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<QByteArray>("get");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("failure");
        // Announces 100000 bytes, delivers 5000 and closes. The chunked counterpart below sends
        // one complete chunk, hex 1000 being 4096 bytes, and then 100 bytes of a second one of the
        // same size.
        const QByteArray cut = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(5000, 'n');
        const QByteArray cutChunk = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                    "1000\r\n" + QByteArray(4096, 'c') + "\r\n1000\r\n" + QByteArray(100, 'c');
        const int close = int(Answer::Mode::SendAndClose);
        const int keep = int(Answer::Mode::Send);
        const int lost = int(Failure::ConnectionLost);
        const int status = int(Failure::HttpStatus);
        QTest::newRow("cut mid-body over a copy") << true << cut << close << lost;
        QTest::newRow("cut mid-body, no copy") << false << cut << close << lost;
        QTest::newRow("cut mid-chunk over a copy") << true << cutChunk << close << lost;
        QTest::newRow("404 over a copy") << true << ScriptedServer::response(404) << keep << status;
        QTest::newRow("500 with a body over a copy")
            << true << ScriptedServer::response(500, {}, "oops") << keep << status;
    }
    void downloadKeepsTheEarlierCopy()
    {
        QFETCH(bool, earlier);
        QFETCH(QByteArray, get);
        QFETCH(int, mode);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("a.md"));
        if (earlier)
            writeFile(target, "earlier copy\n");
        // Only the GET gets the scripted answer. The probe that precedes it is answered with 200,
        // so the failure has to come from the transfer of the document.
        ScriptedServer server([&](const Request &r) {
            if (r.method == "GET")
                return Answer{get, Answer::Mode(mode)};
            return send(200);
        });
        Connection connection(Account{server.url(), kUser, kPassword});
        const Result r = QCoro::waitFor(download(connection, QStringLiteral("/Quilvar/a.md"), target));
        QVERIFY(!r.ok);
        QTEST(int(r.failure), "failure");
        QCOMPARE(readFile(target), earlier ? QByteArray("earlier copy\n") : QByteArray("<missing>"));
        // Hidden files are included in the listing, so a temporary file left beside the target
        // would be seen even if its name began with a dot.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 earlier ? QStringList{"a.md"} : QStringList{});
    }

    void downloadThatCannotBeWrittenFails_data()
    {
        // The empty document matters because no body byte is ever written for it: the failure has
        // to come from creating the file and not from a write.
        QTest::addColumn<int>("bodySize");
        QTest::newRow("with a body") << 300000;
        QTest::newRow("empty") << 0;
    }
    void downloadThatCannotBeWrittenFails()
    {
        QFETCH(int, bodySize);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("plain file")), "x");
        ScriptedServer server([&](const Request &r) {
            return send(200, {}, r.method == "GET" ? QByteArray(bodySize, 'b') : QByteArray());
        });
        Connection connection(Account{server.url(), kUser, kPassword});
        // The parent "folder" is a file, so nothing can be created below it.
        const Result r = QCoro::waitFor(download(connection, QStringLiteral("/Quilvar/a.md"),
                                                 dir.filePath(QStringLiteral("plain file/a.md"))));
        QVERIFY(!r.ok);
        QCOMPARE(r.error, QStringLiteral("could not write the local file"));
        QCOMPARE(r.failure, Failure::LocalWriteFailed);
        // The file that stands in the way must be left as it was, not replaced by a folder to make
        // room for the target.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("plain file"))), QByteArray("x"));
    }

    void downloadReplacesAndCreatesFolders()
    {
        QTemporaryDir dir;
        // Neither "new" nor "deeper" exists beforehand. The download has to create both before it
        // can put the file in place.
        const QString target = dir.filePath(QStringLiteral("new/deeper/a.md"));
        const QByteArray body(300000, 'b');
        ScriptedServer server([&](const Request &r) { return send(200, {}, r.method == "GET" ? body : QByteArray()); });
        Connection connection(Account{server.url(), kUser, kPassword});
        const Result r = QCoro::waitFor(download(connection, QStringLiteral("/Quilvar/a.md"), target));
        QVERIFY2(r.ok, qPrintable(r.describe()));
        QCOMPARE(readFile(target), body);
        QCOMPARE(methodsOf(server.requests()), QByteArray("OPTIONS GET"));
        QCOMPARE(server.requests().first().header("depth"), QByteArray("0"));
    }

    // A body without end, sent from another thread: the download fails at the receive
    // bound or the size cap, the earlier copy stays, nothing partial is left, and memory
    // stays flat however fast the server sends.
    void endlessDownloadFails_data()
    {
        QTest::addColumn<int>("paceMicroseconds");
        QTest::addColumn<QList<int>>("failures");
        // Paced so that the stream outlasts the receive bound rather than the size cap.
        QTest::newRow("16 MB/s: the receive bound") << 1000 << QList<int>{int(Failure::ReceiveTimeout)};
        QTest::newRow("as fast as it is read")
            << 0 << QList<int>{int(Failure::BodyTooLarge), int(Failure::ReceiveTimeout)};
    }
    void endlessDownloadFails()
    {
        QFETCH(int, paceMicroseconds);
        QFETCH(QList<int>, failures);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("a.md"));
        writeFile(target, "earlier copy\n");
        EndlessServer server{std::chrono::microseconds(paceMicroseconds)};
        Connection connection(Account{server.url(), kUser, kPassword});
        const qint64 before = residentBytes();
        const Result r = QCoro::waitFor(download(connection, QStringLiteral("/Quilvar/a.md"), target));
        const qint64 growth = residentBytes() - before;
        QVERIFY(!r.ok);
        QVERIFY2(failures.contains(int(r.failure)), qPrintable(r.describe()));
        // Shows that the probe went through and that it was the document's transfer which was cut
        // off.
        QCOMPARE(r.method, QByteArray("GET"));
        // Far more was streamed than memory grew by.
        QVERIFY2(server.bytesSent() > 16 * 1024 * 1024, qPrintable(QString::number(server.bytesSent())));
        if (kResidentMeaningful)
            QVERIFY2(growth < 16 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes more resident").arg(growth)));
        QCOMPARE(readFile(target), QByteArray("earlier copy\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"a.md"});
    }

    void oversizedDownloadFailsBeforeWriting()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("a.md"));
        writeFile(target, "earlier copy\n");
        ScriptedServer server([](const Request &r) {
            if (r.method != "GET")
                return send(200);
            // One byte above the limit for documents is announced and four bytes follow. The
            // download must fail on the length alone, before the earlier copy is touched or a
            // temporary file remains.
            return Answer{"HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(Connection::kMaxDocumentBytes + 1)
                          + "\r\n\r\nxxxx"};
        });
        Connection connection(Account{server.url(), kUser, kPassword});
        const Result r = QCoro::waitFor(download(connection, QStringLiteral("/Quilvar/a.md"), target));
        QVERIFY(!r.ok);
        QCOMPARE(r.failure, Failure::BodyTooLarge);
        QCOMPARE(readFile(target), QByteArray("earlier copy\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"a.md"});
    }

    // Each bound must end a stalled exchange after about 2.5 s. The test says only that it
    // failed for the right reason: the failure named is the bound's own, which no other
    // timer in the exchange reports.
    void timeBounds_data()
    {
        // The phase serves three purposes: it sets up the server and the URL, chooses the request,
        // and is the first word of the expected error, as in "send" and "send timed out".
        QTest::addColumn<QString>("phase");
        QTest::addColumn<int>("mode");
        QTest::newRow("connect: TLS handshake never answered") << "connect" << int(Answer::Mode::Silent);
        QTest::newRow("receive: no answer") << "receive" << int(Answer::Mode::Silent);
        QTest::newRow("receive: answer trickles") << "receive" << int(Answer::Mode::Trickle);
        QTest::newRow("send: body never read") << "send" << int(Answer::Mode::Send);
    }
    void timeBounds()
    {
        QFETCH(QString, phase);
        QFETCH(int, mode);
        if (phase == u"connect" && !QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        // The answer is the same for each row and only its mode differs. It promises 100000 bytes
        // and supplies one, so even what does arrive is never a complete answer.
        ScriptedServer server([&](const Request &) {
            return Answer{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nx", Answer::Mode(mode)};
        });
        // When the server leaves the body unread, the socket buffers fill up and the client can
        // send no more, which is the stall the send bound has to end.
        server.setReadHeadsOnly(phase == u"send");
        QString url = server.url();
        // The server speaks no TLS. The TCP connection is made, but the handshake gets no reply,
        // so it is the connect bound that has to cover the handshake too.
        if (phase == u"connect")
            url.replace(QStringLiteral("http:"), QStringLiteral("https:"));
        Connection connection(Account{url, kUser, kPassword});

        // 64 << 20 is 67108864 bytes, far more than the socket buffers are expected to take in.
        // With a small body the client would finish sending and run into the receive bound
        // instead.
        const Response r = phase == u"send"
            ? QCoro::waitFor(connection.request("PUT", QStringLiteral("/big.md"), QByteArray(64 << 20, 'x')))
            : QCoro::waitFor(connection.request("GET", QStringLiteral("/a.md")));
        QVERIFY(!r.error.isEmpty());
        QCOMPARE(r.error, phase + QStringLiteral(" timed out"));
        const Failure expected = phase == u"connect" ? Failure::ConnectTimeout
            : phase == u"send"                       ? Failure::SendTimeout
                                                     : Failure::ReceiveTimeout;
        QCOMPARE(r.failure, expected);
    }

    // The methods show the order of a sync: OPTIONS, MKCOL and PUT for each upload, one PROPFIND,
    // then OPTIONS and GET for each document listed. Each row's list ends with the request that
    // failed, so in the last row c.md is never asked for. A failed listing reports the folder as
    // its document.
    void syncStopsAtTheFirstFailure_data()
    {
        QTest::addColumn<QByteArray>("failOn");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("document");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("methods");
        QTest::newRow("second upload")
            << QByteArray("PUT /dav/Quilvar/b.md") << int(SyncResult::Step::Upload) << "b.md" << 507
            << QByteArray("OPTIONS MKCOL PUT OPTIONS MKCOL PUT");
        QTest::newRow("listing") << QByteArray("PROPFIND /dav/Quilvar/") << int(SyncResult::Step::List) << "/Quilvar/"
                                 << 403 << QByteArray("OPTIONS MKCOL PUT OPTIONS MKCOL PUT PROPFIND");
        QTest::newRow("a download")
            << QByteArray("GET /dav/Quilvar/b.md") << int(SyncResult::Step::Download) << "b.md" << 500
            << QByteArray("OPTIONS MKCOL PUT OPTIONS MKCOL PUT PROPFIND OPTIONS GET OPTIONS GET");
    }
    void syncStopsAtTheFirstFailure()
    {
        QFETCH(QByteArray, failOn);
        QFETCH(int, status);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("a.md")), "a");
        writeFile(dir.filePath(QStringLiteral("b.md")), "b");
        ScriptedServer server([&](const Request &r) {
            // Compares method and target together, so the other requests for the same document,
            // such as its OPTIONS, still succeed and the failure falls on exactly one step.
            if (r.method + ' ' + r.target == failOn)
                return send(status);
            if (r.method == "PROPFIND")
                return send(207, {}, listing({"/dav/Quilvar/a.md", "/dav/Quilvar/b.md", "/dav/Quilvar/c.md"}));
            // The 405 says that the folder is there already, which lets the uploads go on to their
            // PUT.
            return send(r.method == "MKCOL" ? 405 : r.method == "PUT" ? 201 : 200, {}, r.method == "GET" ? "remote" : "");
        });
        Connection connection(Account{server.url(QStringLiteral("/dav")), kUser, kPassword});
        const QList<Upload> uploads = {{dir.filePath(QStringLiteral("a.md")), QStringLiteral("/Quilvar/a.md")},
                                       {dir.filePath(QStringLiteral("b.md")), QStringLiteral("/Quilvar/b.md")}};
        const SyncResult r = QCoro::waitFor(sync(connection, uploads, dir.path()));
        QVERIFY(!r.ok);
        QTEST(int(r.step), "step");
        QTEST(r.document, "document");
        QCOMPARE(r.failure.status, status);
        QTEST(methodsOf(server.requests()), "methods");
    }

    // A name the listing holds twice is put in place twice, in listing order: the copy the
    // sync itself put there may be replaced, and the last one stays.
    void nameListedTwiceKeepsTheLastCopy()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("a.md")), "local");
        int gets = 0;
        ScriptedServer server([&](const Request &r) {
            // "%61" is an escaped "a", so the two hrefs differ as text but both decode to "a.md".
            // A comparison of the raw hrefs would not recognise them as the same name.
            if (r.method == "PROPFIND")
                return send(207, {}, listing({"/dav/Quilvar/a.md", "/dav/Quilvar/%61.md"}));
            // Counts the GETs and gives each its own content, so the file's final text tells which
            // of the two was put in place last.
            if (r.method == "GET")
                return send(200, {}, ++gets == 1 ? "first copy" : "second copy");
            return send(r.method == "MKCOL" ? 405 : r.method == "PUT" ? 201 : 200);
        });
        Connection connection(Account{server.url(QStringLiteral("/dav")), kUser, kPassword});
        const QList<Upload> uploads = {{dir.filePath(QStringLiteral("a.md")), QStringLiteral("/Quilvar/a.md")}};
        const SyncResult r = QCoro::waitFor(sync(connection, uploads, dir.path()));
        QVERIFY2(r.ok, qPrintable(r.failure.describe()));
        QCOMPARE(gets, 2);
        QCOMPARE(readFile(dir.filePath(QStringLiteral("a.md"))), QByteArray("second copy"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("a.md")});
    }

    void syncDownloadsOnlySafeDocumentNames()
    {
        QTemporaryDir parent;
        // The document folder sits one level below the temporary directory, so a name that climbed
        // out with ".." would leave something in the parent, where the test can look for it.
        const QString docDir = parent.filePath(QStringLiteral("Quilvar"));
        QVERIFY(QDir().mkpath(docDir));
        ScriptedServer server([&](const Request &r) {
            if (r.method == "PROPFIND")
                return send(207, {}, listing({"/dav/Quilvar/x.md", "/dav/Quilvar/readme.txt", "/dav/Quilvar/a%5Cb.md",
                                              "/dav/Quilvar/..", "/dav/Quilvar/.", "/dav/Quilvar/notes.md.bak",
                                              "/dav/Quilvar/%2E%2E", "/dav/Quilvar/..%5C..%5Cevil.md",
                                              // A NUL would cut the local name to "README" or ".bashrc".
                                              "/dav/Quilvar/README%00.md", "/dav/Quilvar/%2Ebashrc%00.md",
                                              "/dav/Quilvar/tab%09.md", "/dav/Quilvar/line%0Abreak.md",
                                              "/dav/Quilvar/del%7F.md", "/dav/Quilvar/c1%C2%85.md"}));
            return send(200, {}, r.method == "GET" ? "remote" : "");
        });
        Connection connection(Account{server.url(QStringLiteral("/dav")), kUser, kPassword});
        QList<Progress> progress;
        // No uploads, so the sync starts with the listing and the progress calls all concern
        // downloads.
        const SyncResult r = QCoro::waitFor(sync(connection, {}, docDir, [&](const Progress &p) { progress.append(p); }));
        QVERIFY2(r.ok, qPrintable(r.failure.describe()));
        QByteArrayList gets;
        for (const Request &req : server.requests())
            if (req.method == "GET")
                gets.append(req.target);
        // Names that are not accepted are passed over without a request and without failing the
        // sync. "notes.md.bak" is taken although it does not end in ".md", while "readme.txt" is
        // not. Escaped backslashes (%5C), dot names and control characters, including the two-byte
        // C1 character %C2%85, rule a name out.
        QCOMPARE(gets, (QByteArrayList{"/dav/Quilvar/x.md", "/dav/Quilvar/notes.md.bak"}));
        QCOMPARE(QDir(docDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"notes.md.bak", "x.md"}));
        QCOMPARE(QDir(parent.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Quilvar"});
        // Two documents give three calls: done counts from 0 before the first to 2 at the end. The
        // total of 2 covers only the names accepted, not the 14 entries listed.
        QCOMPARE(progress.size(), 3);
        QCOMPARE(progress[0].document, QStringLiteral("x.md"));
        QCOMPARE(progress[1].done, 1);
        QCOMPARE(progress[2].done, 2);
        QCOMPARE(progress[2].total, 2);
    }

    // A stop ends the sync after the transfer under way; what was done stays done.
    void syncStopsWhenAsked_data()
    {
        // The expected step and document name what would have come next, not what was running. A
        // stop during b.md, the last upload, is reported at the listing; one during a.md at the
        // upload of b.md. With r2.md the documents r0, r1 and r2 are fetched, hence three GETs,
        // and r3.md is named.
        QTest::addColumn<QString>("stopAt");  // the document whose transfer asks to stop
        QTest::addColumn<int>("entries");     // remote documents listed
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("document");
        QTest::addColumn<int>("gets");
        QTest::newRow("during the second upload")
            << "b.md" << 3 << int(SyncResult::Step::List) << "/Quilvar/" << 0;
        QTest::newRow("during the first upload") << "a.md" << 3 << int(SyncResult::Step::Upload) << "b.md" << 0;
        QTest::newRow("among 100,000 downloads")
            << "r2.md" << 100000 << int(SyncResult::Step::Download) << "r3.md" << 3;
    }
    void syncStopsWhenAsked()
    {
        QFETCH(QString, stopAt);
        QFETCH(int, entries);
        QFETCH(int, gets);
        QTemporaryDir dir;
        const QString docDir = dir.filePath(QStringLiteral("docs"));
        QVERIFY(QDir().mkpath(docDir));
        writeFile(docDir + QStringLiteral("/a.md"), "a");
        writeFile(docDir + QStringLiteral("/b.md"), "b");
        // Written tersely (about 100 bytes an entry) to keep 100,000 entries well inside the bounds.
        QByteArray body = "<multistatus xmlns=\"DAV:\"><response><href>/dav/Quilvar/</href><propstat><prop>"
                          "<resourcetype><collection/></resourcetype></prop><status>200</status></propstat></response>";
        // Each entry takes about 112 bytes, so 100,000 of them make roughly 11 MB, which has to
        // stay below the cap on bodies held in memory. The hrefs are relative, so the client has
        // to resolve them against the folder.
        for (int i = 0; i < entries; ++i)
            body += "<response><href>r" + QByteArray::number(i)
                + ".md</href><propstat><prop><resourcetype/></prop><status>200</status></propstat></response>";
        body += "</multistatus>";
        ScriptedServer server([&](const Request &r) {
            if (r.method == "PROPFIND")
                return send(207, {}, body);
            return send(r.method == "MKCOL" ? 405 : r.method == "PUT" ? 201 : 200, {}, r.method == "GET" ? "remote" : "");
        });
        Connection connection(Account{server.url(QStringLiteral("/dav")), kUser, kPassword});
        const QList<Upload> uploads = {{docDir + QStringLiteral("/a.md"), QStringLiteral("/Quilvar/a.md")},
                                       {docDir + QStringLiteral("/b.md"), QStringLiteral("/Quilvar/b.md")}};
        std::stop_source stopper;
        // The progress callback is how the test acts in the middle of a sync: it asks for the stop
        // when the named document is reported. Asking again is harmless, as request_stop has an
        // effect only once.
        const SyncResult r = QCoro::waitFor(sync(connection, uploads, docDir, [&](const Progress &p) {
            if (p.document == stopAt)
                stopper.request_stop();
        }, stopper.get_token()));

        QVERIFY(!r.ok);
        // A stop is reported as not ok with a failure of its own, so a caller can tell it from an
        // error. Its description is the bare word, without method or status.
        QCOMPARE(r.failure.failure, Failure::Stopped);
        QCOMPARE(r.failure.describe(), QStringLiteral("stopped"));
        QTEST(int(r.step), "step");
        QTEST(r.document, "document");
        // The transfer under way when asked ran to its end, and nothing after it.
        QByteArrayList puts, got;
        for (const Request &req : server.requests()) {
            if (req.method == "PUT")
                puts.append(req.target);
            if (req.method == "GET")
                got.append(req.target);
        }
        // a.md is the first of two uploads, so stopping there leaves one PUT. In the other rows
        // both uploads are complete before the stop takes effect.
        const int uploaded = stopAt == u"a.md" ? 1 : 2;
        QCOMPARE(int(puts.size()), uploaded);
        QCOMPARE(int(got.size()), gets);
        // The downloads have names unlike the two local files, so each adds one: 2 + 3 = 5 files
        // in the row with 100,000 entries, and just the two originals in the others.
        QCOMPARE(int(QDir(docDir).entryList(QDir::Files).size()), 2 + gets);
    }
};

// Runs the tests with a QCoreApplication: the event loop that sockets and coroutines need, but no
// display. As the class is declared in a source file, its moc output has to be included below for
// the slots to be found.
QTEST_GUILESS_MAIN(TestWebdavScripted)
#include "tst_webdav_scripted.moc"
