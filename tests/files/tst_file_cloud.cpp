/*
 * Presses the cloud button and starts deletions in a live window, then compares the local folder,
 * the remote folder and the dialogs shown. A typical test binds a fresh remote folder, writes its
 * documents, calls openFileMode() to scan them and build the window, and acts on the pane. A
 * successful sync or deletion ends in a rebuild of the interface, so pointers into the old window
 * contents must not be used after it. The remote side is checked over separate connections with
 * the right credentials, independent of what the application was given.
 */
#include "document_fixture.h"
#include "fresh_remote.h"

#include "pages/dialogs/notice_dialog.h"
#include "pages/files/file_list.h"
#include "pages/files/file_page.h"
#include "pages/restart_wrapper.h"
#include "system/preferences.h"
#include "utils/app_state.h"
#include "utils/read_data.h"
#include "webdav/connection.h"
#include "webdav/operations.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace webdav;

// Sync and remote deletion driven through the real window in file mode, against a real
// Apache with mod_dav, once with Basic and once with Digest, with a non-ASCII password.
class FileCloudTest : public QObject
{
    Q_OBJECT

    std::optional<ApacheFixture> m_apache;
    QTemporaryDir m_home;
    QString m_folder;
    QString m_base; // the bound URL: a fresh remote folder
    std::unique_ptr<RestartWrapper> m_window;

    QString write(const QString &name, const QByteArray &content) { return writeDocument(m_folder, name, content); }

    QByteArray read(const QString &name) const
    {
        QFile file(m_folder + QLatin1Char('/') + name);
        // The marker keeps a missing file apart from an empty one, so a comparison with expected
        // content fails with a telling value.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // A fresh remote folder below /basic/ or /digest/, bound as the account.
    bool bindFresh(const QString &kind, const QString &password = ApacheFixture::password())
    {
        m_base = makeFreshRemote(*m_apache, kind);
        if (m_base.isEmpty())
            return false;
        app().isBound = true;
        app().davUrl = m_base;
        app().davAccount = ApacheFixture::user();
        // Only the application gets this password. remoteNames() and putRemote() keep using the
        // right one, so a test with a wrong password can still inspect the server.
        app().davPassword = password;
        return true;
    }

    QStringList remoteNames()
    {
        Connection c(Account{m_base, ApacheFixture::user(), ApacheFixture::password()});
        auto listing = list(c);
        const ListResult listed = QCoro::waitFor(listing);
        QStringList names;
        for (const Entry &e : listed.entries)
            names.append(e.name);
        names.sort();
        return names;
    }

    void putRemote(const QString &name, const QByteArray &content)
    {
        // Hashing gives a plain local file name without the .md ending, whatever characters the
        // remote name has. Only the name given to upload() counts on the server.
        const QString local = m_home.filePath(QStringLiteral("upload-") + QString::number(qHash(name)));
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        Connection c(Account{m_base, ApacheFixture::user(), ApacheFixture::password()});
        auto uploading = upload(c, local, kRemoteFolder + name);
        QVERIFY(QCoro::waitFor(uploading).ok);
    }

    void openFileMode()
    {
        app().isFileMode = true;
        app().showAgreement = false;
        app().lang = &englishStringTable();
        // The scan fills mdFiles before the window is built from it, so a test must write its
        // documents before calling openFileMode().
        auto scan = readData();
        QCoro::waitFor(scan);
        m_window = std::make_unique<RestartWrapper>();
        m_window->resize(1080, 720);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Looked up anew on each call because a restart replaces the page; a result kept across a
    // restart would dangle. Null when the window has no file page.
    FilePageState *pane() const
    {
        auto *page = m_window->findChild<FilePage *>();
        return page ? page->state() : nullptr;
    }

    QList<NoticeDialog *> dialogs() const { return NoticeDialog::stack(m_window->root()); }

    bool waitForRestart(QWidget *oldRoot)
    {
        QPointer<QWidget> old(oldRoot);
        // Both conditions are needed: the old root must be gone and a new one in place. The check
        // is repeated between event handling for up to 20 seconds, as the rebuild comes only after
        // the network transfers.
        return QTest::qWaitFor([&] { return old.isNull() && m_window->root(); }, 20000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_apache = ApacheFixture::fromEnvironment();
        // A failure here makes Qt Test skip the test functions, so none of them touches an empty
        // m_apache.
        QVERIFY2(m_apache, "the quilvar_apache fixture is not running (QUILVAR_APACHE_DIR)");
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral(".config")).toUtf8());
        Preferences::instance().load(m_home.filePath(QStringLiteral("settings.json")));
    }

    void init()
    {
        m_folder = m_home.filePath(QStringLiteral("Documents/Quilvar"));
        QDir(m_folder).removeRecursively();
        QDir().mkpath(m_folder);
        // Resetting also drops the binding, so a test that needs a server has to bind one itself.
        // docDir is set after the reset, which would otherwise wipe it.
        app() = AppState{};
        app().docDir = m_folder;
    }

    void cleanup() { m_window.reset(); }

    void syncCopiesBothWays_data() { addAuthKinds(); }
    void syncCopiesBothWays()
    {
        QFETCH(QString, kind);
        QVERIFY(bindFresh(kind));
        // Space, percent, hash and non-ASCII characters have to be percent-encoded in a URL. Left
        // as is, # would start a fragment and cut hash#1.md down to hash.
        const QStringList names = {QStringLiteral("a.md"), QStringLiteral("with space.md"), QStringLiteral("100%.md"),
                                   QStringLiteral("hash#1.md"), QStringLiteral("笔记.md")};
        for (const QString &name : names)
            write(name, "text of " + name.toUtf8());
        // The remote folder is flat: plans/deep.md goes up as deep.md and then comes down into the
        // top folder as a file of its own.
        write(QStringLiteral("plans/deep.md"), "in a sub-folder");
        putRemote(QStringLiteral("remote only.md"), "from the server");
        putRemote(QStringLiteral("readme.txt"), "not a document");
        openFileMode();

        QWidget *oldRoot = m_window->root();
        QTest::mouseClick(pane()->cloudButton(), Qt::LeftButton);
        // A second press while the sync runs is ignored.
        QTest::mouseClick(pane()->cloudButton(), Qt::LeftButton);
        QVERIFY(waitForRestart(oldRoot));
        QVERIFY(app().isFileMode);
        QVERIFY(dialogs().isEmpty());

        QStringList expectedRemote = names;
        expectedRemote << QStringLiteral("deep.md") << QStringLiteral("remote only.md") << QStringLiteral("readme.txt");
        expectedRemote.sort();
        QCOMPARE(remoteNames(), expectedRemote);
        // Downloads: the remote-only document, and the sub-folder document at the top.
        QCOMPARE(read(QStringLiteral("remote only.md")), QByteArray("from the server"));
        QCOMPARE(read(QStringLiteral("deep.md")), QByteArray("in a sub-folder"));
        QVERIFY(!QFileInfo::exists(m_folder + QStringLiteral("/readme.txt")));
        for (const QString &name : names)
            QCOMPARE(read(name), "text of " + name.toUtf8());
        QVERIFY(app().mdFiles.contains(m_folder + QStringLiteral("/remote only.md")));
        QCOMPARE(pane()->rows().size(), app().mdFiles.size());
    }

    void wrongPasswordShowsCloudFail_data() { addAuthKinds(); }
    void wrongPasswordShowsCloudFail()
    {
        QFETCH(QString, kind);
        QVERIFY(bindFresh(kind, QStringLiteral("pä密码 wrong")));
        write(QStringLiteral("a.md"), "a");
        openFileMode();
        QTest::mouseClick(pane()->cloudButton(), Qt::LeftButton);
        QTRY_COMPARE(dialogs().size(), 1);
        QCOMPARE(dialogs().last()->objectName(), QStringLiteral("cloudFailDialog"));
        QCOMPARE(dialogs().last()->card()->titleLabel()->text(), str("cloud_fail"));
        // Read with the right password, so the empty list means that nothing was uploaded, not
        // that the listing was refused.
        QCOMPARE(remoteNames(), QStringList());
        dialogs().last()->card()->buttons().first()->click();
        QTRY_VERIFY(dialogs().isEmpty());
    }

    void failedTransferNamesTheDocument()
    {
        QVERIFY(bindFresh(QStringLiteral("basic")));
        write(QStringLiteral("a.md"), "a");
        QDir().mkpath(m_folder + QStringLiteral("/folder.md")); // cannot be read for upload
        openFileMode();
        QWidget *root = m_window->root();
        QTest::mouseClick(pane()->cloudButton(), Qt::LeftButton);
        // The dialog is awaited by name because a progress notice may be on the stack first;
        // checking just for a dialog could stop too early.
        QTRY_VERIFY(!dialogs().isEmpty() && dialogs().last()->objectName() == QLatin1String("cloudFailDialog"));
        QCOMPARE(dialogs().size(), 1); // the progress notice is gone
        auto *detail = dialogs().last()->findChild<QLabel *>(QStringLiteral("cloudDetail"));
        QVERIFY(detail);
        QVERIFY2(detail->text().contains(QStringLiteral("folder.md")), qPrintable(detail->text()));
        QCOMPARE(m_window->root(), root); // no restart
        // What was done before the failure stays done: a.md is on the server exactly when
        // the listing put it before the folder.
        const bool aFirst = app().mdFiles.indexOf(m_folder + QStringLiteral("/a.md"))
            < app().mdFiles.indexOf(m_folder + QStringLiteral("/folder.md"));
        // The sync stops at the first failure. If mdFiles is folder.md, a.md, then aFirst is false
        // and a.md must not be on the server; in the other order it has already been uploaded.
        QCOMPARE(remoteNames().contains(QStringLiteral("a.md")), aFirst);
    }

    void deletionRemovesTheRemoteCopy_data() { addAuthKinds(); }
    void deletionRemovesTheRemoteCopy()
    {
        QFETCH(QString, kind);
        QVERIFY(bindFresh(kind));
        const QString path = write(QStringLiteral("gone.md"), "to delete");
        write(QStringLiteral("kept.md"), "stays");
        putRemote(QStringLiteral("gone.md"), "to delete");
        putRemote(QStringLiteral("kept.md"), "stays");
        openFileMode();
        const int position = int(app().mdFiles.indexOf(path));
        QVERIFY(position >= 0);
        QWidget *oldRoot = m_window->root();
        // Returns while the deletion still waits for an answer, so the test can press the dialog's
        // button. The result is held until the end of the test.
        auto deleting = pane()->_deleteFile(position);
        QTRY_COMPARE(dialogs().size(), 1);
        QCOMPARE(dialogs().last()->objectName(), QStringLiteral("deleteCloudDialog"));
        dialogs().last()->card()->buttons().first()->click(); // yep
        QVERIFY(waitForRestart(oldRoot));
        QCOMPARE(remoteNames(), QStringList{QStringLiteral("kept.md")});
        QTRY_VERIFY(!QFileInfo::exists(path));
        QVERIFY(!app().mdFiles.contains(path));
        QVERIFY(app().isFileMode);
    }

    void deletionWithoutRemoteCopy()
    {
        // Nothing is uploaded to the fresh folder, so the server has no copy to delete. That must
        // not keep the local file from being removed.
        QVERIFY(bindFresh(QStringLiteral("digest")));
        const QString path = write(QStringLiteral("local only.md"), "x");
        openFileMode();
        QWidget *oldRoot = m_window->root();
        auto deleting = pane()->_deleteFile(int(app().mdFiles.indexOf(path)));
        QTRY_COMPARE(dialogs().size(), 1);
        QCOMPARE(dialogs().last()->objectName(), QStringLiteral("deleteCloudDialog"));
        dialogs().last()->card()->buttons().first()->click(); // 404 counts as done
        QVERIFY(waitForRestart(oldRoot));
        QTRY_VERIFY(!QFileInfo::exists(path));
    }

    void unreachableServerFallsBackToLocal()
    {
        app().isBound = true;
        // The test relies on nothing answering at this loopback port. With the server out of
        // reach, deletion must offer the local-only dialog instead of the remote one.
        app().davUrl = QStringLiteral("http://127.0.0.1:9/nothing/");
        app().davAccount = QStringLiteral("u");
        app().davPassword = QStringLiteral("p");
        const QString path = write(QStringLiteral("x.md"), "x");
        openFileMode();
        auto deleting = pane()->_deleteFile(int(app().mdFiles.indexOf(path)));
        QTRY_COMPARE(dialogs().size(), 1);
        QCOMPARE(dialogs().last()->objectName(), QStringLiteral("deleteLocalDialog"));
    }
};

QTEST_MAIN(FileCloudTest)
#include "tst_file_cloud.moc"
