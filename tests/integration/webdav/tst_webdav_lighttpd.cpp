// The WebDAV client and the sync against a real lighttpd with mod_webdav, once behind
// Basic and once behind Digest, with a non-ASCII password. lighttpd answers a PUT over an
// existing file with 204 and no length, and OPTIONS on a missing file with a chunked body
// it never ends.
#include "fresh_remote.h"

#include "webdav/connection.h"
#include "webdav/operations.h"
#include "webdav/sync.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QCoro/QCoroTask>

using namespace webdav;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QList<Upload> uploadsOf(const QString &docDir)
{
    QList<Upload> uploads;
    QStringList names = QDir(docDir).entryList(QDir::Files);
    names.sort();
    for (const QString &name : names)
        uploads.append({docDir + QLatin1Char('/') + name, kRemoteFolder + name});
    return uploads;
}

} // namespace

class TestWebdavLighttpd : public QObject
{
    Q_OBJECT

private:
    std::optional<ApacheFixture> m_server;

    Account account(const QString &folder, const QString &password = ApacheFixture::password()) const
    {
        return Account{m_server->url(folder), ApacheFixture::user(), password};
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = ApacheFixture::fromEnvironment("QUILVAR_LIGHTTPD_DIR");
        QVERIFY2(m_server, "the quilvar_lighttpd fixture is not running (QUILVAR_LIGHTTPD_DIR)");
    }

    // The first request goes without credentials, the second answers the challenge; a
    // password that differs in one letter is refused.
    void checkAnswersTheChallenge_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        for (const QString &kind : {QStringLiteral("basic"), QStringLiteral("digest")}) {
            QTest::addRow("%s, right password", qPrintable(kind)) << kind << ApacheFixture::password() << 200;
            QTest::addRow("%s, wrong password", qPrintable(kind)) << kind << QStringLiteral("pä密") << 401;
        }
    }
    void checkAnswersTheChallenge()
    {
        QFETCH(QString, kind);
        QFETCH(QString, password);
        QFETCH(int, status);
        QString folder;
        QVERIFY(!makeFreshRemote(*m_server, kind, &folder).isEmpty());
        Connection connection(account(folder, password));
        const Result r = QCoro::waitFor(check(connection));
        QCOMPARE(r.ok, status == 200);
        QCOMPARE(r.status, status);
        QCOMPARE(connection.requestsSent(), 2);
    }

    // Sync after sync with documents changed on both sides: every PUT after the first
    // replaces a file, which lighttpd answers with 204 and no length.
    void repeatedSyncsCarryEveryChange_data() { addAuthKinds(); }
    void repeatedSyncsCarryEveryChange()
    {
        QFETCH(QString, kind);
        QString folder;
        QVERIFY(!makeFreshRemote(*m_server, kind, &folder).isEmpty());
        Connection other(account(folder));
        QTemporaryDir docs;
        QVERIFY(docs.isValid());
        const QStringList names = {QStringLiteral("a.md"), QStringLiteral("b b.md"), QStringLiteral("中文.md")};
        int syncRequests = 0;

        for (int round = 1; round <= 3; ++round) {
            const QByteArray mark = "round " + QByteArray::number(round) + '\n';
            for (const QString &name : names)
                QVERIFY(writeFile(docs.filePath(name), name.toUtf8() + ' ' + mark));
            // A new document from another client, to come down.
            if (round == 1)
                QCOMPARE(QCoro::waitFor(other.request("MKCOL", kRemoteFolder)).status, 201);
            const QString fromOther = QStringLiteral("from other %1.md").arg(round);
            QCOMPARE(QCoro::waitFor(other.request("PUT", kRemoteFolder + fromOther, "remote " + mark)).status, 201);
            // lighttpd writes its log in batches: let it catch up with every earlier request
            // (the fresh folder's challenge and MKCOL among them) before marking the start.
            m_server->waitForLogLines(0, folder, 2 + other.requestsSent() + syncRequests);
            const qint64 logStart = m_server->logSize();

            Connection connection(account(folder));
            QVERIFY(QCoro::waitFor(check(connection)).ok);
            const SyncResult result = QCoro::waitFor(sync(connection, uploadsOf(docs.path()), docs.path()));
            QVERIFY2(result.ok, qPrintable(QStringLiteral("round %1, ").arg(round) + result.document
                                           + QStringLiteral(": ") + result.failure.describe()));

            // The challenge, then every authenticated request. Once every document is there,
            // one kept-alive connection carries them all. Before, lighttpd answers the probe
            // of a missing one with a body it never ends, the probe leaves its connection,
            // and lighttpd, which logs a request as it ends, never logs it.
            const int logged = connection.requestsSent() - (round == 1 ? int(names.size()) : 0);
            const QStringList lines = m_server->waitForLogLines(logStart, folder, logged);
            QCOMPARE(lines.size(), logged);
            QVERIFY(lines.first().contains(QStringLiteral(" 401 ")));
            syncRequests += logged;
            if (round > 1) {
                QCOMPARE(ApacheFixture::connectionCount(lines.mid(1)), 1);
                QCOMPARE(lines.filter(QStringLiteral(" PUT 204 ")).size(), names.size() + round - 1);
            }

            for (const QString &name : names) {
                const Response stored = QCoro::waitFor(other.request("GET", kRemoteFolder + name));
                QCOMPARE(stored.status, 200);
                QCOMPARE(stored.body, name.toUtf8() + ' ' + mark);
            }
            QCOMPARE(readFile(docs.filePath(fromOther)), "remote " + mark);
        }
    }

    // An upload, its removal and a removal of what is gone: lighttpd answers both
    // DELETEs without a body.
    void removeExistingAndMissing_data() { addAuthKinds(); }
    void removeExistingAndMissing()
    {
        QFETCH(QString, kind);
        QString folder;
        QVERIFY(!makeFreshRemote(*m_server, kind, &folder).isEmpty());
        Connection connection(account(folder));
        QVERIFY(QCoro::waitFor(check(connection)).ok);
        const QString remote = kRemoteFolder + QStringLiteral("gone soon #1.md");
        QVERIFY(QCoro::waitFor(uploadBytes(connection, "bye\n", remote)).ok);
        QVERIFY(QCoro::waitFor(uploadBytes(connection, "bye again\n", remote)).ok);
        QCOMPARE(QCoro::waitFor(connection.request("GET", remote)).body, QByteArray("bye again\n"));

        const Result removed = QCoro::waitFor(webdav::remove(connection, remote));
        QVERIFY2(removed.ok, qPrintable(removed.describe()));
        QCOMPARE(QCoro::waitFor(connection.request("GET", remote)).status, 404);
        const Result again = QCoro::waitFor(webdav::remove(connection, remote));
        QVERIFY(again.ok);
        QCOMPARE(again.status, 404);
    }
};

QTEST_GUILESS_MAIN(TestWebdavLighttpd)
#include "tst_webdav_lighttpd.moc"
