/*
 * Drives the real window in file mode against a scripted local HTTP server and checks what the
 * user sees when cloud work is refused, cannot connect, is cut off or stalls. Each test scripts
 * the server's answers by request method, resets the shared app() state to point at that server,
 * sets the documents folder and only then builds and shows the window. It calls the FilePage state
 * directly to start a removal or a sync, then lets the event loop turn until the expected dialog
 * or progress widget turns up. Widgets are found by object name, so renaming one in the pages
 * breaks these tests.
 */
#include "scripted_server.h"

#include "pages/dialogs/notice_dialog.h"
#include "pages/files/file_page.h"
#include "pages/restart_wrapper.h"
#include "system/preferences.h"
#include "utils/app_state.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

// The temporary home belongs to the test object, so settings and documents under it last through
// all the tests. The two tests that check folder contents or transfer counts use a QTemporaryDir
// of their own, so documents left here cannot add to their results.
class FileCloudFaultsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

    // A fresh state in file mode, bound to url.
    static void bindInFileMode(const QString &url, const StringTable *lang)
    {
        // Assigning a new AppState drops whatever an earlier test left, such as its document list.
        // It also clears docDir and mdFiles, so callers must set those after this call, not
        // before.
        app() = AppState{};
        app().lang = lang;
        app().isFileMode = true;
        app().isBound = true;
        app().davUrl = url;
        app().davAccount = QStringLiteral("u");
        app().davPassword = QStringLiteral("p");
    }

private Q_SLOTS:
    void initTestCase()
    {
        // HOME is redirected before the preferences are loaded, so both lead into the temporary
        // folder instead of the real user's home.
        qputenv("HOME", m_home.path().toUtf8());
        Preferences::instance().load(m_home.filePath(QStringLiteral("settings.json")));
    }

    // A removal the server refuses keeps the confirmation open, with both buttons and the
    // status under its title; nothing local changes. Pressing again retries.
    void failedRemovalKeepsTheConfirmation()
    {
        // Declared before the server because the handler holds a reference to it; it has to
        // outlive the server.
        int deletes = 0;
        ScriptedServer server([&deletes](const ScriptedServer::Request &r) {
            // The count rises before the comparison, so the first DELETE gets 500 and the second
            // gets 204. Other methods fall through to a plain 200, so only the removal itself
            // fails.
            if (r.method == "DELETE")
                return ScriptedServer::Answer{ScriptedServer::response(++deletes == 1 ? 500 : 204)};
            return ScriptedServer::Answer{ScriptedServer::response(200)};
        });
        const QString folder = m_home.filePath(QStringLiteral("Documents/Quilvar"));
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/doc.md");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("text");
        // Closing flushes the text, so the document is complete on disk before the window opens.
        file.close();

        bindInFileMode(server.url(QStringLiteral("/dav")), &englishStringTable());
        app().docDir = folder;
        // The one entry makes index 0 below stand for this document.
        app().mdFiles = {path};
        RestartWrapper window;
        window.resize(1080, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // This pointer comes from the page under the present root; it is not used again once the
        // root is replaced.
        auto *pane = window.findChild<FilePage *>()->state();
        QWidget *root = window.root();

        auto deleting = pane->_deleteFile(0);
        QTRY_COMPARE(NoticeDialog::stack(root).size(), 1);
        NoticeDialog *dialog = NoticeDialog::stack(root).last();
        QCOMPARE(dialog->objectName(), QStringLiteral("deleteCloudDialog"));
        // The first button is the confirming one: its click sends the DELETE that the server
        // answers with 500.
        dialog->card()->buttons().first()->click();
        QTRY_VERIFY(dialog->findChild<QLabel *>(QStringLiteral("cloudDetail")));
        QLabel *detail = dialog->findChild<QLabel *>(QStringLiteral("cloudDetail"));
        QCOMPARE(detail->text(), QStringLiteral("DELETE: The server answered HTTP 500"));
        // The card grows to show the line whole, with no scroll bar in front of it.
        QScrollArea *area = dialog->card()->scrollArea();
        QTRY_VERIFY(detail->isVisible());
        // The label's rectangle is translated into the viewport's coordinates, since the two have
        // different origins. The check is retried because the card may still be growing when the
        // label first appears.
        QTRY_VERIFY(area->viewport()->rect().contains(
            QRect(detail->mapTo(area->viewport(), QPoint(0, 0)), detail->size())));
        QVERIFY(!area->verticalScrollBar()->isVisible());
        QCOMPARE(dialog->card()->buttons().size(), 2);
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(app().mdFiles, QStringList{path});
        // An unchanged root shows that the refused removal did not rebuild the window.
        QCOMPARE(window.root(), root);

        // A QPointer turns null when its widget is destroyed, so it can tell that the old root has
        // gone, where a raw pointer would just dangle.
        QPointer<QWidget> old(root);
        dialog->card()->buttons().first()->click();
        QTRY_VERIFY(old.isNull());
        QTRY_VERIFY(!QFileInfo::exists(path));
        QVERIFY(app().mdFiles.isEmpty());
        // One request for each press: the refused one and the retry, with no hidden repeat between
        // them.
        QCOMPARE(deletes, 2);
    }

    // A failed connection check says why under `cloud_fail`, in the active language.
    void checkFailureNamesItsCause_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<int>("status");  // 0: nobody listens on the port
        QTest::addColumn<QString>("detail");
        QTest::newRow("status, English") << false << 503 << QStringLiteral("OPTIONS: The server answered HTTP 503");
        QTest::newRow("status, Chinese") << true << 401 << QStringLiteral("OPTIONS: 服务器返回 HTTP 401");
        QTest::newRow("refused, English") << false << 0 << QStringLiteral("OPTIONS: The server could not be reached");
        QTest::newRow("refused, Chinese") << true << 0 << QStringLiteral("OPTIONS: 无法连接到服务器");
    }

    void checkFailureNamesItsCause()
    {
        QFETCH(bool, chinese);
        QFETCH(int, status);
        QFETCH(QString, detail);
        // The status is captured by value. In the rows with status 0 this server is never asked,
        // because the address is replaced below.
        ScriptedServer server([status](const ScriptedServer::Request &) {
            return ScriptedServer::Answer{ScriptedServer::response(status)};
        });
        QString url = server.url(QStringLiteral("/dav"));
        // Listening without naming a port lets the system pick a free one. The listener is
        // destroyed at the end of this block, after its number has gone into the address, so a
        // later connection finds nobody there and is refused.
        if (status == 0) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QStringLiteral("http://127.0.0.1:%1/dav").arg(closed.serverPort());
        }
        bindInFileMode(url, chinese ? &chineseStringTable() : &englishStringTable());
        app().docDir = m_home.filePath(QStringLiteral("Documents/Quilvar"));
        RestartWrapper window;
        window.resize(1080, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto syncing = window.findChild<FilePage *>()->state()->_cloudSync();
        QTRY_COMPARE(NoticeDialog::stack(window.root()).size(), 1);
        NoticeDialog *dialog = NoticeDialog::stack(window.root()).last();
        QCOMPARE(dialog->objectName(), QStringLiteral("cloudFailDialog"));
        // Checked first so that a missing label fails the test here instead of crashing on the
        // null pointer in the next line.
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("cloudDetail")));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("cloudDetail"))->text(), detail);
    }

    // A download cut off in its body says the connection was lost during the transfer.
    void cutTransferSaysTheConnectionWasLost_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("detail");
        // The expected text has two lines: the arrow and name of the document under way, then the
        // request method and the cause.
        QTest::newRow("English")
            << false << QStringLiteral("\u2193 a.md\nGET: The connection was lost during the transfer");
        QTest::newRow("Chinese") << true << QStringLiteral("\u2193 a.md\nGET: 传输过程中连接已断开");
    }
    void cutTransferSaysTheConnectionWasLost()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, detail);
        // The listing names the folder itself and a.md, which is missing locally, so the sync has
        // to download it. The GET then brings 5000 of the 100000 promised bytes and closes.
        ScriptedServer server([](const ScriptedServer::Request &r) {
            if (r.method == "PROPFIND")
                return ScriptedServer::Answer{ScriptedServer::response(
                    207, {},
                    "<multistatus xmlns=\"DAV:\"><response><href>/dav/Quilvar/</href><propstat><prop><resourcetype>"
                    "<collection/></resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                    "<response><href>/dav/Quilvar/a.md</href><propstat><prop><resourcetype/></prop>"
                    "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>")};
            // The head promises more than the body brings before the close.
            if (r.method == "GET")
                return ScriptedServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"
                                                  + QByteArray(5000, 'n'),
                                              ScriptedServer::Answer::Mode::SendAndClose};
            return ScriptedServer::Answer{ScriptedServer::response(200)};
        });
        bindInFileMode(server.url(QStringLiteral("/dav")), chinese ? &chineseStringTable() : &englishStringTable());
        QTemporaryDir docs;
        app().docDir = docs.path();
        RestartWrapper window;
        window.resize(1080, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto syncing = window.findChild<FilePage *>()->state()->_cloudSync();
        // The wait is for the dialog's name, not merely for a dialog, so another one on top only
        // keeps it waiting.
        QTRY_VERIFY(!NoticeDialog::stack(window.root()).isEmpty()
                    && NoticeDialog::stack(window.root()).last()->objectName() == u"cloudFailDialog");
        const NoticeDialog *dialog = NoticeDialog::stack(window.root()).last();
        const auto *label = dialog->findChild<QLabel *>(QStringLiteral("cloudDetail"));
        QVERIFY(label);
        QCOMPARE(label->text(), detail);
        // Hidden entries are included, so a partly written temporary file would fail this as
        // surely as a truncated a.md.
        QCOMPARE(QDir(docs.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
    }

    // Transfers that end faster than the progress may show still leave it at the latest
    // one: three quick uploads and a quick download, then a download the server holds.
    void progressShowsTheTransferUnderWay()
    {
        ScriptedServer server([](const ScriptedServer::Request &r) {
            if (r.method == "MKCOL" || r.method == "PUT")
                return ScriptedServer::Answer{ScriptedServer::response(201)};
            if (r.method == "PROPFIND")
                return ScriptedServer::Answer{ScriptedServer::response(
                    207, {},
                    "<multistatus xmlns=\"DAV:\"><response><href>/dav/Quilvar/</href><propstat><prop><resourcetype>"
                    "<collection/></resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                    "<response><href>/dav/Quilvar/x.md</href><propstat><prop><resourcetype/></prop>"
                    "<status>HTTP/1.1 200 OK</status></propstat></response>"
                    "<response><href>/dav/Quilvar/y.md</href><propstat><prop><resourcetype/></prop>"
                    "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>")};
            // Silent sends nothing back, which holds the sync at y.md long enough to inspect the
            // progress. The x.md request falls through to the last answer and gets the one-byte
            // body "x".
            if (r.method == "GET" && r.target.endsWith("/y.md"))
                return ScriptedServer::Answer{{}, ScriptedServer::Answer::Mode::Silent};
            return ScriptedServer::Answer{ScriptedServer::response(200, {}, r.method == "GET" ? "x" : "")};
        });
        bindInFileMode(server.url(QStringLiteral("/dav")), &englishStringTable());
        QTemporaryDir docs;
        app().docDir = docs.path();
        for (const char *name : {"a.md", "b.md", "c.md"}) {
            QFile file(docs.filePath(QString::fromLatin1(name)));
            // Each file holds its own name as text. It is closed when the loop body ends, before
            // the window is built.
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(name) > 0);
            app().mdFiles.append(file.fileName());
        }
        RestartWrapper window;
        window.resize(1080, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto syncing = window.findChild<FilePage *>()->state()->_cloudSync();
        QTRY_VERIFY(window.root()->findChild<QProgressBar *>(QStringLiteral("syncProgress")));
        // The sync may take its progress widgets down at any turn of the event loop, so they are
        // watched through QPointers and tested for null in the wait below.
        const QPointer<QProgressBar> bar = window.root()->findChild<QProgressBar *>(QStringLiteral("syncProgress"));
        const QPointer<QLabel> current = window.root()->findChild<QLabel *>(QStringLiteral("syncDocument"));
        QVERIFY(current);
        QTRY_VERIFY(bar && current && current->text() == u"y.md");
        // Three local documents missing from the listing go up and two listed ones missing locally
        // come down: 3 + 2 = 5. With a, b, c and x finished and y.md still held, the value is 4.
        QCOMPARE(bar->maximum(), 5);
        QCOMPARE(bar->value(), 4);
        // The held download ends at the receive bound and the sync fails there.
        QTRY_VERIFY_WITH_TIMEOUT(!NoticeDialog::stack(window.root()).isEmpty()
                                     && NoticeDialog::stack(window.root()).last()->objectName() == u"cloudFailDialog",
                                 10000);
    }
};

// Supplies a main() that creates the application object and runs the private slots. The generated
// moc file is included after it because the Q_OBJECT class is defined in this source file, not in
// a header.
QTEST_MAIN(FileCloudFaultsTest)
#include "tst_file_cloud_faults.moc"
