// The WebDAV client and the sync against a real Apache httpd with mod_dav,
// once behind Basic and once behind Digest, with a non-ASCII password.
#include "fresh_remote.h"
#include "tmpfs_mount.h"

#include "webdav/connection.h"
#include "webdav/operations.h"
#include "webdav/sync.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QCoro/QCoroTask>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace webdav;

namespace {

// Gives the same empty array for a file that can't be opened as for an empty one. The tests
// compare against non-empty bytes, so a missing file still fails the comparison.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates missing parent folders first, so a test can name "old/inner.md" without making "old"
// itself. The result of mkpath is not looked at, because opening the file fails anyway when its
// folder is missing. An existing file is truncated.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Top-level file names of a folder, sorted.
QStringList filesIn(const QString &dir)
{
    // Hidden is included so that a dot file left behind shows up when a test compares the whole
    // list. QDir::System is not, so FIFOs and device nodes are left out. The explicit sort gives
    // the same order as the sorted lists the tests compare with.
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

// Every entry of a folder, whatever its kind, sorted.
QStringList entriesIn(const QString &dir)
{
    // QDir::System adds what filesIn leaves out: FIFOs, device nodes and broken links. Tests use
    // this to prove that a folder holds exactly the expected entries and no leftovers.
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// The kind of a directory entry itself (a link is a link), 0 when there is none.
mode_t kindOf(const QString &path)
{
    // lstat looks at the link itself where stat would follow it, so a link swapped for a copy of
    // its target gives a different value. The mask drops the permission bits, leaving the type
    // alone to compare.
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// Runs a shell command in a process of its own, the way another program would touch a file.
bool runShell(const QString &script, const QStringList &arguments)
{
    // The second "sh" fills $0, so the first of the arguments is $1. Paths arrive as separate
    // words and need no quoting beyond "$1" in the script. execute() blocks until the shell ends,
    // so the change is on disk when this returns; a shell that can't start or crashes gives a
    // negative code and counts as false.
    return QProcess::execute(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")}
                                                       + arguments)
        == 0;
}

// What a sync from a rescan of docDir would upload: its regular files at the top.
QList<Upload> uploadsOf(const QString &docDir)
{
    // Built on filesIn, so it neither enters sub-folders nor lists a FIFO. For docDir "/tmp/d"
    // holding "a.md" it gives the pair "/tmp/d/a.md" and kRemoteFolder + "a.md".
    QList<Upload> uploads;
    for (const QString &name : filesIn(docDir))
        uploads.append({docDir + QLatin1Char('/') + name, kRemoteFolder + name});
    return uploads;
}

} // namespace

// Each test function works in a remote folder of its own with a random name, so the tests share
// nothing but m_apache and can run in any order. Most use two connections: one prepares and
// inspects the server like another client, the other is the one under test. QCoro::waitFor runs
// the event loop until a request or sync has finished, which lets the tests read as plain
// sequential code.
class TestWebdavApache : public QObject
{
    Q_OBJECT

private:
    // Empty until initTestCase fills it. freshRemote and the tests dereference it unchecked, which
    // holds because Qt Test runs no test function after initTestCase has failed.
    std::optional<ApacheFixture> m_apache;

    // A connection to a fresh, empty remote folder below /basic/ or /digest/.
    std::unique_ptr<Connection> freshRemote(const QString &kind, QString *folderOut = nullptr,
                                            const QString &password = ApacheFixture::password())
    {
        // The folder is made over a separate connection with the right password; the password
        // argument reaches only the connection returned here.
        const QString url = makeFreshRemote(*m_apache, kind, folderOut);
        if (url.isEmpty())
            return nullptr;
        // Nothing has been sent on this connection yet, so its first request still has to meet the
        // authentication challenge.
        return std::make_unique<Connection>(Account{url, ApacheFixture::user(), password});
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A missing fixture is a failure and not a skip, so a run without the server can't pass
        // unnoticed.
        m_apache = ApacheFixture::fromEnvironment();
        QVERIFY2(m_apache, "the quilvar_apache fixture is not running (QUILVAR_APACHE_DIR)");
    }

    // Qt Test pairs a function ending in _data with the test of the same name and runs that test
    // once per row, here once for Basic and once for Digest.
    void checkPassesWithAndWithoutTrailingSlash_data() { addAuthKinds(); }
    void checkPassesWithAndWithoutTrailingSlash()
    {
        QFETCH(QString, kind);
        QString folder;
        const auto remote = freshRemote(kind, &folder);
        QVERIFY(remote);
        // folder ends in a slash, so chopped(1) turns "/basic/t-x/" into "/basic/t-x". Each URL
        // gets a new Connection, since one that had already answered the challenge would send
        // fewer than two requests.
        for (const QString &url : {m_apache->url(folder), m_apache->url(folder.chopped(1))}) {
            Connection connection(Account{url, ApacheFixture::user(), ApacheFixture::password()});
            const Result r = QCoro::waitFor(check(connection));
            QVERIFY2(r.ok, qPrintable(url + QStringLiteral(": ") + r.describe()));
            QCOMPARE(connection.requestsSent(), 2); // challenged once, then answered
        }
    }

    void wrongPasswordFailsTheCheck_data() { addAuthKinds(); }
    void wrongPasswordFailsTheCheck()
    {
        QFETCH(QString, kind);
        QString folder;
        // Only the folder is wanted here; the connection that comes with it is dropped at once.
        // The folder exists, so a failure below can't come from a missing path.
        QVERIFY(freshRemote(kind, &folder));
        // Same characters but Latin-1 bytes would be a different password; so would a typo.
        Connection connection(Account{m_apache->url(folder), ApacheFixture::user(), QStringLiteral("pä密")});
        const Result r = QCoro::waitFor(check(connection));
        QVERIFY(!r.ok);
        // The refusal has to come through as the server's own status, together with the method
        // that met it, since that is what describe() has to work with.
        QCOMPARE(r.status, 401);
        QCOMPARE(r.method, QByteArray("OPTIONS"));
        // One request draws the challenge and one answers it with the wrong password. A third
        // would mean the client keeps trying credentials the server has already refused.
        QCOMPARE(connection.requestsSent(), 2);
    }

    void fullSyncBothWays_data() { addAuthKinds(); }
    void fullSyncBothWays()
    {
        QFETCH(QString, kind);
        QString folder;
        // This connection plays the other client: it fills the remote folder beforehand and reads
        // it afterwards. The sync runs on a connection of its own so that its requests can be
        // counted apart.
        auto connection = freshRemote(kind, &folder);
        QVERIFY(connection);
        QTemporaryDir docs;
        QVERIFY(docs.isValid());
        const QString docDir = docs.path();

        // Local documents, one in a sub-folder; names that mean something in URLs.
        const QList<std::pair<QString, QByteArray>> local = {
            {QStringLiteral("plain.md"), "# plain\n"},
            {QStringLiteral("with space.md"), "spaces\n"},
            {QStringLiteral("100% sure.md"), "percent\n"},
            {QStringLiteral("tag #1.md"), "hash\n"},
            {QStringLiteral("what?.md"), "question\n"},
            {QStringLiteral("中文笔记.md"), "中文内容\n"},
            {QStringLiteral("old/inner.md"), "in a sub-folder\n"},
        };
        QList<Upload> uploads;
        for (const auto &[relative, bytes] : local) {
            const QString path = docDir + QLatin1Char('/') + relative;
            QVERIFY(writeFile(path, bytes));
            // The remote folder is flat: section('/', -1) keeps what follows the last slash, so
            // "old/inner.md" goes up as "inner.md" and "plain.md" stays whole. Two documents with
            // the same last part would land on one remote name.
            uploads.append({path, kRemoteFolder + relative.section(QLatin1Char('/'), -1)});
        }

        // Remote-only entries, put there by another client.
        const QList<std::pair<QString, QByteArray>> remoteOnly = {
            {QStringLiteral("from elsewhere.md"), "remote only\n"},
            {QStringLiteral("notes.md.bak"), "a backup\n"},
            {QStringLiteral("readme.txt"), "not a document\n"},
            {QStringLiteral("back\\slash.md"), "never written locally\n"},
        };
        // WebDAV refuses a PUT into a collection that does not exist, so the folder has to be made
        // before the remote-only files.
        QCOMPARE(QCoro::waitFor(connection->request("MKCOL", kRemoteFolder)).status, 201);
        for (const auto &[name, bytes] : remoteOnly)
            QCOMPARE(QCoro::waitFor(connection->request("PUT", kRemoteFolder + name, bytes)).status, 201);
        // Let the log catch up with the set-up requests before marking where the sync starts.
        m_apache->waitForLogLines(0, folder, 2 + connection->requestsSent());
        // A byte offset into the log. The 2 in the wait above covers the requests makeFreshRemote
        // sent over its own connection. A set-up line written after this mark would be counted
        // with the sync's and upset both the line count and the connection count at the end.
        const qint64 logStart = m_apache->logSize();

        // Opened after the mark, so requestsSent() and the log lines past logStart cover the same
        // requests, those of check() included.
        Connection syncConnection(Account{m_apache->url(folder), ApacheFixture::user(), ApacheFixture::password()});
        QVERIFY(QCoro::waitFor(check(syncConnection)).ok);
        QList<Progress> progress;
        // The callback runs while waitFor is still waiting, so capturing progress by reference is
        // fine: the list outlives the sync.
        const SyncResult result = QCoro::waitFor(
            sync(syncConnection, uploads, docDir, [&](const Progress &p) { progress.append(p); }));
        QVERIFY2(result.ok, qPrintable(result.document + QStringLiteral(": ") + result.failure.describe()));
        const QStringList lines = m_apache->waitForLogLines(logStart, folder, syncConnection.requestsSent());

        // Every document both ways; the sub-folder's document also lands at the top.
        QStringList expected = {QStringLiteral("plain.md"), QStringLiteral("with space.md"),
                                QStringLiteral("100% sure.md"), QStringLiteral("tag #1.md"),
                                QStringLiteral("what?.md"), QStringLiteral("中文笔记.md"),
                                QStringLiteral("inner.md"), QStringLiteral("from elsewhere.md"),
                                QStringLiteral("notes.md.bak")};
        // Nine names: the seven local ones by their last part and two of the four remote-only
        // ones. "readme.txt" and "back\slash.md" must not come down, and "old" is a folder, which
        // filesIn does not list.
        expected.sort();
        QCOMPARE(filesIn(docDir), expected);
        // Reads each document at its original relative path, so "old/inner.md" must still be in
        // its sub-folder as well as on the server under "inner.md".
        for (const auto &[relative, bytes] : local) {
            QCOMPARE(readFile(docDir + QLatin1Char('/') + relative), bytes);
            const Response remote = QCoro::waitFor(
                connection->request("GET", kRemoteFolder + relative.section(QLatin1Char('/'), -1)));
            QCOMPARE(remote.status, 200);
            QCOMPARE(remote.body, bytes);
        }
        QCOMPARE(readFile(docDir + QStringLiteral("/inner.md")), QByteArray("in a sub-folder\n"));
        QCOMPARE(readFile(docDir + QStringLiteral("/from elsewhere.md")), QByteArray("remote only\n"));
        // Not downloading a file must not mean deleting it: the entry is still on the server with
        // its old content.
        const Response readme = QCoro::waitFor(connection->request("GET", kRemoteFolder + QStringLiteral("readme.txt")));
        QCOMPARE(readme.body, QByteArray("not a document\n"));

        // Progress counts every transfer and ends complete.
        QVERIFY(!progress.isEmpty());
        // Seven uploads and nine downloads make 16. The seven documents count twice because each
        // one also comes back down.
        QCOMPARE(progress.last().done, int(uploads.size() + expected.size()));
        QCOMPARE(progress.last().total, progress.last().done);

        // One kept-alive connection carries the challenge and every request after it.
        QCOMPARE(lines.size(), syncConnection.requestsSent());
        // The spaces around 401 tie the match to the status field of the log line, so digits
        // inside a port or a path can't satisfy it.
        QVERIFY(lines.first().contains(QStringLiteral(" 401 ")));
        // connectionCount counts distinct client ports; a reconnect would appear as a second port.
        QCOMPARE(ApacheFixture::connectionCount(lines), 1);
    }

    void syncWithoutRemoteFolderOrDocumentsFailsAtTheListing_data() { addAuthKinds(); }
    void syncWithoutRemoteFolderOrDocumentsFailsAtTheListing()
    {
        QFETCH(QString, kind);
        auto connection = freshRemote(kind);
        QVERIFY(connection);
        QTemporaryDir docs;
        // Nothing has made kRemoteFolder on the server and the upload list is empty, so the
        // listing is the first step to notice that the folder is missing.
        const SyncResult result = QCoro::waitFor(sync(*connection, {}, docs.path()));
        QVERIFY(!result.ok);
        // The step matters as much as the status: a 404 alone would not tell a missing folder from
        // a document that vanished before its download.
        QCOMPARE(result.step, SyncResult::Step::List);
        QCOMPARE(result.failure.status, 404);
    }

    // The bound URL as typed: a literal space or Chinese letters in the folder travel
    // percent-encoded, and Digest signs the encoded target.
    void boundFolderNamesTravelEncoded_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("folderName");
        // Two schemes times two folder names give four rows. The scheme is part of the row name
        // because Qt Test reports a failure by that name.
        for (const QString &kind : {QStringLiteral("basic"), QStringLiteral("digest")}) {
            QTest::addRow("%s, literal space", qPrintable(kind)) << kind << QStringLiteral("my dav");
            QTest::addRow("%s, chinese", qPrintable(kind)) << kind << QStringLiteral("中文 盘");
        }
    }
    void boundFolderNamesTravelEncoded()
    {
        QFETCH(QString, kind);
        QFETCH(QString, folderName);
        QString folder;
        auto setup = freshRemote(kind, &folder);
        QVERIFY(setup);
        QCOMPARE(QCoro::waitFor(setup->request("MKCOL", folderName)).status, 201);

        // The name is appended raw and without a closing slash, as in ".../t-x/my dav". Encoding
        // it here would hide whether the client does so itself.
        Connection connection(Account{m_apache->url(folder) + folderName, ApacheFixture::user(),
                                      ApacheFixture::password()});
        const Result checked = QCoro::waitFor(check(connection));
        QVERIFY2(checked.ok, qPrintable(checked.describe()));
        QTemporaryDir docs;
        // The document's name has a space too, so both the bound part and the part added by the
        // sync need encoding.
        const QString local = docs.filePath(QStringLiteral("a b.md"));
        QVERIFY(writeFile(local, "# space\n"));
        const SyncResult result = QCoro::waitFor(sync(connection, {{local, kRemoteFolder + QStringLiteral("a b.md")}},
                                                      docs.path()));
        QVERIFY2(result.ok, qPrintable(result.document + QStringLiteral(": ") + result.failure.describe()));
        // setup is bound one level higher than the connection under test, so the path has to spell
        // out the folder name and "Quilvar". Finding the file there proves that the name was
        // encoded exactly once; encoded twice, it would have been stored under a different one.
        const Response stored = QCoro::waitFor(setup->request("GET", folderName + QStringLiteral("/Quilvar/a b.md")));
        QCOMPARE(stored.status, 200);
        QCOMPARE(stored.body, QByteArray("# space\n"));
    }

    // A FIFO or device among the documents is never read: its upload fails, the ones
    // before it stay uploaded. A link to one is never followed: it is passed over.
    void syncReportsAnOddFileAsAFailedUpload_data()
    {
        QTest::addColumn<QString>("odd");
        QTest::addColumn<bool>("passedOver");
        // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never
        // ends. A sync that simply opened either one would hang or read without limit.
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("link to /dev/zero") << "zero" << true;
    }
    void syncReportsAnOddFileAsAFailedUpload()
    {
        QFETCH(QString, odd);
        QFETCH(bool, passedOver);
        QString folder;
        auto setup = freshRemote(QStringLiteral("basic"), &folder);
        QVERIFY(setup);
        QTemporaryDir docs;
        const QString first = docs.filePath(QStringLiteral("first.md"));
        const QString oddPath = docs.filePath(QStringLiteral("odd.md"));
        QVERIFY(writeFile(first, "first\n"));
        if (odd == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(oddPath).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), oddPath));

        Connection connection(Account{m_apache->url(folder), ApacheFixture::user(), ApacheFixture::password()});
        QVERIFY(QCoro::waitFor(check(connection)).ok);
        // Written by hand because uploadsOf would leave the FIFO out. The order counts: first.md
        // comes before the odd entry, so the check for it further down shows that an earlier
        // upload survives a later failure.
        const QList<Upload> uploads = {{first, kRemoteFolder + QStringLiteral("first.md")},
                                       {oddPath, kRemoteFolder + QStringLiteral("odd.md")}};
        const SyncResult result = QCoro::waitFor(sync(connection, uploads, docs.path()));
        QCOMPARE(result.ok, passedOver);
        // For the FIFO, the result has to name the upload step, the document by its bare name, and
        // a cause found locally and not an answer from the server.
        if (!passedOver) {
            QCOMPARE(result.step, SyncResult::Step::Upload);
            QCOMPARE(result.document, QStringLiteral("odd.md"));
            QCOMPARE(result.failure.failure, Failure::NotRegularFile);
        }
        QCOMPARE(QCoro::waitFor(setup->request("GET", kRemoteFolder + QStringLiteral("first.md"))).body,
                 QByteArray("first\n"));
        // Holds for both rows: whether the entry failed or was passed over, not even an empty file
        // may appear under its name.
        QCOMPARE(QCoro::waitFor(setup->request("GET", kRemoteFolder + QStringLiteral("odd.md"))).status, 404);
    }

    // Another program changes a document after its upload and before its download: the
    // change stays here and goes up with the next sync. A document changed only on the
    // server in that moment still comes down.
    void changeDuringTheSyncIsKept_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("expected");
        // "old text 1\n" and "new text 2\n" are both 11 bytes long, so comparing sizes would miss
        // this change. The rename row instead puts a different file under the same name, and the
        // create row has no earlier local file to compare with at all.
        QTest::newRow("rewritten in place, same size") << "rewrite" << QByteArray("new text 2\n");
        QTest::newRow("replaced through a rename") << "rename" << QByteArray("renamed over\n");
        QTest::newRow("created after the list was taken") << "create" << QByteArray("made meanwhile\n");
        QTest::newRow("changed on the server only") << "server" << QByteArray("server text\n");
    }
    void changeDuringTheSyncIsKept()
    {
        QFETCH(QString, change);
        QFETCH(QByteArray, expected);
        QString folder;
        auto setup = freshRemote(QStringLiteral("basic"), &folder);
        QVERIFY(setup);
        QTemporaryDir docs;
        const QString docDir = docs.path();
        const QString path = docs.filePath(QStringLiteral("doc.md"));
        QVERIFY(writeFile(docs.filePath(QStringLiteral("first.md")), "first\n"));
        // Here doc.md starts out on the server alone, so it is missing from the upload list and
        // reaches the sync purely as a download.
        if (change == u"create") {
            QCOMPARE(QCoro::waitFor(setup->request("MKCOL", kRemoteFolder)).status, 201);
            QCOMPARE(QCoro::waitFor(setup->request("PUT", kRemoteFolder + QStringLiteral("doc.md"), "server copy\n"))
                         .status,
                     201);
        } else {
            QVERIFY(writeFile(path, "old text 1\n"));
        }
        // Taken before anything changes: it holds doc.md and first.md, or first.md alone in the
        // "create" row.
        const QList<Upload> uploads = uploadsOf(docDir);

        // The moment doc.md's download begins, its upload is done.
        bool changed = false;
        const auto changeIt = [&] {
            if (change == u"rewrite")
                return runShell(QStringLiteral("printf 'new text 2\\n' > \"$1\""), {path});
            // Writes a second file next to the document and moves it into place, as many editors
            // save. After the mv no ".new" file remains, so the check of the folder's entries
            // still finds two.
            if (change == u"rename")
                return runShell(QStringLiteral("printf 'renamed over\\n' > \"$1.new\" && mv \"$1.new\" \"$1\""),
                                {path});
            if (change == u"create")
                return runShell(QStringLiteral("printf 'made meanwhile\\n' > \"$1\""), {path});
            // The server row goes through curl, so the change comes from another client while the
            // sync is under way. "-T -" uploads standard input, and "-f" turns an HTTP error into
            // a non-zero exit, which runShell reports as false.
            const QString url = m_apache->url(folder + QStringLiteral("Quilvar/doc.md"));
            return runShell(QStringLiteral("printf 'server text\\n' | curl -sSf -u \"$1\" -T - \"$2\""),
                            {ApacheFixture::user() + QLatin1Char(':') + ApacheFixture::password(), url});
        };
        Connection connection(Account{m_apache->url(folder), ApacheFixture::user(), ApacheFixture::password()});
        QVERIFY(QCoro::waitFor(check(connection)).ok);
        const SyncResult first = QCoro::waitFor(sync(connection, uploads, docDir, [&](const Progress &p) {
            // done counts uploads first and downloads after them. With two uploads, doc.md
            // reported at done 0 or 1 is still the upload phase; from 2 on it is the download. The
            // changed flag keeps a later report for the same document from repeating the change.
            if (p.document == u"doc.md" && p.done >= uploads.size() && !changed)
                changed = changeIt();
        }));
        QVERIFY2(first.ok, qPrintable(first.document + QStringLiteral(": ") + first.failure.describe()));
        // Without this the test could pass although the callback never met its moment and nothing
        // was changed.
        QVERIFY(changed);
        QCOMPARE(readFile(path), expected);
        // Lists every kind of entry, hidden ones too, so a temporary file left by a download that
        // was given up would show.
        QCOMPARE(entriesIn(docDir), (QStringList{QStringLiteral("doc.md"), QStringLiteral("first.md")}));

        Connection again(Account{m_apache->url(folder), ApacheFixture::user(), ApacheFixture::password()});
        QVERIFY(QCoro::waitFor(check(again)).ok);
        // The folder is scanned again, which is how a doc.md created during the first sync gets
        // into the upload list. After this run both sides must hold the expected text.
        const SyncResult second = QCoro::waitFor(sync(again, uploadsOf(docDir), docDir));
        QVERIFY2(second.ok, qPrintable(second.document + QStringLiteral(": ") + second.failure.describe()));
        QCOMPARE(readFile(path), expected);
        QCOMPARE(QCoro::waitFor(setup->request("GET", kRemoteFolder + QStringLiteral("doc.md"))).body, expected);
    }

    // Names at the length limit of a real file system, in one-, two- and four-byte
    // characters: the document goes up, comes back over itself, and one only on the
    // server comes down.
    void longNamesSyncBothWays_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("count");
        // The ".md" adds three bytes: 247 + 3 = 250, 2 * 124 + 3 = 251, 4 * 62 + 3 = 251. The
        // usual limit for a name is 255 bytes, not characters, so the rows at 255 leave no room to
        // add even one byte, for instance for a temporary name derived from the document's.
        QTest::newRow("ASCII, 250 bytes") << QStringLiteral("x") << 247;
        QTest::newRow("ASCII, 255 bytes") << QStringLiteral("x") << 252;
        QTest::newRow("Latin-1 letters, 251 bytes") << QStringLiteral("\u00e9") << 124;
        QTest::newRow("Latin-1 letters, 255 bytes") << QStringLiteral("\u00e9") << 126;
        QTest::newRow("emoji, 251 bytes") << QStringLiteral("\U0001F600") << 62;
        QTest::newRow("emoji, 255 bytes") << QStringLiteral("\U0001F600") << 63;
    }
    void longNamesSyncBothWays()
    {
        QFETCH(QString, unit);
        QFETCH(int, count);
        const QString local = unit.repeated(count) + QStringLiteral(".md");
        // One unit is traded for an "r", which gives a different name that is never longer than
        // the local one: with 63 emoji it has 1 + 4 * 62 + 3 = 252 bytes.
        const QString remoteOnly = QStringLiteral("r") + unit.repeated(count - 1) + QStringLiteral(".md");
        // Guards the table: a row whose count does not fit its unit fails here and not as a
        // puzzling sync error.
        QVERIFY(local.toUtf8().size() >= 250 && local.toUtf8().size() <= 255);
        QString folder;
        auto setup = freshRemote(QStringLiteral("digest"), &folder);
        QVERIFY(setup);
        QCOMPARE(QCoro::waitFor(setup->request("MKCOL", kRemoteFolder)).status, 201);
        QCOMPARE(QCoro::waitFor(setup->request("PUT", kRemoteFolder + remoteOnly, "from the server\n")).status, 201);
        QTemporaryDir docs;
        QVERIFY(writeFile(docs.filePath(local), "written here\n"));

        Connection connection(Account{m_apache->url(folder), ApacheFixture::user(), ApacheFixture::password()});
        QVERIFY(QCoro::waitFor(check(connection)).ok);
        const SyncResult result = QCoro::waitFor(sync(connection, uploadsOf(docs.path()), docs.path()));
        QVERIFY2(result.ok, qPrintable(result.document + QStringLiteral(": ") + result.failure.describe()));

        QStringList both{local, remoteOnly};
        both.sort();
        QCOMPARE(entriesIn(docs.path()), both);
        QCOMPARE(readFile(docs.filePath(local)), QByteArray("written here\n"));
        QCOMPARE(readFile(docs.filePath(remoteOnly)), QByteArray("from the server\n"));
        // Compares the names as the client decodes them from the listing, so a name cut short or
        // decoded wrongly on the way back is caught even if the upload itself was right.
        const ListResult listed = QCoro::waitFor(list(*setup));
        QVERIFY2(listed.result.ok, qPrintable(listed.result.describe()));
        QStringList remote;
        for (const Entry &entry : listed.entries)
            remote.append(entry.name);
        remote.sort();
        QCOMPARE(remote, both);
        QCOMPARE(QCoro::waitFor(setup->request("GET", kRemoteFolder + local)).body, QByteArray("written here\n"));
    }

    // The documents folder, itself reached through a link, is where the sync stops: what a
    // link in it leads to is neither sent nor written, and a FIFO or device is never
    // replaced. The server's copy of such an entry stays as it was.
    void documentsFolderIsTheBoundary_data()
    {
        QTest::addColumn<QString>("odd");
        QTest::addColumn<bool>("listed");  // among the documents to upload, as a scan lists it
        QTest::newRow("link to a file outside") << "file link" << true;
        QTest::newRow("link to a folder outside") << "folder link" << true;
        QTest::newRow("document behind a folder link") << "behind link" << true;
        // Not listed, as a scan with filesIn would leave it out. The sync then meets this entry
        // only as the place where the server's odd.md would be written.
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("device node") << "device" << false;
    }
    void documentsFolderIsTheBoundary()
    {
        QFETCH(QString, odd);
        QFETCH(bool, listed);
        QTemporaryDir root;
        const QString outside = root.filePath(QStringLiteral("outside"));
        const QString real = root.filePath(QStringLiteral("real"));
        const QString docDir = root.filePath(QStringLiteral("Quilvar"));
        QVERIFY(writeFile(outside + QStringLiteral("/outside2.txt"), "outside secret\n"));
        QVERIFY(writeFile(outside + QStringLiteral("/folder/inner.md"), "outside inner\n"));
        QVERIFY(QDir().mkpath(real));
        // Declared after root, so it is destroyed first, before the temporary folder that holds
        // its mount point.
        std::optional<TmpfsMount> tmpfs;
        if (odd == u"device") {
            // A node of our own on a private file system, never one of the system's.
            tmpfs.emplace(real, "size=1m,mode=0700");
            // The mount has to be in place before anything is written to the folder; files put
            // there earlier would be hidden beneath it.
            SKIP_UNLESS_MOUNTED(*tmpfs);
        }
        // From here on the tests reach the real folder through a link. The link to the documents
        // folder itself must be followed, while links inside it must not.
        QVERIFY(QFile::link(real, docDir));
        QVERIFY(writeFile(docDir + QStringLiteral("/plain.md"), "plain\n"));

        const QString oddPath = docDir + QStringLiteral("/odd.md");
        QString uploadPath = oddPath;
        if (odd == u"file link") {
            QVERIFY(QFile::link(outside + QStringLiteral("/outside2.txt"), oddPath));
        } else if (odd == u"folder link") {
            QVERIFY(QFile::link(outside + QStringLiteral("/folder"), oddPath));
        } else if (odd == u"behind link") {
            // As a list taken before the folder was swapped for a link would name it.
            QVERIFY(QFile::link(outside + QStringLiteral("/folder"), oddPath));
            // Only this row uploads a path other than oddPath: ".../odd.md/inner.md", where the
            // link is a folder in the middle of the path and the last part is a regular file.
            // Looking at the last part alone would not reveal the link.
            uploadPath = oddPath + QStringLiteral("/inner.md");
        } else if (odd == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(oddPath).constData(), 0600), 0);
        } else {
            // Making a device node needs a privilege that the test process may lack even where the
            // mount worked, hence a skip and not a failure.
            if (::mknod(QFile::encodeName(oddPath).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                QSKIP("making a device node is not permitted here");
        }
        // Recorded before the sync so that the same lstat afterwards shows whether the entry was
        // replaced by a regular file.
        const mode_t oddKind = kindOf(oddPath);

        QString folder;
        auto setup = freshRemote(QStringLiteral("basic"), &folder);
        QVERIFY(setup);
        QCOMPARE(QCoro::waitFor(setup->request("MKCOL", kRemoteFolder)).status, 201);
        const QString remoteOdd = kRemoteFolder + QStringLiteral("odd.md");
        // Gives the sync something to download onto the odd entry. Without a server copy, the rule
        // against writing through it would not be tested.
        QCOMPARE(QCoro::waitFor(setup->request("PUT", remoteOdd, "server copy\n")).status, 201);
        QList<Upload> uploads = {{docDir + QStringLiteral("/plain.md"), kRemoteFolder + QStringLiteral("plain.md")}};
        // The last part of the path names the remote file: "odd.md" for the two link rows,
        // "inner.md" for the document behind the folder link.
        if (listed)
            uploads.append({uploadPath, kRemoteFolder + uploadPath.section(QLatin1Char('/'), -1)});

        Connection connection(Account{m_apache->url(folder), ApacheFixture::user(), ApacheFixture::password()});
        QVERIFY(QCoro::waitFor(check(connection)).ok);
        const SyncResult result = QCoro::waitFor(sync(connection, uploads, docDir));
        // Passing over an entry does not fail the sync, in any of the rows.
        QVERIFY2(result.ok, qPrintable(result.document + QStringLiteral(": ") + result.failure.describe()));

        // Nothing outside was read or written.
        QCOMPARE(readFile(outside + QStringLiteral("/outside2.txt")), QByteArray("outside secret\n"));
        // The whole folder is compared, so a file newly written through the link would show as
        // well as a changed one.
        QCOMPARE(entriesIn(outside + QStringLiteral("/folder")), QStringList{QStringLiteral("inner.md")});
        QCOMPARE(readFile(outside + QStringLiteral("/folder/inner.md")), QByteArray("outside inner\n"));
        QCOMPARE(QCoro::waitFor(setup->request("GET", remoteOdd)).body, QByteArray("server copy\n"));
        // A file of this name could come only from the row behind the folder link; its absence
        // shows that the content outside was not sent.
        QCOMPARE(QCoro::waitFor(setup->request("GET", kRemoteFolder + QStringLiteral("inner.md"))).status, 404);
        // The odd entry is what it was, and the plain document went both ways.
        QCOMPARE(kindOf(oddPath), oddKind);
        QCOMPARE(QCoro::waitFor(setup->request("GET", kRemoteFolder + QStringLiteral("plain.md"))).body,
                 QByteArray("plain\n"));
        QCOMPARE(readFile(docDir + QStringLiteral("/plain.md")), QByteArray("plain\n"));
        // Looks at the link's target directly: the two entries and nothing else, so no temporary
        // file was left on the real side either.
        QCOMPARE(entriesIn(real), (QStringList{QStringLiteral("odd.md"), QStringLiteral("plain.md")}));
    }

    void removeExistingAndMissing_data() { addAuthKinds(); }
    void removeExistingAndMissing()
    {
        QFETCH(QString, kind);
        auto connection = freshRemote(kind);
        QVERIFY(connection);
        QVERIFY(QCoro::waitFor(check(*connection)).ok);
        QTemporaryDir docs;
        const QString local = docs.filePath(QStringLiteral("gone soon #1.md"));
        QVERIFY(writeFile(local, "bye\n"));
        // A "#" sent unencoded would end the path there, and the request would be for a different
        // name.
        const QString remote = kRemoteFolder + QStringLiteral("gone soon #1.md");
        QVERIFY(QCoro::waitFor(upload(*connection, local, remote)).ok);

        // Qualified because the C library has a remove() of its own.
        const Result removed = QCoro::waitFor(webdav::remove(*connection, remote));
        QVERIFY2(removed.ok, qPrintable(removed.describe()));
        QCOMPARE(QCoro::waitFor(connection->request("GET", remote)).status, 404);

        // Removing what is already gone counts as success, since the wanted state is reached. The
        // 404 stays in the status, so a caller can still tell the two cases apart.
        const Result again = QCoro::waitFor(webdav::remove(*connection, remote));
        QVERIFY(again.ok);
        QCOMPARE(again.status, 404);
    }
};

// Provides a main() with a core application and its event loop, which the network requests need,
// but without a display. The include after it is required because the Q_OBJECT class is defined in
// a source file.
QTEST_GUILESS_MAIN(TestWebdavApache)
#include "tst_webdav_apache.moc"
