/*
 * Runs the scanning, saving and reading of documents against a real file system in a temporary
 * home, and checks what ends up on disk. init() empties that home and resets the shared app()
 * state before each test and data row, so none relies on another. The text to save travels through
 * app().previewMds and only the name is an argument; save() joins the two and hands back the
 * SaveResult. Full and read-only disks are tmpfs mounts, and rows that may not mount are skipped.
 * main() doubles as the program one test starts as another user.
 */
#include "tmpfs_mount.h"

#include "pages/files/file_page.h"
#include "utils/app_state.h"
#include "utils/read_data.h"
#include "utils/regular_file.h"
#include "utils/save_file.h"

#include <QCoroTask>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The test tables below carry these two enums as column values, which QTest stores by meta type.
// The declarations have to stand at global scope, before the first addColumn or QFETCH that uses
// them.
Q_DECLARE_METATYPE(WriteFailure)
Q_DECLARE_METATYPE(FileRead::Status)

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A file that cannot be opened gives the marker text instead of an empty string, so a comparison
// can tell a lost document from an empty one.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

// The letter is ASCII, so the number of characters is also the number of UTF-8 bytes on disk. The
// disk-full rows count on this when they set a text against the size of a mount.
QString textOfSize(qsizetype size)
{
    return QString(size, QLatin1Char('n'));
}

// saveFile() is a coroutine; waitFor runs an event loop until it has finished, so the files can be
// checked as soon as this returns. The text stays in app().previewMds afterwards.
SaveResult save(const QString &name, const QString &text)
{
    app().previewMds = text;
    return QCoro::waitFor(saveFile(name));
}

} // namespace

class DocumentsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // Where documents are expected to live under the temporary home. init() works out the path but
    // does not create the folder, so each test decides whether it exists, is a plain file or is a
    // link.
    QString m_folder;

private Q_SLOTS:
    // QTest calls this before every test function and again before every data row. The environment
    // has to be set before any code asks for the home or configuration folder, or the test would
    // work on the real account. Removing the home also removes the folder itself; the mkpath after
    // it brings it back together with Documents.
    void init()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral(".config")).toUtf8());
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.filePath(QStringLiteral("Documents")));
        m_folder = m_home.filePath(QStringLiteral("Documents/Quilvar"));
        app() = AppState{};
    }

    // The home holds only an empty Documents at this point, so the folder found afterwards can
    // only have come from the scan, which also has to publish its path in docDir.
    void firstScanCreatesTheFolder()
    {
        QCoro::waitFor(readData());
        QCOMPARE(app().docDir, m_folder);
        QVERIFY(QFileInfo(m_folder).isDir());
        QVERIFY(app().mdFiles.isEmpty());
    }

    void scanListsEveryPathContainingMd()
    {
        QDir().mkpath(m_folder);
        for (const char *name : {"notes.md", "Notes.MD", "draft.md.bak", "image.png", "plans/todo.md", "plans/a.txt",
                                 "old.md/a.txt", "target/inner.md"})
            writeFile(m_folder + QLatin1Char('/') + QLatin1String(name), "x");
        // A link is listed as itself and never entered; a loop cannot trap the scan.
        QVERIFY(QFile::link(m_folder + QStringLiteral("/target"), m_folder + QStringLiteral("/link.md")));
        QVERIFY(QFile::link(m_folder + QStringLiteral("/plans"), m_folder + QStringLiteral("/plans/loop")));
        // A name that is not valid UTF-8 cannot be opened by its decoded path.
        const QByteArray badName = QFile::encodeName(m_folder) + "/bad\xff.md";
        // Made with creat() because the raw byte 0xff has to reach the kernel as it is; a QString
        // path would not carry it through. No entry for this file is expected.
        QVERIFY(::close(::creat(badName.constData(), 0644)) == 0);

        // A leftover entry shows that a scan replaces the list and does not append to it.
        app().mdFiles = {QStringLiteral("stale")};
        QCoro::waitFor(readData());
        QStringList found = app().mdFiles;
        const QString f = m_folder + QLatin1Char('/');
        QStringList expected = {f + "notes.md", f + "draft.md.bak", f + "plans/todo.md", f + "old.md",
                                f + "old.md/a.txt", f + "target/inner.md", f + "link.md"};
        // The order in which a directory yields its entries is up to the file system, so both
        // lists are sorted before they are compared. The one order that is promised is checked on
        // the unsorted list below.
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(found, expected);
        // Depth first: a folder's own entry is followed at once by what is below it.
        const QStringList order = app().mdFiles;
        QCOMPARE(order.indexOf(f + "old.md/a.txt"), order.indexOf(f + "old.md") + 1);
        ::unlink(badName.constData()); // QDir cannot remove what it cannot name
    }

    // One folder that cannot be listed must not end the scan: ok.md beside it still has to be
    // found. Root is exempt from permission bits, so the case cannot be staged when running as
    // root.
    void unreadableSubfolderIsSkipped()
    {
        if (::geteuid() == 0)
            QSKIP("root reads every folder");
        QDir().mkpath(m_folder + QStringLiteral("/locked"));
        writeFile(m_folder + QStringLiteral("/locked/in.md"), "x");
        writeFile(m_folder + QStringLiteral("/ok.md"), "x");
        QFile::setPermissions(m_folder + QStringLiteral("/locked"), QFileDevice::Permissions());
        QCoro::waitFor(readData());
        // The rights come back before the check, since a failing QVERIFY leaves the function at
        // once and the next init() could not empty a folder it may not enter.
        QFile::setPermissions(m_folder + QStringLiteral("/locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(app().mdFiles.contains(m_folder + QStringLiteral("/ok.md")));
    }

    // A fresh account has no Documents folder: the scan makes it with the Quilvar folder.
    void missingDocumentsDirectoryIsCreated()
    {
        QDir(m_home.filePath(QStringLiteral("Documents"))).removeRecursively();
        // The stale entry has to go even though the scan finds nothing to put in its place.
        app().mdFiles = {QStringLiteral("stale")};
        QCoro::waitFor(readData());
        QVERIFY(app().mdFiles.isEmpty());
        QCOMPARE(app().docDir, m_folder);
        QVERIFY(QFileInfo(m_folder).isDir());
    }

    // Saved before any scan on such an account: the save makes the folders itself.
    void saveMakesAMissingDocumentsDirectory()
    {
        QDir(m_home.filePath(QStringLiteral("Documents"))).removeRecursively();
        const SaveResult result = save(QStringLiteral("first"), QStringLiteral("saved on a fresh account"));
        QVERIFY(result.ok());
        QCOMPARE(result.path, m_folder + QStringLiteral("/first.md"));
        QCOMPARE(readFile(m_folder + QStringLiteral("/first.md")), QStringLiteral("saved on a fresh account"));
    }

    // The rows pin down the rule: the name is cut at .md, both kinds of slash become an
    // underscore, and .md is put at the end. So a.mdx is cut to a and becomes a.md, while
    // notes.markdown holds no .md and keeps its whole name. With no slash left, ../../etc/x turns
    // into one harmless-looking name, .._.._etc_x.md, in the folder.
    void fileName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("file");
        QTest::newRow("plain") << "report" << "report.md";
        QTest::newRow("with .md") << "report.md" << "report.md";
        QTest::newRow(".mdx") << "a.mdx" << "a.md";
        QTest::newRow(".md.old") << "draft.md.old" << "draft.md";
        QTest::newRow(".markdown") << "notes.markdown" << "notes.markdown.md";
        QTest::newRow("empty") << "" << ".md";
        QTest::newRow("slash") << "a/b" << "a_b.md";
        QTest::newRow("backslash") << "a\\b" << "a_b.md";
        QTest::newRow("parent dir") << "../../etc/x" << ".._.._etc_x.md";
        QTest::newRow("chinese") << "笔记" << "笔记.md";
    }
    void fileName()
    {
        QFETCH(QString, typed);
        QFETCH(QString, file);
        QCOMPARE(documentFileName(typed), file);
    }

    // Both typed names, ../escape and ../escape.md, come out as .._escape.md, so the second save
    // has to replace the first document and not add another. The file one level up is looked for
    // as well, as that is where an unchanged ../ would have led.
    void saveWritesInsideTheFolderAndReplaces()
    {
        QCoro::waitFor(readData());
        app().previewMds = QStringLiteral("first ✓");
        QCoro::waitFor(saveFile(QStringLiteral("../escape")));
        QCOMPARE(readFile(m_folder + QStringLiteral("/.._escape.md")), QStringLiteral("first ✓"));
        QVERIFY(!QFileInfo::exists(m_home.filePath(QStringLiteral("Documents/escape.md"))));

        app().previewMds = QStringLiteral("second");
        QCoro::waitFor(saveFile(QStringLiteral("../escape.md")));
        QCoro::waitFor(readData());
        QCOMPARE(readFile(m_folder + QStringLiteral("/.._escape.md")), QStringLiteral("second"));
        QCOMPARE(app().mdFiles, QStringList{m_folder + QStringLiteral("/.._escape.md")});
        // No temporary file is left behind.
        QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // Typing busy gives the file name busy.md, which is already taken by a folder with something
    // in it. The save has to give up without emptying or removing that folder.
    void failedSaveLeavesTheDocument()
    {
        QCoro::waitFor(readData());
        // A folder in the way makes the write fail; nothing else is touched.
        QDir().mkpath(m_folder + QStringLiteral("/busy.md"));
        writeFile(m_folder + QStringLiteral("/busy.md/keep.txt"), "kept");
        app().previewMds = QStringLiteral("new");
        QCoro::waitFor(saveFile(QStringLiteral("busy")));
        QCOMPARE(readFile(m_folder + QStringLiteral("/busy.md/keep.txt")), QStringLiteral("kept"));
    }

    // The setup column picks the obstacle and the name column the document; an empty setup means
    // an ordinary folder. The long name comes to 303 bytes with its ending, above the 255 that
    // Linux file systems commonly allow for one name.
    void saveFailureIsReportedAndKeepsTheDocument_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("name");
        QTest::addColumn<WriteFailure>("failure");
        QTest::newRow("documents directory is a file") << "documents file" << "a" << WriteFailure::FolderMissing;
        QTest::newRow("Quilvar is a file") << "file" << "a" << WriteFailure::FolderMissing;
        QTest::newRow("name too long") << "" << QString(300, QLatin1Char('x')) << WriteFailure::NameTooLong;
        QTest::newRow("read-only folder") << "read-only" << "keep" << WriteFailure::NotWritable;
        QTest::newRow("disk full over an existing document") << "full" << "keep" << WriteFailure::DiskFull;
        QTest::newRow("a folder in the way") << "" << "busy" << WriteFailure::Other;
    }
    void saveFailureIsReportedAndKeepsTheDocument()
    {
        QFETCH(QString, setup);
        QFETCH(QString, name);
        QFETCH(WriteFailure, failure);
        const QString keep = m_folder + QStringLiteral("/keep.md");
        const QString earlier = QStringLiteral("the earlier document ✓\n");
        // Declared outside the branches so that the mount lasts until the function ends, by any
        // return. It is detached then, before the next init() clears the home.
        std::unique_ptr<TmpfsMount> mount;
        if (setup == QLatin1String("documents file")) {
            QDir(m_home.filePath(QStringLiteral("Documents"))).removeRecursively();
            writeFile(m_home.filePath(QStringLiteral("Documents")), "not a folder");
        } else if (setup == QLatin1String("file")) {
            // A plain file now has the folder's name, so no folder can be made there and no
            // document can exist below it.
            writeFile(m_folder, "not a folder");
        } else {
            QDir().mkpath(m_folder);
            if (setup == QLatin1String("read-only") || setup == QLatin1String("full")) {
                mount = std::make_unique<TmpfsMount>(m_folder, "size=64k");
                SKIP_UNLESS_MOUNTED(*mount);
            }
            // Written after mounting, since a mount hides whatever the folder held before, and
            // ahead of the switch to read-only, after which nothing more could be written.
            writeFile(keep, earlier.toUtf8());
            QDir().mkpath(m_folder + QStringLiteral("/busy.md"));
            if (setup == QLatin1String("read-only"))
                QVERIFY(mount->remount(MS_RDONLY));
        }
        // With a plain file in the folder's place this list is empty, and so is the one taken
        // after the save, so the final comparison holds for those rows too.
        const QStringList before = QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        // The full row tries 200 * 1024 = 204800 bytes on a disk of 65536, so it must run out of
        // space part of the way. The other rows fail for reasons that have nothing to do with
        // size.
        const SaveResult result = save(name, textOfSize(setup == QLatin1String("full") ? 200 * 1024 : 10));
        QCOMPARE(result.failure, failure);
        QVERIFY(!result.ok());
        if (QFileInfo::exists(keep))
            QCOMPARE(readFile(keep), earlier);
        // Nothing half-written is left behind.
        QCOMPARE(QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }

    // No temporary file can be made beside the document (no inode left), but the
    // document itself can still be written: it is, in place, and never cut short.
    void inPlaceWhenNoTemporaryCanBeMade_data()
    {
        // The disk holds 64k and the earlier document 8k. The 30k and 100 byte texts fit and cover
        // growing and shrinking in place; 200k cannot fit, and then the earlier text has to
        // survive whole.
        QTest::addColumn<int>("newSize");
        QTest::addColumn<bool>("saved");
        QTest::newRow("longer") << 30 * 1024 << true;
        QTest::newRow("shorter") << 100 << true;
        QTest::newRow("longer than the disk holds") << 200 * 1024 << false;
    }
    void inPlaceWhenNoTemporaryCanBeMade()
    {
        QFETCH(int, newSize);
        QFETCH(bool, saved);
        QDir().mkpath(m_folder);
        // Two inodes are all this file system has: its root folder takes one and keep.md the
        // other.
        TmpfsMount disk(m_folder, "size=64k,nr_inodes=2");
        SKIP_UNLESS_MOUNTED(disk);
        const QString keep = m_folder + QStringLiteral("/keep.md");
        // Seven letters are swapped for seven, so the size stays at 8192 bytes while the start
        // differs from the new text. Without that mark, old and new would be the same run of one
        // letter.
        const QString earlier = textOfSize(8 * 1024).replace(0, 7, QStringLiteral("earlier"));
        writeFile(keep, earlier.toUtf8());
        // Proves the premise: if another file could still be made here, a save through a temporary
        // file would succeed and the test would say nothing about writing in place.
        QVERIFY2(::creat(QFile::encodeName(m_folder + QStringLiteral("/probe")).constData(), 0644) < 0,
                 "the file system still has a free inode");

        const QString text = textOfSize(newSize).replace(0, 3, QStringLiteral("new"));
        const SaveResult result = save(QStringLiteral("keep"), text);
        QCOMPARE(result.ok(), saved);
        QCOMPARE(readFile(keep), saved ? text : earlier);
        if (!saved)
            QCOMPARE(result.failure, WriteFailure::DiskFull);
    }

    // A folder the user may not write to, holding a document the user may write: saved in
    // place. Run as an unprivileged user, since permission bits do not hold for root.
    void unprivilegedSaveInAFolderItCannotWrite_data()
    {
        // The folder belongs to root and is closed to writing for others, so the mode of keep.md
        // decides: 0666 lets the other user write it and 0644 does not. A name that does not exist
        // yet would need a new entry in the folder, so it fails whatever the mode of keep.md.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mode");
        QTest::addColumn<WriteFailure>("failure");
        QTest::newRow("writable document") << "keep" << 0666 << WriteFailure::None;
        QTest::newRow("read-only document") << "keep" << 0644 << WriteFailure::NotWritable;
        QTest::newRow("new document") << "other" << 0666 << WriteFailure::NotWritable;
    }
    void unprivilegedSaveInAFolderItCannotWrite()
    {
        QFETCH(QString, name);
        QFETCH(int, mode);
        QFETCH(WriteFailure, failure);
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("needs root and setpriv to run the save as another user");
        const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        // The other user has to pass through each of these folders to reach the document, so all
        // three get read and enter rights for everyone, with writing left to the owner.
        QDir().mkpath(m_folder);
        for (const QString &folder : {m_home.path(), m_home.filePath(QStringLiteral("Documents")), m_folder})
            QVERIFY(QFile::setPermissions(folder, open));
        const QString keep = m_folder + QStringLiteral("/keep.md");
        // 46 bytes repeated 100 times make 4600, against 7 for the new text. If the file were not
        // cut to its new length, the tail of the old text would show up in the comparison.
        const QByteArray earlier = QByteArray("the earlier document, longer than the new one\n").repeated(100);
        writeFile(keep, earlier);
        // Set explicitly, as the mode a new file gets depends on the umask of whoever runs the
        // tests.
        QVERIFY(::chmod(QFile::encodeName(keep).constData(), mode_t(mode)) == 0);

        // The user is changed in a separate process, so this one keeps the rights it needs to
        // check and clean up. The child is this same executable; main() recognises
        // --save-as-child, saves once and returns the failure as its exit status. It also inherits
        // the HOME set by init().
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                                                QStringLiteral("--save-as-child"), m_folder, name, QStringLiteral("new ✓")});
        QVERIFY(child.waitForFinished(20000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(WriteFailure(child.exitCode()), failure);
        QCOMPARE(readFile(keep).toUtf8(), name == QLatin1String("keep") && failure == WriteFailure::None ? QByteArray("new ✓") : earlier);
        // The listing shows that neither a temporary file nor a new other.md was left in the
        // folder.
        QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("keep.md")});
    }

    // Opening a FIFO for reading can block until a writer comes, and /dev/zero never ends, so both
    // have to be turned away by kind. Links count as what they lead to: a link to a FIFO is
    // NotRegular, and one that leads nowhere is Missing, the same as no file.
    void onlyRegularFilesAreRead_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<FileRead::Status>("status");
        QTest::newRow("regular") << "doc.md" << FileRead::Status::Ok;
        QTest::newRow("FIFO") << "fifo.md" << FileRead::Status::NotRegular;
        QTest::newRow("link to a FIFO") << "fifo-link.md" << FileRead::Status::NotRegular;
        QTest::newRow("/dev/zero") << "/dev/zero" << FileRead::Status::NotRegular;
        QTest::newRow("link to /dev/urandom") << "random-link.md" << FileRead::Status::NotRegular;
        QTest::newRow("folder") << "folder.md" << FileRead::Status::NotRegular;
        QTest::newRow("missing") << "missing.md" << FileRead::Status::Missing;
        QTest::newRow("dangling link") << "dangling.md" << FileRead::Status::Missing;
    }
    void onlyRegularFilesAreRead()
    {
        QFETCH(QString, path);
        QFETCH(FileRead::Status, status);
        QDir().mkpath(m_folder + QStringLiteral("/folder.md"));
        writeFile(m_folder + QStringLiteral("/doc.md"), "0123456789");
        QVERIFY(::mkfifo(QFile::encodeName(m_folder + QStringLiteral("/fifo.md")).constData(), 0600) == 0);
        QVERIFY(QFile::link(m_folder + QStringLiteral("/fifo.md"), m_folder + QStringLiteral("/fifo-link.md")));
        QVERIFY(QFile::link(QStringLiteral("/dev/urandom"), m_folder + QStringLiteral("/random-link.md")));
        QVERIFY(QFile::link(m_folder + QStringLiteral("/gone"), m_folder + QStringLiteral("/dangling.md")));
        // An absolute path in the table is used as it stands; the others are names in the folder.
        const QString full = path.startsWith(QLatin1Char('/')) ? path : m_folder + QLatin1Char('/') + path;

        // The document has 10 bytes. A prefix of 4 gives 0123 and is not whole, while a limit of
        // 10 still counts as whole. For a full read, a limit of 9 is one byte short and gives
        // TooLarge, not cut data.
        const FileRead prefix = readRegularPrefix(full, 4);
        QCOMPARE(prefix.status, status);
        const FileRead whole = readRegularFile(full, 1 << 20);
        QCOMPARE(whole.status, status);
        if (status == FileRead::Status::Ok) {
            QCOMPARE(prefix.data, QByteArray("0123"));
            QVERIFY(!prefix.whole);
            QCOMPARE(whole.data, QByteArray("0123456789"));
            QVERIFY(whole.whole);
            QCOMPARE(readRegularPrefix(full, 10).whole, true);
            QCOMPARE(readRegularFile(full, 9).status, FileRead::Status::TooLarge);
        } else {
            QVERIFY(prefix.data.isEmpty() && whole.data.isEmpty());
        }
    }

    // The documents folder is a boundary: a save never writes through a link that leads out
    // of it, nor replaces a device or FIFO; a link to another document of the folder is
    // written through. The outside file and the entry itself stay as they were.
    void saveKeepsToTheFolder_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<WriteFailure>("failure");
        QTest::newRow("link to a file outside") << "link to outside file" << WriteFailure::LinkOutside;
        QTest::newRow("link to a folder outside") << "link to outside folder" << WriteFailure::LinkOutside;
        QTest::newRow("link to nowhere") << "dangling link" << WriteFailure::LinkOutside;
        QTest::newRow("link to a device") << "link to device" << WriteFailure::LinkOutside;
        QTest::newRow("a device in the folder") << "device" << WriteFailure::NotRegular;
        QTest::newRow("a FIFO in the folder") << "fifo" << WriteFailure::NotRegular;
        QTest::newRow("link to a FIFO in the folder") << "link to fifo inside" << WriteFailure::NotRegular;
        QTest::newRow("link to a document in the folder") << "link inside" << WriteFailure::None;
        QTest::newRow("the folder itself a link") << "folder is a link" << WriteFailure::None;
    }
    // Each row puts a different kind of entry at doc.md, saves under the name doc and looks at
    // both sides of the boundary. A refused save must leave the entry untouched; an accepted one
    // must land in the file the entry leads to.
    void saveKeepsToTheFolder()
    {
        QFETCH(QString, entry);
        QFETCH(WriteFailure, failure);
        const QString outside = m_home.filePath(QStringLiteral("outside"));
        QDir().mkpath(outside);
        const QByteArray secret = "the user's file outside\n";
        writeFile(outside + QStringLiteral("/outside.txt"), secret);
        if (entry == QLatin1String("folder is a link")) {
            // Kept in another folder, as a synced folder would be.
            QDir().mkpath(outside + QStringLiteral("/synced"));
            // The link takes the place of the folder itself, which works because init() leaves
            // that name free. Here documents do end up outside, yet the save is accepted: the
            // boundary is wherever the folder really is.
            QVERIFY(QFile::link(outside + QStringLiteral("/synced"), m_folder));
        } else {
            QDir().mkpath(m_folder);
        }
        const QString doc = m_folder + QStringLiteral("/doc.md");
        const QByteArray name = QFile::encodeName(doc);
        // Holds the mount beyond the branch that makes it; otherwise the device would vanish
        // before the save.
        std::unique_ptr<TmpfsMount> devices;
        if (entry == QLatin1String("link to outside file")) {
            QVERIFY(QFile::link(outside + QStringLiteral("/outside.txt"), doc));
        } else if (entry == QLatin1String("link to outside folder")) {
            QVERIFY(QFile::link(outside, doc));
        } else if (entry == QLatin1String("dangling link")) {
            QVERIFY(QFile::link(outside + QStringLiteral("/created.txt"), doc));
        } else if (entry == QLatin1String("link to device") || entry == QLatin1String("device")) {
            // A device node of our own in a private tmpfs, never one of the system's.
            const QString folder = entry == QLatin1String("device") ? m_folder : m_home.filePath(QStringLiteral("dev"));
            // For the device row the mount covers the documents folder itself, so the node can be
            // renamed to doc.md; a rename works only within one file system. For the link row it
            // covers a folder outside, and doc.md is a link to the node there.
            QDir().mkpath(folder);
            devices = std::make_unique<TmpfsMount>(folder, "size=64k,mode=0755");
            SKIP_UNLESS_MOUNTED(*devices);
            const QByteArray node = QFile::encodeName(folder + QStringLiteral("/zero"));
            if (::mknod(node.constData(), S_IFCHR | 0666, makedev(1, 5)) != 0)
                QSKIP("making a device node is not permitted here");
            if (entry == QLatin1String("device"))
                QVERIFY(::rename(node.constData(), name.constData()) == 0);
            else
                QVERIFY(QFile::link(QFile::decodeName(node), doc));
        } else if (entry == QLatin1String("fifo")) {
            QVERIFY(::mkfifo(name.constData(), 0600) == 0);
        } else if (entry == QLatin1String("link to fifo inside")) {
            QVERIFY(::mkfifo(QFile::encodeName(m_folder + QStringLiteral("/pipe")).constData(), 0600) == 0);
            QVERIFY(QFile::link(m_folder + QStringLiteral("/pipe"), doc));
        } else if (entry == QLatin1String("link inside")) {
            writeFile(m_folder + QStringLiteral("/real.md"), "earlier");
            QVERIFY(QFile::link(m_folder + QStringLiteral("/real.md"), doc));
        }
        // lstat looks at the entry itself and does not follow a link. With stat, a link replaced
        // by a plain file of the same target could go unnoticed.
        struct stat before {};
        const bool existed = ::lstat(name.constData(), &before) == 0;

        const SaveResult result = save(QStringLiteral("doc"), QStringLiteral("typed ✓"));
        QCOMPARE(result.failure, failure);
        QCOMPARE(readFile(outside + QStringLiteral("/outside.txt")).toUtf8(), secret);
        // created.txt would appear if the dangling link had been written through, and doc.md if
        // the document had been put into the linked folder.
        QVERIFY(!QFileInfo::exists(outside + QStringLiteral("/created.txt")));
        QVERIFY(!QFileInfo::exists(outside + QStringLiteral("/doc.md")));
        struct stat after {};
        if (failure != WriteFailure::None) {
            // The entry is what it was: the same kind of thing, the same inode.
            QVERIFY(::lstat(name.constData(), &after) == 0);
            // Comparing type and inode catches an entry that was removed and made again under the
            // same name, which content alone would not show.
            QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
            QCOMPARE(after.st_ino, before.st_ino);
            return;
        }
        QCOMPARE(readFile(doc), QStringLiteral("typed ✓"));
        // The link has to survive as a link, with the new text in real.md behind it. Replacing the
        // entry would have left real.md with its earlier text.
        if (entry == QLatin1String("link inside")) {
            QVERIFY(QFileInfo(doc).isSymLink());
            QCOMPARE(readFile(m_folder + QStringLiteral("/real.md")), QStringLiteral("typed ✓"));
        } else {
            // Only the linked-folder row comes here. It started without a doc.md, so the document
            // is new and must be found at the real place of the folder.
            QVERIFY(!existed);
            QCOMPARE(readFile(outside + QStringLiteral("/synced/doc.md")), QStringLiteral("typed ✓"));
        }
    }

    // init() has just reset the state and no readData() has filled in docDir, so the save has to
    // find the folder without help from a scan.
    void saveBeforeTheFirstScan()
    {
        QDir().mkpath(m_folder);
        app().previewMds = QStringLiteral("early");
        QCoro::waitFor(saveFile(QStringLiteral("early")));
        QCOMPARE(readFile(m_folder + QStringLiteral("/early.md")), QStringLiteral("early"));
    }

    // Either kind of slash ends a folder name, even mixed in one path, and what follows the last
    // one is the result. A path ending in a slash gives an empty name, and one without any comes
    // back unchanged.
    void getFn_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("windows") << "C:\\Users\\user\\Documents/Quilvar\\notes.md" << "notes.md";
        QTest::newRow("unix") << "/home/user/Documents/Quilvar/notes.md" << "notes.md";
        QTest::newRow("trailing slash") << "/home/user/Documents/Quilvar/" << "";
        QTest::newRow("trailing backslash") << "C:\\Quilvar\\" << "";
        QTest::newRow("bare") << "notes.md" << "notes.md";
    }
    // The test has the same name as the function it tests and hides it inside the class, hence the
    // leading :: in the call.
    void getFn()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(::getFn(path), name);
    }
};

// The child case is dealt with before QTest sees the arguments, as --save-as-child is not an
// option it knows. It takes exactly four arguments after the program name. docDir is set directly
// from the first, so the child needs no scan, and the failure kind goes back through the exit
// status for the parent to turn into a WriteFailure again.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // The save of one test, run as another user: folder, typed name, text; the failure kind as status.
    if (argc == 5 && qstrcmp(argv[1], "--save-as-child") == 0) {
        app().docDir = QString::fromLocal8Bit(argv[2]);
        app().previewMds = QString::fromUtf8(argv[4]);
        return int(QCoro::waitFor(saveFile(QString::fromLocal8Bit(argv[3]))).failure);
    }
    DocumentsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_documents.moc"
