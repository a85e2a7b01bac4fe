#include "document_fixture.h"
#include "pages/app_theme.h"
#include "pages/dialogs/notice_dialog.h"
#include "pages/files/file_list.h"
#include "pages/files/file_page.h"
#include "pages/home/editor_field.h"
#include "pages/restart_interface.h"
#include "pages/restart_wrapper.h"
#include "system/preferences.h"
#include "theme/app_font.h"
#include "utils/app_state.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <memory>
#include <utility>

#include <sys/stat.h>

namespace {

constexpr auto kDraft = "draft text";

QTemporaryDir &home()
{
    static QTemporaryDir dir;
    return dir;
}

} // namespace

// The real window in file mode, driven through its widgets.
class FilePageTest : public QObject
{
    Q_OBJECT

    QString m_folder;
    std::unique_ptr<RestartWrapper> m_window;
    std::unique_ptr<QSignalSpy> m_rebuilt;

    QString write(const QString &name, const QByteArray &content) { return writeDocument(m_folder, name, content); }

    // The fixture documents, in list order: a, b (invalid UTF-8), c, dir.md (a folder).
    QStringList fixtures()
    {
        return {write(QStringLiteral("a.md"), "# Alpha\nfirst document"),
                write(QStringLiteral("b.md"), "bad \xff bytes"),
                write(QStringLiteral("sub/c.md"), "Gamma \xe6\x96\x87"),
                [this] {
                    const QString dir = m_folder + QStringLiteral("/dir.md");
                    QDir().mkpath(dir);
                    return dir;
                }()};
    }

    void openWindow(const QStringList &files)
    {
        app() = AppState{};
        app().lang = &englishStringTable();
        app().isFileMode = true;
        app().showAgreement = false;
        app().docDir = m_folder;
        app().previewMds = QString::fromLatin1(kDraft);
        app().mdFiles = files;
        m_window = std::make_unique<RestartWrapper>();
        m_rebuilt = std::make_unique<QSignalSpy>(m_window.get(), &RestartWrapper::rebuilt);
        m_window->resize(1080, 720);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    FilePageState *pane() const
    {
        auto *page = m_window->root()->findChild<FilePage *>();
        return page ? page->state() : nullptr;
    }

    FileRowWidget *row(int index)
    {
        FilePageState *state = pane();
        return state ? state->list()->showRow(index) : nullptr;
    }

    // A point on the row's surface, clear of its delete button.
    static QPoint onText(FileRowWidget *w) { return w->surfaceRect().center() - QPoint(w->width() / 4, 0); }

    NoticeDialog *topDialog() const
    {
        const QList<NoticeDialog *> dialogs = NoticeDialog::stack(m_window->root());
        return dialogs.isEmpty() ? nullptr : dialogs.last();
    }

    // A restart is asked for at the end of a handler and runs at the next turn: once a
    // turn queued after it has run, none came.
    void expectNoRestart()
    {
        bool turned = false;
        QTimer::singleShot(0, [&turned] { turned = true; });
        QVERIFY(QTest::qWaitFor([&turned] { return turned; }));
        QCOMPARE(m_rebuilt->count(), 0);
        QVERIFY(pane());
    }

    // The rows' texts are read away from the window's thread; they have all arrived.
    void waitForTexts() { QTRY_VERIFY(pane() && pane()->subtitlesComplete()); }

    // A tap or a long press reads its document away from the window's thread; that read
    // has ended, and no restart came of it.
    void readEndsWithoutRestart()
    {
        QTRY_VERIFY(pane() && !pane()->readingDocument());
        expectNoRestart();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home().isValid());
        m_folder = home().filePath(QStringLiteral("Documents/Quilvar"));
        Preferences::instance().load(home().filePath(QStringLiteral("settings.json")));
        Preferences::instance().setText(QStringLiteral("mds"), QString::fromLatin1(kDraft));
    }

    void init() { QDir(m_folder).removeRecursively(); }

    void cleanup()
    {
        m_rebuilt.reset();
        m_window.reset();
    }

    void paneShowsEveryRowInOrder()
    {
        const QStringList files = fixtures();
        openWindow(files);
        FilePageState *state = pane();
        QVERIFY(state);
        waitForTexts();
        QStringList shown;
        for (FileRowWidget *w : state->list()->visibleRows())
            shown << w->row().title + QLatin1Char('|') + w->row().subtitle;
        QCOMPARE(shown, QStringList({"a|# Alpha\nfirst document", QStringLiteral("b|bad \uFFFD bytes"),
                                     QStringLiteral("c|Gamma \u6587"), "dir|"}));
        auto *title = state->findChild<QLabel *>(QStringLiteral("fileTitle"));
        QVERIFY(title);
        QCOMPARE(title->text(), str("main_file"));
    }

    // The rows come with their names at once; their texts are read afterwards, away from
    // the window's thread, the rows in view first. A FIFO among them blocks nothing.
    void rowsComeBeforeTheirTexts()
    {
        QStringList files;
        for (int i = 0; i < 3000; ++i)
            files << write(QStringLiteral("many/n%1.md").arg(i, 4, 10, QLatin1Char('0')), "text " + QByteArray::number(i));
        const QString fifo = m_folder + QStringLiteral("/many/p.md");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        files.insert(1, fifo);
        app() = AppState{};
        app().lang = &englishStringTable();
        app().mdFiles = files;

        FilePage page;
        FilePageState *state = page.state();
        // No event has been handled yet: the rows are there, most texts are still on
        // their way (the first few may be, if their read ended before it was awaited).
        QCOMPARE(state->rows().size(), files.size());
        QCOMPARE(state->rows().at(2000).title, QStringLiteral("n1999"));
        QVERIFY(state->rows().at(2000).pending);
        QVERIFY(!state->subtitlesComplete());
        page.resize(540, 670);
        page.show();
        const QList<FileRowWidget *> first = state->list()->visibleRows();
        QVERIFY(!first.isEmpty());
        QCOMPARE(first.first()->row().title, QStringLiteral("n0000"));

        // The user goes to the end at once: those rows are read before the ones between.
        FileList *list = state->list();
        QVERIFY(list->showRow(int(files.size()) - 1));
        const auto pageRead = [list] {
            const QList<FileRowWidget *> shown = list->visibleRows();
            return std::none_of(shown.begin(), shown.end(), [](FileRowWidget *w) { return w->row().pending; });
        };
        // One turn of the event loop takes in at most one finished batch.
        while (!pageRead())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QVERIFY(!state->subtitlesComplete());
        QCOMPARE(list->visibleRows().last()->row().subtitle, QStringLiteral("text 2999"));

        QTRY_VERIFY(state->subtitlesComplete());
        QCOMPARE(state->rows().at(0).subtitle, QStringLiteral("text 0"));
        QCOMPARE(state->rows().at(1).subtitle, QString());
        QCOMPARE(state->rows().at(1500).subtitle, QStringLiteral("text 1499"));
        QVERIFY(std::none_of(state->rows().begin(), state->rows().end(), [](const FileRow &r) { return r.pending; }));
    }

    // Texts still being read for a list that has been replaced, or for a pane that has
    // gone, are dropped: the new list shows only its own texts.
    void staleTextsAreDropped_data()
    {
        QTest::addColumn<bool>("closePane");
        QTest::newRow("new list") << false;
        QTest::newRow("pane closed") << true;
    }
    void staleTextsAreDropped()
    {
        QFETCH(bool, closePane);
        QStringList older;
        for (int i = 0; i < 2000; ++i)
            older << write(QStringLiteral("old/o%1.md").arg(i, 4, 10, QLatin1Char('0')), "old " + QByteArray::number(i));
        const QStringList newer = {write(QStringLiteral("new/a.md"), "new a"), write(QStringLiteral("new/b.md"), "new b")};
        app() = AppState{};
        app().lang = &englishStringTable();
        app().mdFiles = older;

        auto page = std::make_unique<FilePage>();
        page->resize(540, 670);
        page->show();
        // A batch of the older texts has been read in full; it waits for the event loop.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QThreadPool::globalInstance()->waitForDone();
        if (closePane) {
            page.reset();
        } else {
            app().mdFiles = newer;
            page->state()->addList();
        }
        // Its result has been handed back, and dropped.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        if (closePane)
            return;
        FilePageState *state = page->state();
        QTRY_VERIFY(state->subtitlesComplete());
        QStringList shown;
        for (const FileRow &r : state->rows())
            shown << r.title + QLatin1Char('|') + r.subtitle;
        QCOMPARE(shown, QStringList({"a|new a", "b|new b"}));
        shown.clear();
        for (FileRowWidget *w : state->list()->visibleRows())
            shown << w->row().title + QLatin1Char('|') + w->row().subtitle;
        QCOMPARE(shown, QStringList({"a|new a", "b|new b"}));
    }

    // A big document is read away from the window's thread: the tap or the long press
    // returns at once, and the event loop goes on turning while the read waits. The
    // worker threads are held busy for a moment so that the read surely outlasts a turn.
    void bigDocumentKeepsTheWindowTurning_data()
    {
        QTest::addColumn<bool>("share");
        QTest::addColumn<int>("megabytes");
        QTest::newRow("share") << true << 32;
        QTest::newRow("open") << false << 2;
    }
    void bigDocumentKeepsTheWindowTurning()
    {
        QFETCH(bool, share);
        QFETCH(int, megabytes);
        QByteArray text;
        const QByteArray block = "# Part\n\nSome words in a paragraph.\n\n";
        while (text.size() < megabytes * 1024 * 1024)
            text += block;
        const QString path = write(QStringLiteral("big.md"), text);
        const QString expected = QString::fromUtf8(text);
        openWindow({path});
        waitForTexts();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        FileRowWidget *w = row(0);
        QVERIFY(w);

        QThreadPool *pool = QThreadPool::globalInstance();
        QSemaphore held;
        const int workers = pool->maxThreadCount();
        for (int i = 0; i < workers; ++i)
            pool->start([&held] { held.acquire(); });
        // Let them go however this test ends.
        bool released = false;
        const auto release = [&] {
            if (!std::exchange(released, true))
                held.release(workers);
        };
        const auto releaseAtEnd = qScopeGuard(release);
        if (share)
            QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier);
        else
            w->open();
        // Nothing has been read on the way.
        QVERIFY(pane()->readingDocument());
        QCOMPARE(app().previewMds.text(), QString::fromLatin1(kDraft));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        bool turned = false;
        QTimer::singleShot(0, this, [&turned] { turned = true; });
        QTRY_VERIFY(turned);
        QVERIFY(pane()->readingDocument());
        release();

        if (share) {
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text().size(), expected.size(), 20000);
            QVERIFY(QGuiApplication::clipboard()->text() == expected);
            readEndsWithoutRestart();
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(app().previewMds.text().size() == expected.size(), 20000);
            QVERIFY(app().previewMds.text() == expected);
            QVERIFY(!app().isFileMode);
            QTRY_COMPARE_WITH_TIMEOUT(m_rebuilt->count(), 1, 20000);
        }
    }

    void headerAndRowGeometry()
    {
        QStringList files;
        for (int i = 0; i < 40; ++i)
            files << write(QStringLiteral("doc%1.md").arg(i, 2, 10, QLatin1Char('0')), "text");
        openWindow(files);
        FilePageState *state = pane();
        QToolButton *cloud = state->cloudButton();
        QVERIFY(cloud->toolTip().isEmpty());
        QVERIFY(!cloud->accessibleName().isEmpty());
        QCOMPARE(cloud->iconSize(), QSize(35, 35));
        QWidget *header = cloud->parentWidget();
        QCOMPARE(header->width() - cloud->geometry().right() - 1, 36);

        const QList<FileRowWidget *> rows = state->list()->visibleRows();
        QVERIFY(!rows.isEmpty());
        // Only the rows in view exist; each is 72 high and the list starts at the top.
        QVERIFY(rows.size() < files.size());
        QCOMPARE(rows.first()->row().path, files.first());
        QCOMPARE(rows.first()->geometry().topLeft(), QPoint(10, 10));
        for (FileRowWidget *w : rows) {
            QCOMPARE(w->height(), kFileRowHeight);
            QCOMPARE(w->surfaceRect(), w->rect().adjusted(10, 4, -12, -4));
            QVERIFY(w->deleteButton()->toolTip().isEmpty());
            QVERIFY(!w->deleteButton()->accessibleName().isEmpty());
            QCOMPARE(w->surfaceRect().right() - w->deleteButton()->geometry().right(), 10);
        }
        // The last row scrolls into view with the right document.
        FileRowWidget *last = row(39);
        QVERIFY(last);
        QCOMPARE(last->row().path, files.last());
        QVERIFY(state->list()->verticalScrollBar()->value() > 0);
    }

    // Entering file mode from the editor, and every restart, shows the list from its top.
    void listStartsAtTheTop()
    {
        QStringList files;
        for (int i = 0; i < 30; ++i)
            files << write(QStringLiteral("t%1.md").arg(i, 2, 10, QLatin1Char('0')), "text");
        openWindow(files);
        app().isFileMode = false;
        restartInterface(m_window->root());
        QTRY_COMPARE(m_rebuilt->count(), 1);
        QVERIFY(!pane());
        // The editor has the focus, as after typing; it goes when the save panel comes.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        auto *editor = m_window->root()->findChild<EditorField *>();
        editor->setFocus();
        QTRY_VERIFY(editor->hasFocus());
        auto *mode = m_window->root()->findChild<QToolButton *>(QStringLiteral("modeButton"));
        QVERIFY(mode);
        QTest::mouseClick(mode, Qt::LeftButton);
        QTRY_VERIFY(pane() && !pane()->list()->visibleRows().isEmpty());
        QCOMPARE(pane()->list()->verticalScrollBar()->value(), 0);
        QCOMPARE(pane()->list()->visibleRows().first()->row().path, files.first());
    }

    // Dragging a row scrolls the list and neither opens nor shares it.
    void dragScrolls()
    {
        QStringList files;
        for (int i = 0; i < 30; ++i)
            files << write(QStringLiteral("g%1.md").arg(i, 2, 10, QLatin1Char('0')), "text");
        openWindow(files);
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        FileRowWidget *w = row(0);
        QScrollBar *bar = pane()->list()->verticalScrollBar();
        const QPoint start = w->mapToGlobal(onText(w));
        QTest::mousePress(w, Qt::LeftButton, {}, onText(w));
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(w, w->mapFromGlobal(start - QPoint(0, 30 * step)));
        QTest::qWait(600); // held past the long-press time: the hold is what is tested
        QTest::mouseRelease(w, Qt::LeftButton, {}, w->mapFromGlobal(start - QPoint(0, 300)));
        QCOMPARE(bar->value(), 300);
        expectNoRestart();
        QVERIFY(app().isFileMode);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
        // The rows in view are those of the new place.
        QTRY_COMPARE(pane()->list()->visibleRows().first()->row().path, files.at((300 - 10) / kFileRowHeight));
    }

    void emptyListShowsHeaderOnly()
    {
        openWindow({});
        QVERIFY(pane());
        QVERIFY(pane()->list()->visibleRows().isEmpty());
        QVERIFY(pane()->cloudButton()->isVisible());
    }

    void tapOpens_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("vanish");
        QTest::addColumn<QString>("opened"); // empty: nothing opens
        QTest::newRow("document") << 0 << false << "# Alpha\nfirst document";
        QTest::newRow("sub-folder document") << 2 << false << QStringLiteral("Gamma \u6587");
        QTest::newRow("invalid UTF-8") << 1 << false << "";
        QTest::newRow("a folder") << 3 << false << "";
        QTest::newRow("vanished since the list was built") << 0 << true << "";
    }
    void tapOpens()
    {
        QFETCH(int, index);
        QFETCH(bool, vanish);
        QFETCH(QString, opened);
        const QStringList files = fixtures();
        openWindow(files);
        FileRowWidget *w = row(index);
        QVERIFY(w);
        if (vanish)
            QVERIFY(QFile::remove(files.at(index)));
        QTest::mouseClick(w, Qt::LeftButton, {}, onText(w));
        if (opened.isEmpty()) {
            readEndsWithoutRestart();
            QCOMPARE(app().previewMds.text(), QString::fromLatin1(kDraft));
            QVERIFY(app().isFileMode);
            return;
        }
        QTRY_COMPARE(app().previewMds.text(), opened);
        QVERIFY(!app().isFileMode);
        QTRY_COMPARE(m_rebuilt->count(), 1);
        // The new window shows the editor with the text and no file manager.
        QVERIFY(!m_window->root()->findChild<FilePage *>());
        auto *editor = m_window->root()->findChild<EditorField *>();
        QVERIFY(editor);
        QCOMPARE(editor->toPlainText(), opened);
        // Opening does not write the draft.
        QCOMPARE(Preferences::instance().textValue(QStringLiteral("mds")), QString::fromLatin1(kDraft));
        QCOMPARE(app().mdFiles, files);
    }

    void longPressShares_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("shared"); // empty: nothing is shared
        QTest::newRow("document") << 0 << "# Alpha\nfirst document";
        QTest::newRow("invalid UTF-8") << 1 << "";
        QTest::newRow("a folder") << 3 << "";
    }
    void longPressShares()
    {
        QFETCH(int, index);
        QFETCH(QString, shared);
        openWindow(fixtures());
        const QString sentinel = QStringLiteral("clipboard before");
        QGuiApplication::clipboard()->setText(sentinel);
        FileRowWidget *w = row(index);
        QVERIFY(w);
        QSignalSpy held(w, &FileRowWidget::longPressed);
        QTest::mousePress(w, Qt::LeftButton, {}, onText(w));
        QVERIFY(held.wait(5000));
        QTest::mouseRelease(w, Qt::LeftButton, {}, onText(w));
        // Sharing changes nothing else: the release after a long press opens nothing.
        readEndsWithoutRestart();
        QCOMPARE(app().previewMds.text(), QString::fromLatin1(kDraft));
        QVERIFY(app().isFileMode);
        if (shared.isEmpty()) {
            QCOMPARE(QGuiApplication::clipboard()->text(), sentinel);
            return;
        }
        QCOMPARE(QGuiApplication::clipboard()->text(), shared);
        // A short confirmation names the file; it outlives the release and then goes.
        auto *confirmation = pane()->findChild<QLabel *>(QStringLiteral("shareConfirmation"));
        QVERIFY(confirmation);
        QVERIFY(confirmation->isVisible());
        QCOMPARE(confirmation->text(), QStringLiteral("a.md  \u2713"));
        QTRY_VERIFY_WITH_TIMEOUT(!pane()->findChild<QLabel *>(QStringLiteral("shareConfirmation")), 5000);
    }

    // Entries that are not regular files, or too big to open, among the documents.
    void unreadableEntries_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("FIFO") << 1;
        QTest::newRow("link to /dev/zero") << 2;
        QTest::newRow("link to a FIFO") << 3;
        QTest::newRow("larger than 256 MB") << 4;
    }
    void unreadableEntries()
    {
        QFETCH(int, index);
        QDir().mkpath(m_folder);
        const QString fifo = m_folder + QStringLiteral("/p.md");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString zero = m_folder + QStringLiteral("/z.md");
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), zero));
        const QString fifoLink = m_folder + QStringLiteral("/lp.md");
        QVERIFY(QFile::link(fifo, fifoLink));
        const QString huge = write(QStringLiteral("h.md"), "0123456789abcdefghijklmnopqrstuvwxyz");
        QVERIFY(QFile::resize(huge, 256LL * 1024 * 1024 + 1)); // sparse
        const QStringList files = {write(QStringLiteral("a.md"), "Alpha"), fifo, zero, fifoLink, huge};

        // Entering file mode from the editor reads every row's start.
        openWindow(files);
        app().isFileMode = false;
        restartInterface(m_window->root());
        QTRY_COMPARE(m_rebuilt->count(), 1);
        auto *mode = m_window->root()->findChild<QToolButton *>(QStringLiteral("modeButton"));
        QVERIFY(mode);
        QTest::mouseClick(mode, Qt::LeftButton);
        QTRY_VERIFY(pane() && pane()->list()->visibleRows().size() == files.size());
        waitForTexts();
        QStringList shown;
        for (FileRowWidget *w : pane()->list()->visibleRows())
            shown << w->row().title + QLatin1Char('|') + w->row().subtitle;
        QCOMPARE(shown, QStringList({"a|Alpha", "p|", "z|", "lp|", "h|0123456789abcdefghijklmnopqrstuv"}));
        m_rebuilt->clear();

        // A tap opens nothing and leaves the draft as it was.
        FileRowWidget *w = row(index);
        QVERIFY(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, onText(w));
        readEndsWithoutRestart();
        QCOMPARE(app().previewMds.text(), QString::fromLatin1(kDraft));
        QVERIFY(app().isFileMode);

        // A long press shares nothing.
        const QString sentinel = QStringLiteral("clipboard before");
        QGuiApplication::clipboard()->setText(sentinel);
        w = row(index);
        QSignalSpy held(w, &FileRowWidget::longPressed);
        QTest::mousePress(w, Qt::LeftButton, {}, onText(w));
        QVERIFY(held.wait(5000));
        QTest::mouseRelease(w, Qt::LeftButton, {}, onText(w));
        readEndsWithoutRestart();
        QCOMPARE(QGuiApplication::clipboard()->text(), sentinel);
        QVERIFY(!pane()->findChild<QLabel *>(QStringLiteral("shareConfirmation")));
        QCOMPARE(app().previewMds.text(), QString::fromLatin1(kDraft));
    }

    void shortPressDoesNotShare()
    {
        openWindow(fixtures());
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        FileRowWidget *w = row(1); // invalid: a tap opens nothing either
        auto *timing = w->findChild<QTimer *>(QStringLiteral("longPress"));
        QVERIFY(timing);
        QSignalSpy held(w, &FileRowWidget::longPressed);
        QTest::mousePress(w, Qt::LeftButton, {}, onText(w));
        QVERIFY(timing->isActive());
        QTest::mouseRelease(w, Qt::LeftButton, {}, onText(w));
        // The release ended the timing, so no long press can come later.
        QVERIFY(!timing->isActive());
        QCoreApplication::processEvents();
        QCOMPARE(held.count(), 0);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    }

    void deleteLocal_data()
    {
        QTest::addColumn<bool>("bound");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("vanish");
        QTest::addColumn<bool>("linkOut");
        QTest::newRow("middle document") << false << 3 << 1 << false << false;
        QTest::newRow("the only document") << false << 1 << 0 << false << false;
        QTest::newRow("file vanished meanwhile") << false << 2 << 0 << true << false;
        // A bound account whose server cannot be checked gets the local confirmation.
        QTest::newRow("bound, no usable server") << true << 2 << 1 << false << false;
        // The link goes, never the file outside the folder that it leads to.
        QTest::newRow("a link to a file outside") << false << 2 << 1 << false << true;
    }
    void deleteLocal()
    {
        QFETCH(bool, bound);
        QFETCH(int, count);
        QFETCH(int, index);
        QFETCH(bool, vanish);
        QFETCH(bool, linkOut);
        QStringList files;
        for (int i = 0; i < count; ++i)
            files << write(QStringLiteral("d%1.md").arg(i), "text " + QByteArray::number(i));
        QTemporaryDir outside;
        const QString outsideFile = outside.filePath(QStringLiteral("outside.md"));
        if (linkOut) {
            QVERIFY(QFile::rename(files.at(index), outsideFile));
            QVERIFY(QFile::link(outsideFile, files.at(index)));
        }
        openWindow(files);
        app().isBound = bound;
        app().davUrl = QStringLiteral("not a url");
        FileRowWidget *w = row(index);
        QVERIFY(w);
        QTest::mouseClick(w->deleteButton(), Qt::LeftButton);
        QTRY_VERIFY(topDialog());
        NoticeDialog *dialog = topDialog();
        QCOMPARE(dialog->card()->titleLabel()->text(), str("delete_local_tips"));
        const QList<QPushButton *> buttons = dialog->card()->buttons();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons.at(0)->text(), str("yep"));
        QCOMPARE(buttons.at(1)->text(), str("ohno"));
        if (vanish)
            QVERIFY(QFile::remove(files.at(index)));
        QTest::mouseClick(buttons.at(0), Qt::LeftButton);

        QStringList expected = files;
        const QString deleted = expected.takeAt(index);
        QCOMPARE(app().mdFiles, expected);
        QTRY_COMPARE(m_rebuilt->count(), 1);
        QTRY_VERIFY(!QFileInfo::exists(deleted) && !QFileInfo(deleted).isSymLink());
        if (linkOut) {
            QFile kept(outsideFile);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), "text " + QByteArray::number(index));
        }
        // Back in file mode, no dialog, the shortened list, other files untouched.
        QVERIFY(app().isFileMode);
        QVERIFY(!topDialog());
        QVERIFY(pane());
        QStringList shown;
        for (FileRowWidget *r : pane()->list()->visibleRows())
            shown << r->row().path;
        QCOMPARE(shown, expected);
        for (const QString &path : expected)
            QVERIFY(QFileInfo::exists(path));
    }

    void deleteRefusedChangesNothing()
    {
        const QStringList files = fixtures();
        openWindow(files);
        FileRowWidget *w = row(0);
        QTest::mouseClick(w->deleteButton(), Qt::LeftButton);
        QTRY_VERIFY(topDialog());
        QTest::mouseClick(topDialog()->card()->buttons().at(1), Qt::LeftButton);
        QTRY_VERIFY(!topDialog());
        expectNoRestart();
        QCOMPARE(app().mdFiles, files);
        QVERIFY(QFileInfo::exists(files.at(0)));
    }

    // Tab enters the list on its first row; arrows, Home and End move; Enter opens the
    // focused document as a tap does.
    void keysMoveAndOpen_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("opened"); // empty: nothing opens
        QTest::newRow("Return on the first row") << QList<int>{Qt::Key_Return} << "# Alpha\nfirst document";
        QTest::newRow("keypad Enter") << QList<int>{Qt::Key_Enter} << "# Alpha\nfirst document";
        QTest::newRow("down twice") << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}
                                    << QStringLiteral("Gamma \u6587");
        QTest::newRow("end, up") << QList<int>{Qt::Key_End, Qt::Key_Up, Qt::Key_Return} << QStringLiteral("Gamma \u6587");
        QTest::newRow("up stops at the top") << QList<int>{Qt::Key_Up, Qt::Key_Return} << "# Alpha\nfirst document";
        QTest::newRow("end, home") << QList<int>{Qt::Key_End, Qt::Key_Home, Qt::Key_Return} << "# Alpha\nfirst document";
        QTest::newRow("a folder opens nothing") << QList<int>{Qt::Key_End, Qt::Key_Return} << "";
    }
    void keysMoveAndOpen()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QString, opened);
        openWindow(fixtures());
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // From the mode button, Tab reaches the list within a few stops.
        m_window->root()->findChild<QToolButton *>(QStringLiteral("modeButton"))->setFocus();
        QStringList stops;
        for (int i = 0; i < 8 && !qobject_cast<FileRowWidget *>(QApplication::focusWidget()); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            stops << QString::fromLatin1(QApplication::focusWidget()->metaObject()->className()) + QLatin1Char('/')
                    + QApplication::focusWidget()->objectName();
        }
        auto *focusedRow = qobject_cast<FileRowWidget *>(QApplication::focusWidget());
        QVERIFY2(focusedRow, qPrintable(stops.join(QLatin1String(", "))));
        QCOMPARE(focusedRow->row().path, app().mdFiles.first());
        for (int key : keys)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        if (opened.isEmpty()) {
            readEndsWithoutRestart();
            QVERIFY(app().isFileMode);
            return;
        }
        QTRY_COMPARE(app().previewMds.text(), opened);
        QTRY_COMPARE(m_rebuilt->count(), 1);
        QCOMPARE(m_window->root()->findChild<EditorField *>()->toPlainText(), opened);
    }

    // The focused row wears a ring in the primary colour; the others do not.
    void focusedRowIsMarked()
    {
        openWindow(fixtures());
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        auto ringPixels = [](FileRowWidget *w) {
            const QImage image = w->grab().toImage();
            const int y = w->surfaceRect().center().y();
            int count = 0;
            for (int x = 0; x < image.width() / 2; ++x) {
                const QColor c = image.pixelColor(int(x * image.devicePixelRatio()), int(y * image.devicePixelRatio()));
                count += qAbs(c.red() - 0x60) < 24 && qAbs(c.green() - 0x7D) < 24 && qAbs(c.blue() - 0x8B) < 24;
            }
            return count;
        };
        FileRowWidget *first = row(0);
        FileRowWidget *second = row(1);
        first->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(first->hasFocus());
        QVERIFY(ringPixels(first) > 0);
        QCOMPARE(ringPixels(second), 0);
        QTest::keyClick(first, Qt::Key_Down);
        QVERIFY(second->hasFocus());
        QVERIFY(ringPixels(second) > 0);
        QCOMPARE(ringPixels(first), 0);
    }

    // Down past the rows in view scrolls the list; Tab leaves the list, Shift+Tab comes
    // back to the row that was focused.
    void focusFollowsAndLeavesTheList()
    {
        QStringList files;
        for (int i = 0; i < 40; ++i)
            files << write(QStringLiteral("k%1.md").arg(i, 2, 10, QLatin1Char('0')), "text");
        openWindow(files);
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        FileList *list = pane()->list();
        row(0)->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 20; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        auto *w = qobject_cast<FileRowWidget *>(QApplication::focusWidget());
        QVERIFY(w);
        QCOMPARE(w->row().path, files.at(20));
        QVERIFY(list->verticalScrollBar()->value() > 0);
        QVERIFY(list->viewport()->rect().contains(w->mapTo(list->viewport(), w->surfaceRect().center())));
        QTest::keyClick(w, Qt::Key_End);
        QCOMPARE(qobject_cast<FileRowWidget *>(QApplication::focusWidget())->row().path, files.last());
        QCOMPARE(list->currentRow(), 39);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget());
        QVERIFY(!list->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        auto *back = qobject_cast<FileRowWidget *>(QApplication::focusWidget());
        QVERIFY(back);
        QCOMPARE(back->row().path, files.last());
    }

    // Delete on a row asks first, with the keeping button focused: Return there keeps the
    // document; the confirming button is one Shift+Tab away.
    void deleteKeyAsksFirst()
    {
        const QStringList files = fixtures();
        openWindow(files);
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        row(0)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(row(0), Qt::Key_Delete);
        QTRY_VERIFY(topDialog());
        QCOMPARE(topDialog()->card()->titleLabel()->text(), str("delete_local_tips"));
        QTRY_COMPARE(QApplication::focusWidget(), topDialog()->card()->buttons().at(1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!topDialog());
        expectNoRestart();
        QVERIFY(QFileInfo::exists(files.at(0)));
        // The focus is back on the row.
        QTRY_VERIFY(row(0)->hasFocus());

        QTest::keyClick(row(0), Qt::Key_Delete);
        QTRY_VERIFY(topDialog());
        QTRY_COMPARE(QApplication::focusWidget(), topDialog()->card()->buttons().at(1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), topDialog()->card()->buttons().at(0));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(m_rebuilt->count(), 1);
        QTRY_VERIFY(!QFileInfo::exists(files.at(0)));
    }

    // Ctrl+C on a row shares its text as a long press does.
    void copyKeyShares()
    {
        openWindow(fixtures());
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        row(0)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(row(0), Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("# Alpha\nfirst document"));
        readEndsWithoutRestart();
    }

    // Assistive technology sees a list item named by both texts, with a press action
    // that opens the document.
    void rowsOfferAnAccessiblePress()
    {
        openWindow(fixtures());
        waitForTexts();
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(row(0));
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::ListItem);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("a # Alpha first document"));
        QVERIFY(iface->state().focusable);
        QAccessibleActionInterface *actions = iface->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        actions->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(app().previewMds.text(), QStringLiteral("# Alpha\nfirst document"));
        QTRY_COMPARE(m_rebuilt->count(), 1);
    }

    void cloudButtonAsksToBind()
    {
        const QStringList files = fixtures();
        openWindow(files);
        QTest::mouseClick(pane()->cloudButton(), Qt::LeftButton);
        QTRY_VERIFY(topDialog());
        NoticeDialog *dialog = topDialog();
        QCOMPARE(dialog->card()->titleLabel()->text(), str("cloud_bind"));
        QCOMPARE(dialog->card()->buttons().size(), 1);
        QCOMPARE(dialog->card()->buttons().at(0)->text(), str("cloud_back"));
        QTest::mouseClick(dialog->card()->buttons().at(0), Qt::LeftButton);
        QTRY_VERIFY(!topDialog());
        expectNoRestart();
        QCOMPARE(app().mdFiles, files);
        QVERIFY(app().isFileMode);
    }
};

int main(int argc, char **argv)
{
    // Before anything can touch the preferences store or the documents folder.
    qputenv("HOME", home().path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home().filePath(QStringLiteral(".config")).toUtf8());
    QApplication application(argc, argv);
    applyApplicationTheme();
    installAppFont();
    FilePageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_file_page.moc"
