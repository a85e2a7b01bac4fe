/*
 * Drives the main window through its real widgets, with keys, clicks, pastes and input-method
 * events, and compares what the editor, the shared draft in app(), the preview and the settings on
 * disk hold afterwards. init() makes a new fixture for each test row; a test sets the global state
 * it needs and then opens the window, so the first picture already follows from that state. The
 * draft is expected to follow a key at once, while the preview, saved files and closing dialogs
 * may need turns of the event loop, so those are polled with the QTRY macros. Tests that must end
 * or kill the program start this same binary again with "--child", which main() hands to
 * childMain(). Where a test mounts a small disk, the window has to be gone before the mount is.
 */
#include "main_window_fixture.h"

#include "pages/home/editor_document.h"
#include "pages/home/bottom_bar.h"
#include "pages/home/editor_field.h"
#include "pages/home/editor_layout.h"
#include "pages/home/find_bar.h"
#include "pages/home/my_home_page.h"
#include "pages/restart_wrapper.h"
#include "pages/svg_icon.h"
#include "preview/markdown_view.h"
#include "res/color.h"
#include "system/draft_journal.h"
#include "system/preferences.h"
#include "theme/wrapping.h"
#include "utils/set_theme.h"
#include "tmpfs_mount.h"

#include <QAccessible>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoroTask>
#include <QMimeData>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QScrollBar>
#include <QToolButton>
#include <QTimer>

#include "utils/preboot.h"

#include <csignal>

namespace {
// Declared ahead because a test inside the class calls it, while its body stands after the class
// next to childMain(), its other half. It gives the child's exit code, -1 when the child has not
// ended within 30 seconds, and -2 when it crashed, so comparing with 0 also fails for a hang or a
// crash.
int runChild(const QString &mode, const QString &home);

// How a save is made to fail, for real.
enum class SaveFault { FolderIsAFile, NameTooLong, DiskFull };

// The editor's document as text, less the cuts of long lines.
QString editorText(const EditorField *editor)
{
    // The document alone cannot tell a cut from a real line end, since both are block boundaries.
    // lineCuts() supplies the positions of the cuts so that they are left out: a line held in two
    // blocks comes back as one line, not two.
    return editorPlainText(editor->document(), lineCuts(editor->document()));
}

// Where in a long line cut into blocks a key is tried.
enum CutsTried { AllCuts, NoCuts };

// What a widget is asked to repaint while it listens.
struct PaintRecorder : QObject
{
    // The union of the paint regions seen since the recorder was made. It is never emptied, so a
    // new measurement takes a new recorder.
    QRegion painted;
    // The filter sees just the events of the widget passed in. For a scroll area that has to be
    // the viewport, because the content is painted there and not on the outer widget.
    explicit PaintRecorder(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt may split pending repaints over several paint events, so the regions are added up;
        // keeping the last one would miss the earlier ones. They are in the widget's own
        // coordinates, which lets them be compared with positions inside it.
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        // Returning false passes the event on. The widget paints as usual, and the watching does
        // not change what is measured.
        return false;
    }
};

// Waits until the repaints asked for so far are done (a pixel asked for last comes with
// them or after them), and gives what was painted besides that pixel.
QRegion paintedAfterPending(QWidget *widget)
{
    // A recorder of its own, apart from one the caller may still have installed, so what this wait
    // paints can be told from what was recorded before.
    PaintRecorder sentinel(widget);
    // update() only queues a repaint, and Qt merges it with those already queued for the widget.
    // Once this pixel has been painted, the earlier requests have been served too.
    widget->update(QRect(0, 0, 1, 1));
    // On a timeout the whole widget counts as painted. An empty region would let a test that
    // expects no repaint pass although nothing was measured.
    if (!QTest::qWaitFor([&] { return sentinel.painted.contains(QPoint(0, 0)); }))
        return QRegion(widget->rect());
    // The marker pixel is taken out again. A real repaint of that one corner pixel would be lost
    // with it, which does not matter to callers that look at whole paragraphs.
    return sentinel.painted - QRect(0, 0, 1, 1);
}

// The number makes each paragraph findable by its text, and the empty line after it makes it a
// Markdown block of its own, so a change in one can be told from a change in its neighbours.
QString paragraphs(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("Paragraph %1 with some *text* that is long enough to wrap in the pane.\n\n").arg(i);
    return text;
}
}
// addColumn() and QFETCH carry values through Qt's meta-type system, which this joins. It stands
// outside the unnamed namespace because the macro specialises a template of the global one.
Q_DECLARE_METATYPE(SaveFault)

class MainWindowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindowFixture> f;

    // Opens the window without the first-run panel. The window is built inside open(), so a test
    // that needs another draft, mode or language sets it before calling this. The result is what
    // open() gives, and callers check it for null.
    RestartWrapper *openEditorMode()
    {
        app().showAgreement = false;
        return f->open();
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so rows do not see
    // the window or the dialogs of the row before.
    void init() { f = std::make_unique<MainWindowFixture>(); }
    // Runs after a failed check as well, since a failing QVERIFY just returns from the test.
    // Locals of the test are already destroyed by then, which is why a test that owns a mount lets
    // its window go itself and does not leave it to this.
    void cleanup() { f.reset(); }

    // The settings folder fills while the user types: a notice says once, in the language in
    // use, that the draft cannot be stored; more keys on the full disk add no second one.
    void draftThatCannotBeStoredIsToldOnce_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("English") << false;
        QTest::newRow("Chinese") << true;
    }
    void draftThatCannotBeStoredIsToldOnce()
    {
        QFETCH(bool, chinese);
        const QString folder = f->home.filePath(QStringLiteral("small"));
        // The folder has to exist first, as a file system can be mounted only on an existing
        // folder.
        QVERIFY(QDir().mkpath(folder));
        TmpfsMount disk(folder, "size=96k");
        SKIP_UNLESS_MOUNTED(disk);
        // Moves the store onto the small disk before the window opens, so the draft's writes go
        // there and not to the fixture's own folder.
        Preferences::instance().load(folder + QStringLiteral("/settings.json"));
        if (chinese)
            app().lang = &chineseStringTable();
        QVERIFY(openEditorMode());
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        QVERIFY(editor);
        editor->setFocus();
        typeText(editor, QStringLiteral("x"));
        // One letter still fits. The successful flush and the absence of dialogs show that the
        // disk works at this point, so a notice that comes later is due to the disk filling up.
        QVERIFY(Preferences::instance().flush());
        QVERIFY(f->dialogs().isEmpty());

        // 9,000 lines of 14 bytes are 126,000 bytes, more than the 98,304 that a 96k disk can
        // hold, so the draft cannot be stored whatever else is on it.
        QApplication::clipboard()->setText(QStringLiteral("a pasted line\n").repeated(9000));
        editor->paste();
        QTRY_COMPARE(f->dialogs().size(), 1);
        QCOMPARE(f->dialogs().last()->objectName(), QStringLiteral("draftFailed"));
        QCOMPARE(f->dialogs().last()->card()->titleLabel()->text(), str("draft_fail"));
        // Guards the comparison above: if the Chinese table gave the English text, that check
        // would pass without the language having had an effect. In the English row the two texts
        // must be equal, in the Chinese row they must differ.
        QCOMPARE(chinese, str("draft_fail") != englishStringTable().text("draft_fail"));
        for (int i = 0; i < 20; ++i) {
            typeText(editor, QStringLiteral("k"));
            // Asking for the draft waits until the store has taken the key.
            QCOMPARE(Preferences::instance().textValue(QStringLiteral("mds")), editorText(editor));
        }
        // A second notice could still be waiting in the event queue. One turn of the loop lets it
        // appear before the dialogs are counted again.
        QCoreApplication::processEvents();
        QCOMPARE(f->dialogs().size(), 1);
        // The mount is a local, so it goes when this function returns, before cleanup() would drop
        // the window. The window goes first and the store is then pointed back at the fixture's
        // file, which leaves neither of them using the disk.
        f->window.reset();
        Preferences::instance().load(f->prefsPath()); // let go before the unmount
    }

    // The plain path of a key: the editor changes, the shared draft follows within the same call,
    // and the preview catches up later. That is why the draft is compared directly and the preview
    // with a retry.
    void typingUpdatesPreviewAndDraft()
    {
        QVERIFY(openEditorMode());
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        QVERIFY(editor);
        QVERIFY(!editor->hasFocus());
        // With no draft set, the window opens with this text. Other tests build their expected
        // values on it.
        QCOMPARE(editor->toPlainText(), QStringLiteral("# Markdown Editor : )"));
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        typeText(editor, QStringLiteral("\n\n**bold** 中文"));
        const QString expected = QStringLiteral("# Markdown Editor : )\n\n**bold** 中文");
        QCOMPARE(app().previewMds.text(), expected);
        auto *preview = f->find<markdown::MarkdownView>(QStringLiteral("preview"));
        QTRY_COMPARE(preview->markdown(), expected);
        QCOMPARE(f->stored().value(QStringLiteral("mds")).toString(), expected);
    }

    // Every way a text reaches the editor keeps its spaces as they are: no-break spaces
    // are no blanks. The editor, the draft, the store, a copy and a saved file all hold
    // the text as it came, after an edit next to it too.
    void spacesArriveAndLeaveAsTheyCame_data()
    {
        QTest::addColumn<QString>("way");
        for (const char *way : {"opened", "typed", "pasted", "input method"})
            QTest::newRow(way) << QString::fromLatin1(way);
    }

    // The four ways differ in how the text gets in, and the checks after them are shared. They go
    // through text() and editorText() because QTextDocument::toPlainText() turns U+00A0 into an
    // ordinary space and would hide the very difference looked for.
    void spacesArriveAndLeaveAsTheyCame()
    {
        QFETCH(QString, way);
        // Three kinds of no-break space (U+00A0, U+202F and U+2007) stand between words, and one
        // ends the text, where trimming would show.
        const QString text = QStringLiteral("Price:\u00a0100\u00a0\u20ac \u202fthin\u2007figure\u00a0");
        // An opened text must be in place before the window is built. The other ways start from an
        // emptied editor, so the default text does not mix with theirs.
        if (way == u"opened")
            app().previewMds = text;
        QVERIFY(openEditorMode());
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        editor->setFocus();
        if (way != u"opened")
            editor->clear();
        if (way == u"typed") {
            typeText(editor, text);
        } else if (way == u"pasted") {
            QApplication::clipboard()->setText(text);
            editor->paste();
        } else if (way == u"input method") {
            // A commit without a composition before it, as input methods send for a character
            // chosen directly. It reaches the document by another handler than a key press does.
            QInputMethodEvent commit;
            commit.setCommitString(text);
            QApplication::sendEvent(editor, &commit);
        }
        // Typing a letter after the final no-break space and deleting it again leaves the text as
        // it was, but sends the end of the text through the edit path twice. A space changed while
        // an edit is carried over to the draft would show in the checks below.
        editor->moveCursor(QTextCursor::End);
        QTest::keyClick(editor, Qt::Key_Z);
        QTest::keyClick(editor, Qt::Key_Backspace);
        QCOMPARE(editor->text(), text);
        QCOMPARE(editorText(editor), text);
        QCOMPARE(app().previewMds.text(), text);
        QCOMPARE(Preferences::instance().textValue(QStringLiteral("mds")), text);
        editor->selectAll();
        editor->copy();
        QCOMPARE(QApplication::clipboard()->text(), text);
        QCOMPARE(editor->selectedText(), text);

        // Ctrl+S opens the save dialog and does not write by itself; the file appears after its
        // Save button. The list of files is polled because the save finishes after the click has
        // returned.
        QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(f->dialogs().size(), 1);
        QTest::keyClicks(f->dialogs().last()->findChild<QLineEdit *>(QStringLiteral("fileNameField")),
                         QStringLiteral("price"));
        QVERIFY(f->clickInTopDialog(QStringLiteral("Save")));
        const QString path = app().docDir + QStringLiteral("/price.md");
        QTRY_VERIFY(app().mdFiles.contains(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared as bytes, so a no-break space has to be in the file as its own UTF-8 sequence,
        // C2 A0 for U+00A0, and not as 20.
        QCOMPARE(file.readAll(), text.toUtf8());
    }

    // An input method composes in place, then commits; only the commit is text.
    void inputMethodComposesThenCommits()
    {
        QVERIFY(openEditorMode());
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        editor->clear();
        editor->setFocus();
        // The composed letters are drawn at the caret but belong to the block's layout, not to the
        // document, so the text stays empty until the commit.
        QInputMethodEvent preedit(QStringLiteral("zhong"), {});
        QApplication::sendEvent(editor, &preedit);
        QCOMPARE(editor->toPlainText(), QString());
        // Input methods place their list of candidates by this rectangle, so it has to be valid
        // while the composition is still open.
        QVERIFY(editor->inputMethodQuery(Qt::ImCursorRectangle).toRect().isValid());
        // A commit event with no preedit text ends the composition: "zhong" disappears and the
        // single character becomes the text and the draft.
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("中"));
        QApplication::sendEvent(editor, &commit);
        QCOMPARE(editor->toPlainText(), QStringLiteral("中"));
        QCOMPARE(app().previewMds.text(), QStringLiteral("中"));
    }

    void bindDialogStoresThePasswordOnlyInTheCredentialStore_data()
    {
        QTest::addColumn<bool>("bound");
        QTest::newRow("not bound") << false;
        QTest::newRow("bound") << true;
    }
    void bindDialogStoresThePasswordOnlyInTheCredentialStore()
    {
        QFETCH(bool, bound);
        // The plain pointer is taken before ownership moves to the global store, as the unique_ptr
        // is empty afterwards. It stays usable for as long as this instance remains installed.
        auto secrets = std::make_unique<MemoryCredentialStore>();
        MemoryCredentialStore *store = secrets.get();
        CredentialStore::setInstance(std::move(secrets));
        // The bound row starts with old values in all four places, so the test sees both how they
        // are shown and that saving replaces them.
        if (bound) {
            app().isBound = true;
            app().davUrl = QStringLiteral("https://old.example/dav");
            app().davAccount = QStringLiteral("old user");
            app().davPassword = QStringLiteral("old secret");
        }
        QVERIFY(openEditorMode());
        // Three dialogs are opened on top of each other: the user centre, the settings and the
        // bind form. The counts of 3 and 2 further down refer to this stack.
        QTest::mouseClick(f->find<QToolButton>(QStringLiteral("userButton")), Qt::LeftButton);
        QVERIFY(f->clickInTopDialog(QStringLiteral("Settings")));
        QVERIFY(f->clickInTopDialog(QStringLiteral("Bind webdav")));
        NoticeDialog *dialog = f->dialogs().last();
        auto *url = dialog->findChild<QLineEdit *>(QStringLiteral("bindUrl"));
        auto *account = dialog->findChild<QLineEdit *>(QStringLiteral("bindAccount"));
        auto *key = dialog->findChild<QLineEdit *>(QStringLiteral("bindKey"));
        // Empty fields; the bound values only as placeholders, never the password.
        QVERIFY(url->text().isEmpty() && account->text().isEmpty() && key->text().isEmpty());
        QCOMPARE(url->placeholderText(), bound ? app().davUrl : str("bind_url"));
        QCOMPARE(account->placeholderText(), bound ? app().davAccount : str("bind_account"));
        QCOMPARE(key->placeholderText(), str("bind_key"));
        QCOMPARE(key->echoMode(), QLineEdit::Password);

        // The save button does nothing while a field is empty.
        typeText(url, QStringLiteral("https://dav.example/remote.php/dav"));
        // The password has characters beyond ASCII, so it also shows whether the text survives its
        // way into the credential store.
        typeText(key, QStringLiteral("pä密码"));
        QVERIFY(f->clickInTopDialog(QStringLiteral("Save/Modify")));
        // The account is still empty. Three dialogs mean the form stayed open, and the unchanged
        // isBound means nothing was taken over from the two filled fields.
        QCOMPARE(f->dialogs().size(), 3);
        QCOMPARE(app().isBound, bound);

        typeText(account, QStringLiteral("me"));
        QVERIFY(f->clickInTopDialog(QStringLiteral("Save/Modify")));
        QTRY_COMPARE(f->dialogs().size(), 2); // the settings dialog is shown again
        QVERIFY(app().isBound);
        QCOMPARE(app().davUrl, QStringLiteral("https://dav.example/remote.php/dav"));
        QCOMPARE(app().davAccount, QStringLiteral("me"));
        QCOMPARE(app().davPassword, QStringLiteral("pä密码"));
        // The credential store is polled: the secret may arrive after the form has closed, while
        // the address and account in app() are expected at once.
        QTRY_COMPARE(store->secret, std::optional<QString>(QStringLiteral("pä密码")));
        const QJsonObject stored = f->stored();
        QCOMPARE(stored.value(QStringLiteral("webdav_url")).toString(), app().davUrl);
        QCOMPARE(stored.value(QStringLiteral("webdav_account")).toString(), QStringLiteral("me"));
        // The whole file is searched and not one key, so the password is found under whatever name
        // it might have been written.
        QFile file(f->prefsPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!QString::fromUtf8(file.readAll()).contains(QStringLiteral("pä密码")));
    }

    // A key typed in the editor repaints in the preview only the block it changed, and
    // nothing when that block is not on screen.
    void typingRepaintsOnlyWhatChangedInThePreview_data()
    {
        QTest::addColumn<int>("where");   // paragraphs after the first one shown
        QTest::addColumn<bool>("repaints");
        QTest::newRow("above the preview's view") << -30 << false;
        QTest::newRow("below the preview's view") << 40 << false;
        QTest::newRow("on screen") << 2 << true;
    }
    // Measures the repaint of one replaced letter in three places relative to the visible part.
    // The steps have to stay in this order: settle loading and layout, look up positions, drain
    // the repaints those caused, and only then start recording.
    void typingRepaintsOnlyWhatChangedInThePreview()
    {
        QFETCH(int, where);
        QFETCH(bool, repaints);
        const QString draft = paragraphs(200);
        app().previewMds = draft;
        QVERIFY(openEditorMode());
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        auto *preview = f->find<markdown::MarkdownView>(QStringLiteral("preview"));
        QTRY_VERIFY(!editor->isLoading());
        editor->setFocus();
        // Halfway down, there is text out of sight both above and below, which the rows at -30 and
        // +40 need.
        preview->verticalScrollBar()->setValue(preview->verticalScrollBar()->maximum() / 2);
        QTRY_VERIFY(!preview->layoutPending());
        // Finds the first paragraph that starts at or below the top of the viewport; those above
        // have a negative y. The space after the number keeps "Paragraph 1 " from matching
        // paragraph 10 or 100.
        int first = 0;
        while (preview->textPosition(QStringLiteral("Paragraph %1 ").arg(first)).y() < 0)
            ++first;
        const QString target = QStringLiteral("Paragraph %1 with some").arg(first + where);
        const QPoint shownAt = preview->textPosition(target);
        // The repaints the look-up asked for come first.
        (void)paintedAfterPending(preview->viewport());
        PaintRecorder recorder(preview->viewport());

        // One letter for another: the block keeps its height.
        const qsizetype at = draft.indexOf(target) + target.size() - 3;
        QTextCursor cursor(editor->document());
        cursor.setPosition(int(at));
        cursor.setPosition(int(at) + 1, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
        typeText(editor, QStringLiteral("O"));
        QTRY_VERIFY(preview->plainText().contains(QStringLiteral("Paragraph %1 with sOme").arg(first + where)));
        QTRY_VERIFY(!preview->layoutPending());
        // The recorder is detached first, as the marker pixel of the following wait would
        // otherwise count as a repaint. What is still queued is caught by that wait and added to
        // the region recorded so far.
        preview->viewport()->removeEventFilter(&recorder);
        const QRegion painted = recorder.painted + paintedAfterPending(preview->viewport());
        const QRect r = painted.boundingRect();
        const QByteArray area = QStringLiteral("painted %1x%2 of the viewport's %3x%4")
                                    .arg(r.width()).arg(r.height())
                                    .arg(preview->viewport()->width()).arg(preview->viewport()->height())
                                    .toUtf8();
        // Off screen the region must be completely empty. Even a one-line repaint would mean that
        // the view redraws for a change nobody can see.
        if (!repaints) {
            QVERIFY2(painted.isEmpty(), area.constData());
            return;
        }
        // Five pixels in from the paragraph's corner is inside its first line, so a region that
        // merely touches the edge does not count.
        QVERIFY2(r.contains(shownAt + QPoint(5, 5)), area.constData());
        // One paragraph of a few lines, not the viewport.
        QVERIFY2(r.height() < 100, area.constData());
    }

    // The save button draws its SVG once, not at each paint; a theme change repaints the
    // panes and leaves the button's picture as it was (its colour is not the theme's).
    void saveButtonDrawsItsPictureOnce()
    {
        QVERIFY(openEditorMode());
        auto *button = f->find<SaveButton>(QStringLiteral("saveButton"));
        QVERIFY(button);
        // The first grab may still have to render the picture, so the counter is read after it.
        // From there on the number must not move.
        const QImage shown = button->grab().toImage();
        const int renders = svgRenderCount();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(button->grab().toImage(), shown);
        QCOMPARE(svgRenderCount(), renders);

        auto *home = f->window->findChild<MyHomePageState *>();
        auto *preview = f->find<markdown::MarkdownView>(QStringLiteral("preview"));
        const QRgb pane = app().textBgColor;
        // Tries theme 2, then theme 3, and stops as soon as the pane's colour differs from the one
        // at the start. Without a real change of colour the repaint below would prove nothing.
        for (int n = 2; n <= 3 && app().textBgColor == pane; ++n)
            setTheme(n);
        QVERIFY(app().textBgColor != pane);
        // The preview is the proof that the new theme reached the window: its whole viewport has
        // to be painted again before the button is looked at.
        PaintRecorder recorder(preview->viewport());
        home->rebuild();
        QTRY_VERIFY(recorder.painted.contains(preview->viewport()->rect()));
        QCOMPARE(button->grab().toImage(), shown);
        QCOMPARE(svgRenderCount(), renders);
    }

    // The draft, the preview and the store follow the editor edit by edit, several edits
    // at a time too; each must equal what the editor's whole text gives after any kind of edit.
    void draftFollowsEveryKindOfEdit()
    {
        // Runs one editor through a series of edits and, after each group, compares the results
        // that were carried along with those made afresh from the whole text. A mistake in
        // carrying one edit over stays in the text and so shows in the following steps too.
        QVERIFY(openEditorMode());
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        auto *preview = f->find<markdown::MarkdownView>(QStringLiteral("preview"));
        editor->setFocus();
        // The reference view is never edited. It gets the whole text each time, so its output is
        // that of a full parse, and it has the preview's size so both work under the same
        // conditions.
        markdown::MarkdownView fresh;
        fresh.resize(preview->size());
        // The draft must already match when this is called, while the preview gets time to catch
        // up. Waiting here also turns the event loop, so the edits between two calls can reach the
        // preview together, and those before a call are settled before the next group starts.
        auto check = [&](const char *step) {
            const QString text = editorText(editor);
            QVERIFY2(app().previewMds.text() == text, step);
            fresh.setMarkdown(text);
            QTRY_VERIFY2(preview->plainText() == fresh.plainText(), step);
            QVERIFY2(Preferences::instance().textValue(QStringLiteral("mds")) == text, step);
        };
        editor->moveCursor(QTextCursor::End);
        typeText(editor, QStringLiteral("\nline two\n\nthird"));
        check("typing");
        // Takes the "d" off "third", goes to the start of that line and deletes backwards, which
        // joins it to the empty line before it. The change then spans two lines and removes a
        // block.
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClick(editor, Qt::Key_Home);
        QTest::keyClick(editor, Qt::Key_Backspace);
        check("deleting a line end");
        editor->selectAll();
        editor->cut();
        check("cut all");
        // The cut above left the whole text on the clipboard, so the same text goes in twice, the
        // second copy right behind the first.
        editor->paste();
        editor->paste();
        check("paste twice");
        editor->undo();
        editor->undo();
        check("undo");
        editor->redo();
        check("redo");
        editor->insertPlainText(QString(5000, QLatin1Char('x')) + QStringLiteral("\nend\u00A0nbsp"));
        check("large insert");
        QVERIFY(app().previewMds.text().endsWith(QStringLiteral("\nend\u00A0nbsp")));
        editor->moveCursor(QTextCursor::Start);
        // The selection starts at the top and runs two lines down, so one insertion removes text
        // and puts in other text. The change handed on has both a removed and an added part.
        QTextCursor c = editor->textCursor();
        c.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor, 2);
        c.insertText(QStringLiteral("replaced\n"));
        check("replacing a selection");
        // Edits far apart before the preview follows them.
        editor->moveCursor(QTextCursor::End);
        editor->insertPlainText(QStringLiteral("\n\n- item\n- item two"));
        editor->moveCursor(QTextCursor::Start);
        editor->insertPlainText(QStringLiteral("# Title\n\n"));
        // The title is put in and taken out again without a turn of the event loop between, so the
        // preview has to deal with both along with the edits at the end of the text.
        editor->undo();
        editor->moveCursor(QTextCursor::End);
        editor->insertPlainText(QStringLiteral("\n\n```\ncode"));
        check("edits far apart");
        QVERIFY(Preferences::instance().flush());
        QCOMPARE(f->stored().value(QStringLiteral("mds")).toString(), editorText(editor));
    }

    // A long draft of mixed Markdown with CJK, an emoji and a no-break space, in lines
    // ended by lineEnd.
    static QString longDraft(qsizetype size, const QString &lineEnd = QStringLiteral("\n"))
    {
        const QStringList lines = {QStringLiteral("# Heading 中文"),
                                   QStringLiteral("Some *prose* with `code` and a [link](http://x.y) 😀."),
                                   QString(),
                                   QStringLiteral("- item one"),
                                   QStringLiteral("- item two"),
                                   QString(),
                                   QStringLiteral("| a | b |"),
                                   QStringLiteral("|---|---|"),
                                   QStringLiteral("| 1 | 2 |"),
                                   QString(),
                                   QStringLiteral("```"),
                                   QStringLiteral("code\u00A0block"),
                                   QStringLiteral("```"),
                                   QString()};
        // Goes round the 14 lines until the text has at least the size asked for, in UTF-16 units,
        // and overshoots by less than one line. It always ends with lineEnd, but the last round
        // may stop inside the table or the code fence.
        QString text;
        for (int i = 0; text.size() < size; ++i)
            text += lines.at(i % lines.size()) + lineEnd;
        return text;
    }

    // A long draft is built aside and lands in the editor whole, as setPlainText would have
    // made it: no undo step, no write of the draft, and typing after it works as usual.
    void longDraftLoadsWhole_data()
    {
        QTest::addColumn<bool>("preparedAtStart");
        QTest::addColumn<QString>("lineEnd");
        QTest::newRow("prepared while starting") << true << QStringLiteral("\n");
        QTest::newRow("built by the window") << false << QStringLiteral("\n");
        QTest::newRow("CRLF line ends") << false << QStringLiteral("\r\n");
    }

    // Follows one draft of at least 1,048,576 characters from opening to typing and back by undo.
    // The rows differ in who starts the build and in the line ends; the result has to be the same.
    void longDraftLoadsWhole()
    {
        QFETCH(bool, preparedAtStart);
        QFETCH(QString, lineEnd);
        const QString draft = longDraft(1 << 20, lineEnd);
        const QString &expected = draft;

        app().previewMds = draft;
        // The build is started before there is a window. The window then asks for the same text
        // and can take over the work already begun.
        if (preparedAtStart)
            EditorDocumentBuild::prepare(draft);
        QVERIFY(openEditorMode());
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        auto *preview = f->find<markdown::MarkdownView>(QStringLiteral("preview"));
        // A condition and not a check: a build prepared early may have landed by now. While it has
        // not, text() already answers with the whole draft although the document holds just its
        // beginning, so callers need not know about the loading.
        if (editor->isLoading()) {
            QCOMPARE(editor->text(), draft);
            QVERIFY(editor->isReadOnly());
            QVERIFY(expected.startsWith(editorText(editor)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isLoading(), 30000);
        QCOMPARE(editorText(editor), expected);
        QCOMPARE(editor->text(), expected);
        QVERIFY(!editor->isReadOnly());
        // The document was built apart from the editor and then put in place of the editor's own.
        // Margin, font and wrap mode are checked because a new QTextDocument starts with Qt's
        // defaults for them.
        QTextDocument *doc = editor->document();
        QVERIFY(!doc->isUndoAvailable());
        QVERIFY(!doc->isModified());
        QCOMPARE(doc->documentMargin(), 12.0);
        QCOMPARE(doc->defaultFont(), editor->font());
        QCOMPARE(doc->defaultTextOption().wrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Loading is no edit: the draft stays as it was read and is not written back.
        QCOMPARE(app().previewMds.text(), draft);
        // The settings file has no draft in it at all, which shows that loading was not taken for
        // a change to be stored.
        QVERIFY(!f->stored().contains(QStringLiteral("mds")));
        QTRY_COMPARE(preview->markdown(), draft);

        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        typeText(editor, QStringLiteral("\nthe end"));
        // Enter ends the line as the draft's lines end.
        const QString typed = expected + lineEnd + QStringLiteral("the end");
        QCOMPARE(editor->text(), typed);
        QCOMPARE(editorText(editor), typed);
        QCOMPARE(app().previewMds.text(), typed);
        QTRY_COMPARE(preview->markdown(), typed);
        QTRY_COMPARE(f->stored().value(QStringLiteral("mds")).toString(), typed);
        // Undoing all there is must stop exactly at the loaded text. If the load had left an undo
        // step, this loop would run on into an empty editor.
        while (doc->isUndoAvailable())
            editor->undo();
        QCOMPARE(editorText(editor), expected);
    }

    // Keys pressed before a long text is in are kept and applied once it is, where they
    // were pressed; until then nothing else changes the text shown. The beginning shown
    // meanwhile ends at a line end, or inside a line that has none near the start.
    void keysPressedWhileLoadingApplyAfter_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::newRow("lines") << longDraft(4 << 20);
        QTest::newRow("CRLF lines") << longDraft(1 << 20, QStringLiteral("\r\n"));
        // 16 KB in falls between the halves of an emoji.
        QTest::newRow("one line of emoji") << QStringLiteral("x") + QStringLiteral("😀").repeated(50000);
    }

    // The time between load() and the arrival of the built document is held open by not turning
    // the event loop. In that time the test clicks, types and tries to replace, then lets the
    // document arrive and checks that just the keys had an effect.
    void keysPressedWhileLoadingApplyAfter()
    {
        QFETCH(QString, draft);
        QVERIFY(openEditorMode());
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        auto *preview = f->find<markdown::MarkdownView>(QStringLiteral("preview"));
        auto *findBar = f->find<FindBar>(QStringLiteral("findBar"));
        editor->setFocus();
        const QString &whole = draft;
        // No event-loop turn until the keys are in: the worker's document cannot arrive.
        editor->load(draft);
        QVERIFY(editor->isLoading());
        QVERIFY(editor->isReadOnly());
        QCOMPARE(editor->text(), draft);
        const QString shown = editorText(editor);
        QVERIFY(shown.size() < whole.size());
        QVERIFY(whole.startsWith(shown));

        // Finding and replacing wait for the whole text.
        findBar->openReplace();
        findBar->findField()->setText(QStringLiteral("item"));
        findBar->replaceField()->setText(QStringLiteral("x"));
        QCOMPARE(findBar->replaceAll(), 0);
        QVERIFY(!findBar->findNext());
        findBar->closeBar();
        QCOMPARE(editorText(editor), shown);

        // A click in the beginning places the caret in the whole text.
        QTextCursor target(editor->document());
        target.setPosition(40);
        QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, editor->cursorRect(target).center());
        // Read back from the editor and not taken as 40: in the emoji row 40 lies between the
        // halves of a pair, so the click lands beside it.
        const int position = editor->textCursor().position();
        QVERIFY(position > 0);
        // The document holds a CR LF as one position, the text as two characters. In the CRLF row
        // the first line has 12 characters, so document position 40 on the second line is index 41
        // in the text.
        const qsizetype inText = editor->cursorInText().value;   // a CR LF counts twice
        // The replace bar had the focus until it was closed, so it is given back to the editor
        // before the keys are sent.
        editor->setFocus();
        // The keys make "typed" and a tab, step back over the tab and delete the "d". What remains
        // is "type" and a tab with the caret between them, which gives the inserted "type\t" and
        // the caret four places further on. Left and Backspace come out right only if the keys are
        // applied in the order they were pressed.
        typeText(editor, QStringLiteral("typed"));
        QTest::keyClick(editor, Qt::Key_Tab);
        QTest::keyClick(editor, Qt::Key_Left);
        QTest::keyClick(editor, Qt::Key_Backspace);
        // The keys are kept but not yet applied: the editor still shows the same beginning, and
        // the draft has not moved.
        QVERIFY(editor->isLoading());
        QCOMPARE(editorText(editor), shown);
        QCOMPARE(app().previewMds.text(), QStringLiteral("# Markdown Editor : )"));

        QTRY_VERIFY_WITH_TIMEOUT(!editor->isLoading(), 60000);
        QString expected = whole;
        expected.insert(inText, QStringLiteral("type\t"));
        QCOMPARE(editorText(editor), expected);
        QCOMPARE(editor->text(), expected);
        QCOMPARE(editor->textCursor().position(), position + 4);
        QCOMPARE(QApplication::focusWidget(), editor);
        QCOMPARE(app().previewMds.text(), expected);
        QTRY_COMPARE(preview->markdown(), expected);
        // The keys are the only undo steps.
        while (editor->document()->isUndoAvailable())
            editor->undo();
        QCOMPARE(editorText(editor), whole);
    }

    // From the stored draft's reading through the editor's build and the parse ahead to
    // the preview and the store, nothing keeps a share of the draft: a shared string is
    // copied whole by its first edit, which froze the first key of a long draft. Each key
    // changes it in place, and the preview and the store follow.
    void firstKeysChangeTheDraftInPlace_data()
    {
        QTest::addColumn<bool>("readAhead");
        QTest::addColumn<bool>("fileModeFirst");
        QTest::newRow("read ahead, editor mode") << true << false;
        QTest::newRow("read at load, editor mode") << false << false;
        QTest::newRow("read ahead, file mode first") << true << true;
    }

    // Goes through the program's start by hand: the settings file, the store, preBoot() and the
    // window. After each stage that could have kept a copy, the draft is asked whether it is the
    // sole owner of its characters.
    void firstKeysChangeTheDraftInPlace()
    {
        QFETCH(bool, readAhead);
        QFETCH(bool, fileModeFirst);
        const QString draft = longDraft(1 << 20);
        // The draft comes in through a file, so the string in app() is a new one. Assigning the
        // local variable to it would make the test itself the second owner and the isDetached()
        // checks would fail.
        QFile settings(f->prefsPath());
        QVERIFY(settings.open(QIODevice::WriteOnly));
        const QJsonObject values{{QStringLiteral("first_boot"), false},
                                 {QStringLiteral("first_boot_user"), false},
                                 {QStringLiteral("lang"), QStringLiteral("en")},
                                 {QStringLiteral("mds"), draft}};
        QVERIFY(settings.write(QJsonDocument(values).toJson()) > 0);
        settings.close();
        Preferences &prefs = Preferences::instance();
        // The program reads the store on a thread of its own while the toolkit starts.
        if (readAhead)
            prefs.readAhead(f->prefsPath());
        prefs.load(f->prefsPath());
        // What the program does with the draft while it starts.
        draftKnown() = [](const QString &text) {
            EditorDocumentBuild::prepare(text);
            markdown::MarkdownView::parseAhead(text);
        };
        QCoro::waitFor(preBoot());
        draftKnown() = nullptr;
        QCOMPARE(app().previewMds.text(), draft);
        app().isFileMode = fileModeFirst;
        QVERIFY(f->open());
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isLoading(), 30000);
        if (fileModeFirst) {
            // In the file-mode row the preview does not exist at first. It is made by this switch,
            // long after the parse ahead, and still must not leave a share behind.
            QTest::mouseClick(f->find<QToolButton>(QStringLiteral("modeButton")), Qt::LeftButton);
            QTRY_VERIFY(f->find<markdown::MarkdownView>(QStringLiteral("preview")));
        }
        auto *preview = f->find<markdown::MarkdownView>(QStringLiteral("preview"));
        QVERIFY(preview);
        QTRY_COMPARE(preview->markdown(), draft);
        // QString shares its characters between copies, and isDetached() is true when no other
        // copy holds them. Before the first key this shows that the build, the parse and the
        // preview have all let go.
        QVERIFY(app().previewMds.text().isDetached());

        editor->setFocus();
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(int(draft.indexOf(QLatin1Char('\n'))));
        editor->setTextCursor(cursor);
        QString typed = draft;
        for (const QString &key : {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}) {
            typeText(editor, key);
            // The first line end is at index 12, and the size difference is the number of keys
            // typed so far: the letters go in at 12, 13 and 14 and read "xyz". The expected text
            // is built apart from app(), so it holds no share of the draft.
            typed.insert(draft.indexOf(QLatin1Char('\n')) + typed.size() - draft.size(), key);
            QCOMPARE(app().previewMds.text(), typed);
            QVERIFY(app().previewMds.text().isDetached());
        }
        QTRY_COMPARE(preview->markdown(), typed);
        QVERIFY(app().previewMds.text().isDetached());
        // Asking the store makes it answer with the whole draft. The check after it shows that
        // answering leaves the draft without a second owner.
        QCOMPARE(prefs.textValue(QStringLiteral("mds")).value_or(QString()), typed);
        QVERIFY(app().previewMds.text().isDetached());
        QCOMPARE(f->stored().value(QStringLiteral("mds")).toString(), typed);
    }

    // A text loaded while another is still being built replaces it; the first build,
    // ready sooner, is dropped when it arrives.
    void laterLoadWins()
    {
        QVERIFY(openEditorMode());
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        // 120,000 characters against more than two million, so the first build is ready long
        // before the second. Were a finished build taken without asking which text it belongs to,
        // the editor would show this one.
        const QString first = QStringLiteral("first\n").repeated(20000);
        const QString second = longDraft(2 << 20);
        editor->load(first);
        editor->load(second);
        QVERIFY(editor->isLoading());
        // The answer is already the second text although neither document has arrived: text() goes
        // by the latest load.
        QCOMPARE(editor->text(), second);
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isLoading(), 30000);
        QCOMPARE(editorText(editor), second);
        QCOMPARE(editor->text(), second);
        QVERIFY(!editor->document()->isUndoAvailable());
    }

    // Short lines share the editor's blocks and long lines are cut into several; what the
    // document gives back as text is what one block per line would have given, loaded or
    // pasted.
    void editorBlocksKeepTheText_data()
    {
        QTest::addColumn<QString>("text");
        const QString longLine = QStringLiteral("word ").repeated(200);
        QTest::newRow("empty") << QString();
        QTest::newRow("one line") << QStringLiteral("abc");
        QTest::newRow("line ends") << QStringLiteral("a\nb\n\n\nc\n");
        QTest::newRow("CRLF") << QStringLiteral("a\r\nb\r\n\r\nc\r\n");
        QTest::newRow("lone CR and mixed") << QStringLiteral("a\rb\r\r\nc\n\rd\r");
        // QTextDocument itself uses U+2029 between blocks and U+2028 for a line break within one.
        // When the text has these characters of its own, they have to be told from the ones the
        // editor puts in.
        QTest::newRow("paragraph and line separators")
            << QStringLiteral("a\u2029b\u2028c\nd\u2029\ne");
        // QTextDocument marks the start and end of a frame with U+FDD0 and U+FDD1 and gives both
        // back as line ends in its plain text. Here they are ordinary content and must come back
        // unchanged.
        QTest::newRow("frame marks") << QStringLiteral("\ufdd0a\ufdd1\nb\ufdd0\ufdd1");
        QTest::newRow("kept separators between cut long lines")
            << (QString(5000, QLatin1Char('Q')) + QChar(QChar::ParagraphSeparator) + QString(9000, QLatin1Char('R'))
                + QStringLiteral("\r") + longLine.repeated(6) + QChar(QChar::LineSeparator) + QStringLiteral("x\ufdd0"));
        QTest::newRow("many short lines") << QStringLiteral("- item\n").repeated(1000);
        QTest::newRow("long lines among short")
            << (QStringLiteral("short\n").repeated(10) + longLine + QStringLiteral("\nx\n") + longLine + longLine);
        QTest::newRow("many CRLF lines") << QStringLiteral("row\r\n").repeated(500);
        QTest::newRow("long prose line") << (QStringLiteral("a\r\n") + QStringLiteral("word ").repeated(3000) + QStringLiteral("\r\nb"));
        // Words of five characters, enough to pass kEditorProseLine by about 15,000, so prose too
        // has to be cut. The row above has the same words in a line of 15,000 characters.
        QTest::newRow("prose line cut into long blocks")
            << (QStringLiteral("a\n") + QStringLiteral("word ").repeated(int(kEditorProseLine / 5) + 3000)
                + QStringLiteral("\nb"));
        // 5,000 units of surrogate pairs, then 5,000 of a letter with a combining accent. In both
        // halves every second position lies inside something that is drawn as one character.
        QTest::newRow("long run of pairs and marks")
            << (QStringLiteral("\U0001F600").repeated(2500) + QStringLiteral("e\u0301").repeated(2500) + QLatin1Char('\n'));
        QTest::newRow("long lines at both ends")
            << (QString(5000, QLatin1Char('Q')) + QStringLiteral("\nmiddle\n") + QString(9000, QLatin1Char('R')));
    }

    // Takes each text through two ways in, a document filled as a whole and an insertion at a
    // cursor, and reads it back. A second part then checks how large the blocks may become.
    void editorBlocksKeepTheText()
    {
        QFETCH(QString, text);
        QTextDocument plain;
        plain.setPlainText(text);
        // Every character kept, a CR LF too.
        const QString &expected = text;
        // Lines that share blocks by LF, or by CR LF.
        for (const bool crLf : {false, true}) {
            // Both kinds of line end and both kinds of text are tried with each row, also where
            // they do not fit it. Sharing lines by CR LF in a text of plain LFs must keep it as
            // exactly as the other way round.
            for (const EditorText kind : {EditorText::Inserted, EditorText::Whole}) {
                const EditorBlocks blocks = editorBlocks(text, kind, crLf);
                QTextDocument doc;
                // The document has to know which line end its shared lines stand for. Without it,
                // a separator inside a block could be given back as LF where the text had CR LF.
                setSharesCrLf(&doc, crLf);
                // The text goes in before the cuts are marked, because the marks belong to blocks
                // that do not exist until then.
                doc.setPlainText(blocks.text);
                markLineCuts(&doc, blocks);
                QCOMPARE(editorPlainText(&doc, lineCuts(&doc)), expected);
                QTextDocument pasted;
                setSharesCrLf(&pasted, crLf);
                QTextCursor cursor(&pasted);
                insertEditorBlocks(cursor, blocks);
                QCOMPARE(editorPlainText(&pasted, lineCuts(&pasted)), expected);
                // Loading and pasting must also leave the same marks, not just the same text.
                // Later edits go by the marks, so a difference here would show only after the next
                // key.
                QCOMPARE(lineCuts(&pasted), lineCuts(&doc));
                QCOMPARE(lineEndPairs(&pasted), lineEndPairs(&doc));
            }
        }
        QTextDocument grouped;
        // Outside the loop the kind of line end is chosen from the text's first line, so the
        // limits below are checked on the grouping that fits the text.
        const bool crLf = endsFirstLineInCrLf(text);
        setSharesCrLf(&grouped, crLf);
        const EditorBlocks blocks = editorBlocks(text, EditorText::Whole, crLf);
        grouped.setPlainText(blocks.text);
        markLineCuts(&grouped, blocks);
        // Grouping may not make more blocks than one per line, apart from one for each cut and one
        // for each line separator that the text itself contains.
        QVERIFY(grouped.blockCount()
                <= plain.blockCount() + int(lineCuts(&grouped).size()) + int(text.count(QChar::LineSeparator)));
        for (QTextBlock block = grouped.begin(); block.isValid(); block = block.next()) {
            // length() counts the block's closing separator, hence the + 1. A block longer than
            // kEditorLongLine is allowed if it has no long word, up to kEditorProseLine, since
            // text with blanks can be wrapped at words.
            QVERIFY(block.length() <= kEditorLongLine + 1
                    || (block.length() <= kEditorProseLine + 1 && !theme::hasLongWord(block.text())));
            // A block that holds several lines may pass kEditorBlockCharacters by about one short
            // line, because it is closed after the line that reaches the limit.
            QVERIFY(block.length() <= kEditorBlockCharacters + kEditorShortLine + 2
                    || !block.text().contains(QChar::LineSeparator));
            // Separators stand between lines, so fewer than kEditorBlockLines of them means at
            // most that many lines. Texts with line separators of their own are left out, as those
            // would be counted too.
            QVERIFY(block.text().count(QChar::LineSeparator) < kEditorBlockLines
                    || text.contains(QChar::LineSeparator));
        }
    }

    // A draft of short lines loads into few blocks, and the editor still behaves line by
    // line: the scroll bar counts lines, a triple click selects one line, the arrows move
    // line by line, a long line keeps a block of its own, and edits reach the draft.
    void shortLinesShareBlocksAndActAsLines()
    {
        QVERIFY(openEditorMode());
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        // 1,500 characters in one line, placed between two runs of 6,000 short lines. It shows
        // that the sharing stops before a long line and begins again after it.
        const QString longLine = QStringLiteral("long ").repeated(300);
        QString draft;
        for (int i = 0; i < 6000; ++i)
            draft += QStringLiteral("line %1\n").arg(i);
        draft += longLine + QLatin1Char('\n');
        for (int i = 6000; i < 12000; ++i)
            draft += QStringLiteral("line %1\n").arg(i);
        editor->load(draft);
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isLoading(), 30000);
        QCOMPARE(editor->toPlainText(), draft);
        QTextDocument *doc = editor->document();
        // Fewer than 375 blocks for 12,001 lines, so on average more than 32 lines share a block.
        QVERIFY2(doc->blockCount() < 12000 / 32, qPrintable(QString::number(doc->blockCount())));
        QCOMPARE(doc->findBlock(int(draft.indexOf(longLine))).text(), longLine);
        // The range must be near the number of lines and not the number of blocks. With one step
        // per block it would stay below 375, far from the 10,800 asked for here.
        QVERIFY2(editor->verticalScrollBar()->maximum() > 12000 * 9 / 10,
                 qPrintable(QString::number(editor->verticalScrollBar()->maximum())));

        // Triple click in the middle of a block of lines.
        const int at = int(draft.indexOf(QStringLiteral("line 4321\n")));
        QTextCursor c(doc);
        c.setPosition(at + 6);
        editor->setTextCursor(c);
        editor->centerCursor();
        QVERIFY(doc->findBlock(at).text().contains(QChar::LineSeparator));
        const QPoint point = editor->cursorRect().center();
        // Mapping the point back to the position comes first, so a failure in the selection below
        // cannot be due to a click in the wrong place.
        QCOMPARE(editor->cursorForPosition(point).position(), at + 6);
        // Qt takes a press soon after a double click at the same point as a triple click. The
        // release ends it, so the mouse is not left held down.
        QTest::mouseDClick(editor->viewport(), Qt::LeftButton, {}, point);
        QTest::mousePress(editor->viewport(), Qt::LeftButton, {}, point);
        QTest::mouseRelease(editor->viewport(), Qt::LeftButton, {}, point);
        QString selected = editor->textCursor().selectedText();
        // QTextCursor gives U+2028 for line ends inside a block and U+2029 for those between
        // blocks. Both are line ends to the user, so both are turned into LF before comparing.
        selected.replace(QChar::LineSeparator, QLatin1Char('\n')).replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        QCOMPARE(selected, QStringLiteral("line 4321\n"));
        QCOMPARE(editor->cursorForPosition(point).position(), at + 6);

        // A copy of lines that share a block holds line ends.
        c.setPosition(at);
        c.setPosition(int(draft.indexOf(QStringLiteral("line 4324\n"))), QTextCursor::KeepAnchor);
        editor->setTextCursor(c);
        editor->copy();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("line 4321\nline 4322\nline 4323\n"));

        // Down and Up keep the column, line by line.
        c.setPosition(at + 6);
        editor->setTextCursor(c);
        QTest::keyClick(editor, Qt::Key_Down);
        // Each of these lines has nine characters and a line end, so the same column one line down
        // is 10 positions on. Two steps up from there end one line above the start, at -10.
        QCOMPARE(editor->textCursor().position(), at + 6 + 10);
        QTest::keyClick(editor, Qt::Key_Up);
        QTest::keyClick(editor, Qt::Key_Up);
        QCOMPARE(editor->textCursor().position(), at + 6 - 10);

        // Edits inside a block of lines, and a paste of many lines, reach the draft.
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_End);
        QTest::keyClick(editor, Qt::Key_Return);
        typeText(editor, QStringLiteral("new"));
        QVERIFY(editor->toPlainText().contains(QStringLiteral("line 4320\nnew\nline 4321\n")));
        QCOMPARE(app().previewMds.text(), editor->toPlainText());
        const int blocks = doc->blockCount();
        // The clipboard takes ownership of the data when it is set, so it is not deleted here, and
        // a new object is made for the later paste.
        auto *mime = new QMimeData;
        mime->setText(QStringLiteral("pasted\n").repeated(3000));
        QApplication::clipboard()->setMimeData(mime);
        editor->paste();
        // The 3,000 pasted lines may add fewer than 93 blocks, so a paste has to group its lines
        // as a load does.
        QVERIFY(doc->blockCount() < blocks + 3000 / 32);
        QCOMPARE(app().previewMds.text(), editor->toPlainText());
        editor->undo();
        QCOMPARE(app().previewMds.text(), editor->toPlainText());
        QVERIFY(!editor->toPlainText().contains(QStringLiteral("pasted")));

        // Pasting again and again at one place does not grow one block without end.
        mime = new QMimeData;
        mime->setText(QStringLiteral("again\n").repeated(10));
        QApplication::clipboard()->setMimeData(mime);
        // 300 lines go in at one place, ten at a time. If each paste simply joined the block at
        // the caret, that block would grow to hold them all.
        for (int i = 0; i < 30; ++i)
            editor->paste();
        QCOMPARE(app().previewMds.text(), editor->toPlainText());
        int longest = 0;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            longest = qMax(longest, int(b.text().count(QChar::LineSeparator)) + 1);
        // Twice the usual number of lines is allowed, since a paste may be joined to a block that
        // is already filled.
        QVERIFY2(longest <= 2 * kEditorBlockLines, qPrintable(QString::number(longest)));
    }

    // Keys act on lines that share a block, and on long lines cut into several, as on lines
    // that each have a block of their own. Keys that go by the lines on screen are tried
    // away from the cut lines, where the lines on screen differ.
    void keysActOnSharedBlocksAsOnLines_data()
    {
        // Standard keys, so that each is tried with what it is bound to where the test
        // runs (Ctrl+K deletes to the line's end under X11, not offscreen).
        QTest::addColumn<int>("standardKey");
        // A row has either a standard key or a key sequence of its own. A standard key of -1 says
        // that the sequence counts; otherwise the sequence is filled in when the test runs.
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<int>("cuts");
        const auto add = [](const char *name, QKeySequence::StandardKey key, int cuts = AllCuts) {
            QTest::newRow(name) << int(key) << QKeySequence() << cuts;
        };
        add("delete to line end", QKeySequence::DeleteEndOfLine);
        add("delete to word start", QKeySequence::DeleteStartOfWord);
        add("delete to word end", QKeySequence::DeleteEndOfWord);
        add("previous word", QKeySequence::MoveToPreviousWord);
        add("next word", QKeySequence::MoveToNextWord);
        add("select previous word", QKeySequence::SelectPreviousWord);
        add("select next word", QKeySequence::SelectNextWord);
        add("previous character", QKeySequence::MoveToPreviousChar);
        add("next character", QKeySequence::MoveToNextChar);
        add("select previous character", QKeySequence::SelectPreviousChar);
        add("select next character", QKeySequence::SelectNextChar);
        add("block start", QKeySequence::MoveToStartOfBlock);
        add("select to block end", QKeySequence::SelectEndOfBlock);
        // Up, down and the ends of a line go by the lines on screen. A cut starts a new screen
        // line where plain wrapping might not, so these rows leave the cut positions out.
        add("line start", QKeySequence::MoveToStartOfLine, NoCuts);
        add("select to line end", QKeySequence::SelectEndOfLine, NoCuts);
        add("delete", QKeySequence::Delete);
        add("previous line", QKeySequence::MoveToPreviousLine, NoCuts);
        add("select next line", QKeySequence::SelectNextLine, NoCuts);
        add("document start", QKeySequence::MoveToStartOfDocument);
        QTest::newRow("Backspace") << -1 << QKeySequence(Qt::Key_Backspace) << int(AllCuts);
        QTest::newRow("Return") << -1 << QKeySequence(Qt::Key_Return) << int(AllCuts);
        QTest::newRow("Ctrl+Up") << -1 << QKeySequence(Qt::CTRL | Qt::Key_Up) << int(NoCuts);
        QTest::newRow("Ctrl+Shift+Down") << -1 << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Down) << int(NoCuts);
    }

    // Two editors get the same text, one grouped by load(), the other through setPlainText() as
    // the reference. For each caret position both get the same key, and text, caret and anchor
    // must agree.
    void keysActOnSharedBlocksAsOnLines()
    {
        QFETCH(int, standardKey);
        QFETCH(QKeySequence, keys);
        QFETCH(int, cuts);
        if (standardKey >= 0) {
            const QList<QKeySequence> bound = QKeySequence::keyBindings(QKeySequence::StandardKey(standardKey));
            if (bound.isEmpty())
                QSKIP("no key is bound to this here");
            keys = bound.first();
        }
        const QKeyCombination key = keys[0];
        QString text;
        for (int i = 0; i < 100; ++i)
            text += i % 7 == 3 ? QStringLiteral("\n") : QStringLiteral("line %1 of words\n").arg(i);
        // Long lines, cut into several blocks: prose, and a run without blanks.
        text += QStringLiteral("word ").repeated(int(2 * kEditorProseLine / 5) + 1000) + QLatin1Char('\n')
            + QString(5000, QLatin1Char('Q'))
            + QStringLiteral("\nend\nline\nlast");
        EditorField grouped;
        EditorField plain;
        for (EditorField *editor : {&grouped, &plain}) {
            editor->resize(400, 300);
            editor->show();
        }
        grouped.load(text);
        // The prose line's cuts come first, after blanks; the run's cut words.
        const std::vector<int> cutAt = lineCuts(grouped.document());
        // The positions below use the first and the last cut, so the test makes sure that the text
        // really has been cut before it relies on them.
        QVERIFY(cutAt.size() >= 4);
        // Document positions: a line start, a word's middle, a line end, an empty line,
        // both sides of the line end between two shared blocks, both sides of cuts, the
        // ends of the text.
        const int secondBlock = int(text.indexOf(QStringLiteral("line 64 ")));
        QList<int> positions{0, 17, 20, 23, 34, 37, int(text.indexOf(QStringLiteral("\n\n"))) + 1,
                             secondBlock - 1, secondBlock};
        if (cuts == AllCuts)
            positions << cutAt.front() << cutAt.front() + 1 << cutAt.back() << cutAt.back() + 1;
        // characterCount() includes the separator that closes the last block, so the last place a
        // caret can stand is one less. That place and the one before it are tried.
        positions << grouped.document()->characterCount() - 2 << grouped.document()->characterCount() - 1;
        for (int position : positions) {
            // Both editors start from the full text again for each position, so an edit made at
            // one position does not move the next.
            grouped.load(text);
            plain.setPlainText(text);
            QTextCursor c = grouped.textCursor();
            c.setPosition(position);
            grouped.setTextCursor(c);
            c = plain.textCursor();
            // The positions are those of the grouped document, where each cut takes one place.
            // They are turned into places in the text first; past two cuts, the same number would
            // put the other caret two characters too far.
            c.setPosition(int(grouped.textPosition(DocumentPosition{position}).value));
            plain.setTextCursor(c);
            for (EditorField *editor : {&grouped, &plain})
                QTest::keyClick(editor, key.key(), key.keyboardModifiers());
            // The text has more than 100 lines, so fewer than 16 blocks shows that the key did not
            // break the shared blocks up into single lines.
            QVERIFY(grouped.document()->blockCount() < 16);
            QCOMPARE(grouped.text(), plain.toPlainText());
            QCOMPARE(grouped.text(), plain.text());
            QCOMPARE(grouped.cursorInText().value, plain.textCursor().position());
            // The anchor is compared as well as the caret. A selecting key could leave the caret
            // in the right place and still start the selection elsewhere.
            QCOMPARE(grouped.textPosition(DocumentPosition{grouped.textCursor().anchor()}).value, plain.textCursor().anchor());
        }
    }

    // A long line is cut into several blocks, which must never show in the text: whatever
    // is typed, deleted (by characters or words) or pasted, at the cuts or anywhere, the
    // editor's text and cursor are those of Qt's own editor given the same keys, and a copy
    // holds no cut. Undo and redo are grouped in other steps (a paste of long lines goes in
    // piece by piece), so there the text must stay true to the document, and undoing
    // everything must give back the first text.
    void cutLinesKeepTheirTextThroughEdits_data()
    {
        // The seeds are fixed, so a failing row makes the same edits each time it is run and can
        // be followed step by step.
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u})
            QTest::addRow("seed %u", seed) << seed;
    }

    // Plays 500 random edits into the editor and into a plain QPlainTextEdit, which knows nothing
    // of cuts and so gives the expected result. Edits are chosen in document positions, where the
    // cuts are, and translated for the other editor.
    void cutLinesKeepTheirTextThroughEdits()
    {
        QFETCH(quint32, seed);
        QString run(9000, QLatin1Char('Q'));
        // Every 977 characters, four are replaced by four others, so the run keeps its 9,000.
        // Places alternate between even and odd, starting with "+/=/" at 500; at 1,477 come an
        // emoji of two units and an accented letter of two. Cuts may thus meet characters that
        // must not be split.
        for (qsizetype at = 500; at < run.size() - 4; at += 977)
            run.replace(at, 4, at % 2 ? QStringLiteral("\U0001F600e\u0301") : QStringLiteral("+/=/"));
        const QString prose = QStringLiteral("word ").repeated(int(3 * kEditorProseLine / 5));
        const QString text = QStringLiteral("# title\n") + prose + QStringLiteral("\n\nshort\n") + run
            + QLatin1Char('\n') + QStringLiteral("- item\n").repeated(50);
        const QString pastes[] = {QStringLiteral("x"), QStringLiteral("two\nlines"), QString(6000, QLatin1Char('Z')),
                                  QStringLiteral("a\n") + prose.left(5000) + QStringLiteral("\nb")};
        EditorField cut;
        QPlainTextEdit plain;
        for (QPlainTextEdit *editor : {static_cast<QPlainTextEdit *>(&cut), &plain}) {
            editor->resize(500, 400);
            editor->show();
        }
        cut.load(text);
        plain.setPlainText(text);
        QVERIFY(lineCuts(cut.document()).size() >= 6);
        const QKeySequence keys[] = {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Backspace),
                                     QKeySequence(Qt::Key_Delete), QKeySequence(QKeySequence::DeleteStartOfWord),
                                     QKeySequence(QKeySequence::DeleteEndOfWord)};
        QRandomGenerator random(seed);
        for (int step = 0; step < 500; ++step) {
            // Read anew at each step, because the edit before may have moved, added or removed
            // cuts.
            const std::vector<int> cuts = lineCuts(cut.document());
            // Half of the edits land at a cut, on either side of it.
            const int docAt = !cuts.empty() && random.bounded(2)
                ? cuts[random.bounded(int(cuts.size()))] + random.bounded(2)
                : random.bounded(cut.document()->characterCount());
            const qsizetype at = cut.textPosition(DocumentPosition{docAt}).value;
            QTextCursor c = cut.textCursor();
            c.setPosition(docAt);
            QTextCursor p = plain.textCursor();
            p.setPosition(int(at));
            // Up to 2,999 characters further, but not past the end of the text. The selection is
            // made in one step out of four and can span several cuts.
            const qsizetype to = qMin(at + random.bounded(3000), qsizetype(plain.document()->characterCount() - 1));
            if (random.bounded(4) == 0 && to > at) {
                // The end is found in the text and translated back into the document, so both
                // editors select the same characters however many cuts lie between.
                c.setPosition(cut.documentPosition(TextPosition{to}).value, QTextCursor::KeepAnchor);
                p.setPosition(int(to), QTextCursor::KeepAnchor);
            }
            cut.setTextCursor(c);
            plain.setTextCursor(p);
            // Typing, the keys below, a paste, a copy, undo and redo.
            const int op = random.bounded(10);
            if (op >= 8) {
                if (op == 8)
                    cut.undo();
                else
                    cut.redo();
                QCOMPARE(editorPlainText(cut.document(), lineCuts(cut.document())), cut.text());
                // The two editors group their undo steps differently, so the plain one cannot be
                // sent the same undo. It is given the resulting text, and both go on from there.
                plain.setPlainText(cut.text());
                continue;
            }
            // Chosen once, outside the loop over the editors. Drawing inside it would give them
            // different texts.
            const QString paste = pastes[random.bounded(int(std::size(pastes)))];
            QString copied;
            for (QPlainTextEdit *editor : {static_cast<QPlainTextEdit *>(&cut), &plain}) {
                if (op == 0) {
                    QTest::keyClicks(editor, QStringLiteral("ab"));
                } else if (op <= int(std::size(keys))) {
                    QTest::keySequence(editor, keys[op - 1]);
                } else if (op == 6) {
                    QApplication::clipboard()->setText(paste);
                    editor->paste();
                } else {
                    // The editor with cuts comes first and its copy is kept; the second turn
                    // compares it with what the plain editor puts on the clipboard. With nothing
                    // selected, both leave the clipboard alone and the comparison still holds.
                    editor->copy();
                    if (editor == &cut)
                        copied = QApplication::clipboard()->text();
                    else
                        QCOMPARE(copied, QApplication::clipboard()->text());
                }
            }
            QCOMPARE(cut.text(), plain.toPlainText());
            QCOMPARE(editorPlainText(cut.document(), lineCuts(cut.document())), cut.text());
            QCOMPARE(cut.cursorInText().value, plain.textCursor().position());
            QCOMPARE(cut.textPosition(DocumentPosition{cut.textCursor().anchor()}).value, plain.textCursor().anchor());
        }
        while (cut.document()->isUndoAvailable())
            cut.undo();
        QCOMPARE(cut.text(), text);
    }

    // A run without blanks wraps anywhere; breaking it at word boundaries costs the square
    // of its length on every layout (a 100,000-character run took seconds per key).
    // Prose around it keeps wrapping at words, and text and undo are untouched.
    // A double click selects the whole word though cuts run through it, wherever in the
    // word it lands; a word away from the cuts is selected as ever.
    void doubleClickSelectsAWordAcrossCuts()
    {
        QVERIFY(openEditorMode());
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        // Three chunks long, so that at least two cuts fall inside the word, which is checked
        // before the clicks.
        const QString word = QString(3 * kEditorChunk, QLatin1Char('L'));
        const QString prose = QStringLiteral("some prose ").repeated(int(kEditorLongLine / 11));
        const QString line = prose + word + QStringLiteral(" mid ") + prose;
        const QString draft = QStringLiteral("# title\n\n") + line + QLatin1Char('\n');
        editor->load(draft);
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isLoading(), 30000);
        QCOMPARE(editor->text(), draft);
        const std::vector<int> cuts = lineCuts(editor->document());
        // Turns a place in the text into one in the document. The cuts come in rising order, and
        // each one at or before the place reached so far moves it on by one. With cuts at 100 and
        // 201, index 150 becomes 151, while 200 becomes 201 and, meeting the second cut there,
        // 202.
        const auto documentPosition = [&](qsizetype at) {
            int position = int(at);
            for (const int cut : cuts) {
                if (cut > position)
                    break;
                ++position;
            }
            return position;
        };
        const qsizetype wordAt = draft.indexOf(word);
        const int wordStart = documentPosition(wordAt);
        // Taken from the last letter plus one. Translating the place behind the word would also
        // step over a cut that stands directly after it, and the end would be one too far.
        const int wordEnd = documentPosition(wordAt + word.size() - 1) + 1;
        const int cutsInWord = int(std::count_if(cuts.begin(), cuts.end(),
                                                 [&](int cut) { return cut > wordStart && cut < wordEnd; }));
        QVERIFY2(cutsInWord >= 2, qPrintable(QString::number(cutsInWord)));
        const struct {
            const char *where;
            qsizetype at;
            QString selected;
        } cases[] = {
            {"a word away from the cuts", draft.indexOf(QStringLiteral(" mid ")) + 2, QStringLiteral("mid")},
            {"the word's first character", wordAt, word},
            {"just before a cut", wordAt + kEditorChunk / 2, word},
            {"the middle", wordAt + word.size() / 2, word},
            {"the word's last character", wordAt + word.size() - 1, word},
        };
        for (const auto &c : cases) {
            QTextCursor cursor(editor->document());
            cursor.setPosition(documentPosition(c.at));
            editor->setTextCursor(cursor);
            editor->centerCursor();
            // The caret is drawn on the boundary between two characters. One pixel to the right
            // puts the click on the character that follows it, which is the one the case names.
            const QPoint point = editor->cursorRect().center() + QPoint(1, 0);
            QTest::mouseDClick(editor->viewport(), Qt::LeftButton, {}, point);
            const QTextCursor selected = editor->textCursor();
            QString text = selected.selectedText();
            // A cut inside the selection comes out of the cursor as a paragraph separator. It is
            // taken out before comparing, as it is no part of the word.
            text.remove(QChar::ParagraphSeparator);
            QVERIFY2(text == c.selected, c.where);
            // For the long word the two ends are compared as well, because equal text does not
            // show whether the selection also took in a cut beside the word.
            QVERIFY2(!c.selected.startsWith(u'L')
                         || (selected.selectionStart() == wordStart && selected.selectionEnd() == wordEnd),
                     c.where);
        }
        // Typing over the last selection replaces the whole word.
        editor->setFocus();
        typeText(editor, QStringLiteral("w"));
        QString expected = draft;
        // The replaced selection contains cuts. The text has to close up around the "w" without
        // leaving a line end where they stood.
        expected.replace(word, QStringLiteral("w"));
        QCOMPARE(editor->text(), expected);
    }

    void longRunsWrapAnywhereProseAtWords()
    {
        QVERIFY(openEditorMode());
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        editor->setFocus();
        const QString run = QStringLiteral("![x](data:image/png;base64,") + QString(300000, QLatin1Char('Q'))
            + QLatin1Char(')');
        const QString prose = QStringLiteral("word ").repeated(2000);
        // setPlainText() puts each line in one block here, so the run is block 1 whole, with prose
        // before it in block 0 and after it in block 2.
        editor->setPlainText(prose + QLatin1Char('\n') + run + QLatin1Char('\n') + prose);
        QTextDocument *doc = editor->document();
        auto wrapOf = [&](int block) {
            QTextBlock b = doc->findBlockByNumber(block);
            // The wrap mode is decided when a block is laid out. Asking for its rectangle makes
            // sure that has happened, also for a block which has not been on screen.
            editor->document()->documentLayout()->blockBoundingRect(b);
            return b.layout()->textOption().wrapMode();
        };
        // Counts the lines of the layout as it stands, so wrapOf() has to be called for the block
        // first; an undone layout has no lines.
        auto linesOf = [&](int block) { return doc->findBlockByNumber(block).layout()->lineCount(); };
        QCOMPARE(wrapOf(0), QTextOption::WrapAtWordBoundaryOrAnywhere);
        QCOMPARE(wrapOf(1), QTextOption::WrapAnywhere);
        QCOMPARE(wrapOf(2), QTextOption::WrapAtWordBoundaryOrAnywhere);
        const int runLines = linesOf(1);
        QVERIFY(runLines > 1);

        // Typing inside the run lays it out again, still anywhere; typing in prose, at words.
        QTextCursor c(doc->findBlockByNumber(1));
        c.setPosition(c.position() + 1000);
        editor->setTextCursor(c);
        typeText(editor, QStringLiteral("abc"));
        // Read without asking for a new layout: the mode must already be right after the key
        // itself.
        QCOMPARE(doc->findBlockByNumber(1).layout()->textOption().wrapMode(), QTextOption::WrapAnywhere);
        QVERIFY(linesOf(1) >= runLines);
        editor->moveCursor(QTextCursor::Start);
        typeText(editor, QStringLiteral("abc "));
        QCOMPARE(doc->findBlockByNumber(0).layout()->textOption().wrapMode(),
                 QTextOption::WrapAtWordBoundaryOrAnywhere);
        // The mode is chosen block by block. The document's default has to stay at word wrapping,
        // as it applies to the blocks that have no mode of their own.
        QCOMPARE(doc->defaultTextOption().wrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        QCOMPARE(app().previewMds.text(), editor->toPlainText());

        // Breaking the run with a blank every so often returns it to word wrapping.
        c = QTextCursor(doc->findBlockByNumber(1));
        // The selection covers the whole block, so 5,000 characters of short words take the run's
        // place and the block has to be judged again. The undo below brings the run back and must
        // turn the decision round once more.
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        c.insertText(QStringLiteral("aaaa ").repeated(1000));
        QCOMPARE(wrapOf(1), QTextOption::WrapAtWordBoundaryOrAnywhere);
        editor->undo();
        QCOMPARE(wrapOf(1), QTextOption::WrapAnywhere);
        QCOMPARE(app().previewMds.text(), editor->toPlainText());
    }

    // The editor paints the typed character before the preview is rebuilt for it, so the
    // echo never waits for the preview's work.
    void typedCharacterIsPaintedBeforeThePreviewRebuilds()
    {
        QVERIFY(openEditorMode());
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        auto *preview = f->find<markdown::MarkdownView>(QStringLiteral("preview"));
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        QTRY_VERIFY(!preview->plainText().isEmpty());
        const QString before = preview->plainText();

        // What the preview shows, as its model gives it.
        struct PaintWitness : QObject {
            // On each paint of the editor's viewport this notes what the preview holds at that
            // moment. The order of painting and rebuilding can then be read from the list
            // afterwards.
            markdown::MarkdownView *preview;
            QStringList seen;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::Paint)
                    seen.append(preview->plainText());
                return false;
            }
        } witness;
        witness.preview = preview;
        editor->viewport()->installEventFilter(&witness);
        typeText(editor, QStringLiteral("x"));
        // The preview's plain text ends in a line end, so the new letter belongs before it: the
        // last character is taken off, then "x" and the line end are added.
        QTRY_COMPARE(preview->plainText(), before.chopped(1) + QStringLiteral("x\n"));
        editor->viewport()->removeEventFilter(&witness);
        QVERIFY(!witness.seen.isEmpty());
        // The first paint after the key still saw the old preview. Had the rebuild come first, the
        // new letter would already be in this entry.
        QCOMPARE(witness.seen.first(), before);
    }

    void richPasteInsertsPlainText()
    {
        QVERIFY(openEditorMode());
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        editor->clear();
        // The clipboard offers both forms, as a browser or word processor does. A paste that chose
        // the HTML could bring character formats into the document, which the text comparison
        // alone would not show.
        auto *mime = new QMimeData;
        mime->setHtml(QStringLiteral("<b>bold</b> <i>it</i>"));
        mime->setText(QStringLiteral("bold it"));
        QApplication::clipboard()->setMimeData(mime);
        editor->paste();
        QCOMPARE(editor->toPlainText(), QStringLiteral("bold it"));
    }

    // The editor has to be the same object before and after, not a new one with the same text.
    // Selection, scroll position and undo history belong to the widget and would be lost with it.
    void modeSwitchKeepsTextAndSelection()
    {
        QVERIFY(openEditorMode());
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(2);
        cursor.setPosition(8, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
        auto *mode = f->find<QToolButton>(QStringLiteral("modeButton"));
        QCOMPARE(mode->toolTip(), QStringLiteral("Files Manager"));

        QTest::mouseClick(mode, Qt::LeftButton);
        QVERIFY(app().isFileMode);
        // The file page and the preview replace each other, and the old one may stay until the
        // change is finished, so its absence is polled.
        QTRY_VERIFY(f->find(QStringLiteral("filePage")));
        QTRY_VERIFY(!f->find(QStringLiteral("preview")));
        QVERIFY(f->find(QStringLiteral("savePanel"))->isVisible());
        QVERIFY(!f->find(QStringLiteral("saveButton"))->isVisible());
        QCOMPARE(mode->toolTip(), QStringLiteral("Edit File"));

        QTest::mouseClick(mode, Qt::LeftButton);
        QTRY_VERIFY(f->find(QStringLiteral("preview")));
        QVERIFY(!f->find(QStringLiteral("filePage")));
        QCOMPARE(editor, f->find<EditorField>(QStringLiteral("editor")));
        QCOMPARE(editor->toPlainText(), QStringLiteral("# Markdown Editor : )"));
        QCOMPARE(editor->textCursor().selectionStart(), 2);
        QCOMPARE(editor->textCursor().selectionEnd(), 8);
    }

    // The typed name has to live outside the form it was typed in: it survives Cancel, a reopened
    // dialog and a save, and turns up again in the panel of file mode.
    void saveDialogAndPanelShareTheName()
    {
        RestartWrapper *w = openEditorMode();
        QVERIFY(w);
        QTest::mouseClick(f->find<QWidget>(QStringLiteral("saveButton")), Qt::LeftButton,
                          {}, f->find<QWidget>(QStringLiteral("saveButton"))->rect().center());
        QCOMPARE(f->dialogs().size(), 1);
        auto *field = f->dialogs().last()->findChild<QLineEdit *>(QStringLiteral("fileNameField"));
        QTest::keyClicks(field, QStringLiteral("notes"));
        QVERIFY(f->clickInTopDialog(QStringLiteral("Cancel")));
        QTRY_COMPARE(f->dialogs().size(), 0);

        // Reopened, the dialog shows the name typed before.
        QTest::mouseClick(f->find<QWidget>(QStringLiteral("saveButton")), Qt::LeftButton,
                          {}, f->find<QWidget>(QStringLiteral("saveButton"))->rect().center());
        field = f->dialogs().last()->findChild<QLineEdit *>(QStringLiteral("fileNameField"));
        QCOMPARE(field->text(), QStringLiteral("notes"));
        QVERIFY(f->dialogs().last()->findChild<QLabel *>(QStringLiteral("locateTips")));
        QVERIFY(f->clickInTopDialog(QStringLiteral("Save")));
        QTRY_COMPARE(f->dialogs().size(), 0);
        QVERIFY(!app().isFileMode);
        const QString path = app().docDir + QStringLiteral("/notes.md");
        QTRY_VERIFY(QFileInfo::exists(path));
        QTRY_VERIFY(app().mdFiles.contains(path));

        // The panel in file mode shows the same name.
        QTest::mouseClick(f->find<QToolButton>(QStringLiteral("modeButton")), Qt::LeftButton);
        QTRY_VERIFY(f->find(QStringLiteral("savePanel")));
        field = f->find(QStringLiteral("savePanel"))->findChild<QLineEdit *>(QStringLiteral("fileNameField"));
        QCOMPARE(field->text(), QStringLiteral("notes"));
    }

    // Saving from the panel rebuilds the window, while the save dialog of editor mode just closes.
    // The field is empty afterwards, whereas the dialog keeps its name.
    void savingFromThePanelRestartsIntoFileMode()
    {
        RestartWrapper *w = openEditorMode();
        // Set in the shared draft and not typed into the editor, so the file's content shows that
        // saving takes the text from there.
        app().previewMds = QStringLiteral("panel text");
        QTest::mouseClick(f->find<QToolButton>(QStringLiteral("modeButton")), Qt::LeftButton);
        QTRY_VERIFY(f->find(QStringLiteral("savePanel")));
        auto *panel = f->find<NoticeCard>(QStringLiteral("savePanel"));
        QTest::keyClicks(panel->findChild<QLineEdit *>(QStringLiteral("fileNameField")), QStringLiteral("from panel"));
        // Remembered before the click, since the restart is recognised by the root widget being
        // another one than this.
        QWidget *oldRoot = w->root();
        QTest::mouseClick(panel->buttons().last(), Qt::LeftButton);
        QVERIFY(MainWindowFixture::waitForRestart(w, oldRoot));
        QVERIFY(app().isFileMode);
        QVERIFY(app().mdFiles.contains(app().docDir + QStringLiteral("/from panel.md")));
        auto *field = f->find(QStringLiteral("savePanel"))->findChild<QLineEdit *>(QStringLiteral("fileNameField"));
        QVERIFY(field->text().isEmpty());
        QFile file(app().docDir + QStringLiteral("/from panel.md"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("panel text"));
    }

    void saveFailureKeepsTheNameAndTells_data()
    {
        QTest::addColumn<SaveFault>("fault");
        QTest::addColumn<bool>("panel"); // the file-mode panel, else the editor's dialog
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("reasonKey");
        // Three faults, two forms and two languages make 12 rows. The key names the text that must
        // explain the fault, so a general message in place of the cause would fail. Inside these
        // loops f is an entry of this table and hides the fixture.
        const struct
        {
            const char *name;
            SaveFault fault;
            const char *key;
        } faults[] = {{"Quilvar is a file", SaveFault::FolderIsAFile, "save_fail_folder"},
                      {"name too long", SaveFault::NameTooLong, "save_fail_name"},
                      {"disk full", SaveFault::DiskFull, "save_fail_full"}};
        for (const auto &f : faults) {
            for (const bool panel : {false, true}) {
                for (const bool chinese : {false, true}) {
                    QTest::addRow("%s, %s, %s", f.name, panel ? "panel" : "dialog", chinese ? "zh" : "en")
                        << f.fault << panel << chinese << QString::fromLatin1(f.key);
                }
            }
        }
    }
    // Makes the fault real in the file system first, then saves through the panel or the dialog.
    // The form, the typed name and the window must outlive the failure, so that the user can
    // correct the name and try again.
    void saveFailureKeepsTheNameAndTells()
    {
        QFETCH(SaveFault, fault);
        QFETCH(bool, panel);
        QFETCH(bool, chinese);
        QFETCH(QString, reasonKey);
        const QString folder = app().docDir;
        QString name = QStringLiteral("full");
        // Held outside the switch, because the mount has to last until the end of the test and not
        // just to the end of its case.
        std::unique_ptr<TmpfsMount> disk;
        switch (fault) {
        case SaveFault::FolderIsAFile: {
            // The folder is removed and a file of the same name put in its place, so neither can
            // the folder be made again nor a file be created in it.
            QVERIFY(QDir(folder).removeRecursively());
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            break;
        }
        case SaveFault::NameTooLong:
            // Common file systems allow names of 255 bytes, so 300 letters fail whatever the
            // folder or the free space.
            name = QString(300, QLatin1Char('n'));
            break;
        case SaveFault::DiskFull: {
            // Mounted before the earlier file is written; the mount would otherwise hide it. That
            // file has the very name the save will use, which shows later whether a failed save
            // damages what was there.
            disk = std::make_unique<TmpfsMount>(folder, "size=64k");
            SKIP_UNLESS_MOUNTED(*disk);
            QFile earlier(folder + QStringLiteral("/full.md"));
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            QCOMPARE(earlier.write("earlier"), qint64(7));
            break;
        }
        }
        if (chinese)
            app().lang = &chineseStringTable();
        app().showAgreement = false;
        // More than the small disk holds, in short lines that the editor shows quickly.
        app().previewMds = QStringLiteral("a line of the document\n").repeated(fault == SaveFault::DiskFull ? 8000 : 1);
        RestartWrapper *w = f->open();
        QVERIFY(w);
        // Becomes null if the widget is deleted. Together with the comparison further down it
        // shows that a failed save does not restart the window as a successful one from the panel
        // does.
        QPointer<QWidget> root(w->root());

        QPointer<QWidget> form;
        QPushButton *save = nullptr;
        if (panel) {
            QTest::mouseClick(f->find<QToolButton>(QStringLiteral("modeButton")), Qt::LeftButton);
            QTRY_VERIFY(f->find(QStringLiteral("savePanel")));
            auto *card = f->find<NoticeCard>(QStringLiteral("savePanel"));
            form = card;
            save = card->buttons().last();
        } else {
            QTest::mouseClick(f->find<QWidget>(QStringLiteral("saveButton")), Qt::LeftButton, {},
                              f->find<QWidget>(QStringLiteral("saveButton"))->rect().center());
            QCOMPARE(f->dialogs().size(), 1);
            form = f->dialogs().last();
            save = f->dialogs().last()->card()->buttons().last();
        }
        QCOMPARE(save->accessibleName(), str("save"));
        auto *field = form->findChild<QLineEdit *>(QStringLiteral("fileNameField"));
        QVERIFY(field);
        QTest::keyClicks(field, name);
        // 0 with the panel, which is part of the window, and 1 with the dialog. Counting from here
        // lets the same checks serve both forms.
        const int before = f->dialogs().size();
        QTest::mouseClick(save, Qt::LeftButton);

        // A notice names the cause, in the language in use, over the form that stays.
        QTRY_COMPARE(f->dialogs().size(), before + 1);
        NoticeDialog *notice = f->dialogs().last();
        QCOMPARE(notice->objectName(), QStringLiteral("saveFailDialog"));
        QCOMPARE(notice->card()->titleLabel()->text(), str("save_fail"));
        auto *reason = notice->findChild<QLabel *>(QStringLiteral("saveFailReason"));
        QVERIFY(reason);
        QCOMPARE(reason->text(), str(reasonKey.toLatin1().constData()));
        QVERIFY(!reason->text().isEmpty());
        // As with the draft's notice: the Chinese row must really differ from the English text, or
        // the check above could pass in the wrong language.
        QCOMPARE(chinese, reason->text() != englishStringTable().text(reasonKey.toLatin1().constData()));
        QVERIFY(root);
        QCOMPARE(w->root(), root.data());
        QVERIFY(form);
        QCOMPARE(field->text(), name);
        QCOMPARE(app().isFileMode, panel);
        QTest::mouseClick(notice->card()->buttons().last(), Qt::LeftButton);
        QTRY_COMPARE(f->dialogs().size(), before);
        QVERIFY(form && form->isVisible());
        QCOMPARE(field->text(), name);
        // The button has to be usable again. If it were disabled during the save and left so, the
        // user could not try a second time.
        QVERIFY(save->isEnabled());

        if (fault == SaveFault::DiskFull) {
            QFile earlier(folder + QStringLiteral("/full.md"));
            QVERIFY(earlier.open(QIODevice::ReadOnly));
            // The old content is still whole, so the save did not empty or overwrite the file
            // before it knew that the new text would fit.
            QCOMPARE(earlier.readAll(), QByteArray("earlier"));
        }
        // The window may go before the mount, never after it.
        f->window.reset();
        if (fault == SaveFault::FolderIsAFile)
            QFile::remove(folder);
    }

    void firstRunPanel_data()
    {
        QTest::addColumn<bool>("fileMode");
        QTest::newRow("editor mode") << false;
        QTest::newRow("file mode") << true;
    }
    // The agreement takes the place of the save panel in both modes, and accepting it returns to
    // the mode the window was in.
    void firstRunPanel()
    {
        QFETCH(bool, fileMode);
        app().showAgreement = true;
        app().isFileMode = fileMode;
        RestartWrapper *w = f->open();
        auto *panel = f->find<NoticeCard>(QStringLiteral("agreementPanel"));
        QVERIFY(panel && panel->isVisible());
        QCOMPARE(panel->height(), 400);
        QVERIFY(!f->find(QStringLiteral("savePanel")));
        QCOMPARE(f->find(QStringLiteral("saveButton"))->isVisible(), !fileMode);
        // The text is the three texts with two empty lines between them.
        auto *text = panel->findChild<QLabel *>(QString(), Qt::FindChildrenRecursively);
        QString shown;
        // The panel's body has no name to look it up by, so it is found as the label that is not
        // the title.
        for (QLabel *label : panel->findChildren<QLabel *>())
            if (label != panel->titleLabel())
                shown = label->text();
        QCOMPARE(shown, str("user_pop_content") + "\n\n\n" + str("user_agreement_content") + "\n\n\n" + str("user_privacy_content"));
        Q_UNUSED(text);

        // The rest of the window still works: the user centre opens over the panel.
        QTest::mouseClick(f->find<QToolButton>(QStringLiteral("userButton")), Qt::LeftButton);
        QCOMPARE(f->dialogs().size(), 1);
        QVERIFY(f->clickInTopDialog(QStringLiteral("Back")));

        QWidget *oldRoot = w->root();
        // The first button accepts and the last one refuses; refusing is tried in a child process,
        // as it ends the program. The answer is stored as first_boot_user = false, so the next
        // start does not ask again.
        QTest::mouseClick(panel->buttons().first(), Qt::LeftButton);
        QVERIFY(MainWindowFixture::waitForRestart(w, oldRoot));
        QVERIFY(!app().showAgreement);
        QVERIFY(!f->find(QStringLiteral("agreementPanel")));
        QCOMPARE(f->stored().value(QStringLiteral("first_boot_user")), QJsonValue(false));
        QCOMPARE(app().isFileMode, fileMode);
        QCOMPARE(f->find(fileMode ? QStringLiteral("savePanel") : QStringLiteral("editor"))->isVisible(), true);
    }

    // Needs a process of its own, since refusing quits the application and would take the test run
    // with it. The child uses a temporary home, and its settings file is read after it has ended.
    void refusingExitsWithZeroAndWritesNothing()
    {
        QTemporaryDir home;
        QCOMPARE(runChild(QStringLiteral("refuse"), home.path()), 0);
        QFile file(home.filePath(QStringLiteral("settings.json")));
        // The file must exist, so the missing key below means that the answer was not stored, and
        // not that there was nothing to read.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
        QVERIFY(!stored.contains(QStringLiteral("first_boot_user")));
    }

    // Walks down two branches of the dialogs and back. The counts show that a closing button takes
    // away just the top one, and the object names show which one is then uncovered.
    void dialogStackAndBack()
    {
        QVERIFY(openEditorMode());
        QTest::mouseClick(f->find<QToolButton>(QStringLiteral("userButton")), Qt::LeftButton);
        QVERIFY(f->clickInTopDialog(QStringLiteral("Settings")));
        QVERIFY(f->clickInTopDialog(QStringLiteral("Themes")));
        QCOMPARE(f->dialogs().size(), 3);
        QVERIFY(f->clickInTopDialog(QStringLiteral("Back")));
        QTRY_COMPARE(f->dialogs().size(), 2);
        QCOMPARE(f->dialogs().last()->objectName(), QStringLiteral("settingsDialog"));
        QVERIFY(f->clickInTopDialog(QStringLiteral("Font Size")));
        QCOMPARE(f->dialogs().last()->objectName(), QStringLiteral("comingSoon"));
        QVERIFY(f->clickInTopDialog(QStringLiteral("Good\u2740")));
        QTRY_COMPARE(f->dialogs().size(), 2);
        QVERIFY(f->clickInTopDialog(QStringLiteral("Back")));
        QTRY_COMPARE(f->dialogs().size(), 1);
        QCOMPARE(f->dialogs().last()->objectName(), QStringLiteral("userCenter"));

        // About, then the agreement: three deep, each closing only itself.
        QVERIFY(f->clickInTopDialog(QStringLiteral("About App")));
        QVERIFY(f->clickInTopDialog(QStringLiteral("User Agreement")));
        QCOMPARE(f->dialogs().size(), 3);
        QVERIFY(f->clickInTopDialog(QStringLiteral("Read&Accept")));
        QTRY_COMPARE(f->dialogs().size(), 2);

        // Escape and a click outside leave a dialog open.
        QTest::keyClick(f->dialogs().last(), Qt::Key_Escape);
        QTest::mouseClick(f->dialogs().last(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(f->dialogs().size(), 2);
        QVERIFY(f->clickInTopDialog(QStringLiteral("Back")));
        QVERIFY(f->clickInTopDialog(QStringLiteral("Back")));
        QTRY_COMPARE(f->dialogs().size(), 0);
    }

    // Choosing the language already in use closes one dialog and leaves the other. Nothing is
    // written, so a user who never changed the language has no stored choice.
    void activeLanguageClosesOnlyItsDialog()
    {
        QVERIFY(openEditorMode());
        QTest::mouseClick(f->find<QToolButton>(QStringLiteral("userButton")), Qt::LeftButton);
        QVERIFY(f->clickInTopDialog(QStringLiteral("EN/中文")));
        QCOMPARE(f->dialogs().size(), 2);
        QVERIFY(f->clickInTopDialog(QStringLiteral("EN")));
        QTRY_COMPARE(f->dialogs().size(), 1);
        QCOMPARE(app().lang, &englishStringTable());
        QVERIFY(!f->stored().contains(QStringLiteral("lang")));
    }

    void otherLanguageRestartsWithEveryLabelSwitched()
    {
        RestartWrapper *w = openEditorMode();
        QTest::mouseClick(f->find<QToolButton>(QStringLiteral("userButton")), Qt::LeftButton);
        QVERIFY(f->clickInTopDialog(QStringLiteral("EN/中文")));
        // The whole window is built anew for another language, which also removes the open
        // dialogs. The old root is noted before the click to recognise the new one.
        QWidget *oldRoot = w->root();
        QVERIFY(f->clickInTopDialog(QStringLiteral("中文")));
        QVERIFY(MainWindowFixture::waitForRestart(w, oldRoot));
        QCOMPARE(f->dialogs().size(), 0);
        QCOMPARE(app().lang, &chineseStringTable());
        QCOMPARE(f->stored().value(QStringLiteral("lang")).toString(), QStringLiteral("zh"));
        QCOMPARE(f->find<QToolButton>(QStringLiteral("modeButton"))->toolTip(), QStringLiteral("文件管理"));
        QCOMPARE(f->find<QToolButton>(QStringLiteral("userButton"))->toolTip(), QStringLiteral("用户中心"));
        QCOMPARE(f->find(QStringLiteral("saveButton"))->toolTip(), QStringLiteral("保存"));
        QTest::mouseClick(f->find<QToolButton>(QStringLiteral("userButton")), Qt::LeftButton);
        QCOMPARE(f->dialogs().last()->card()->titleLabel()->text(), QStringLiteral("用户中心"));
        // The language button names the two languages in the other order once Chinese is in use,
        // so even this label comes from the table.
        QCOMPARE(f->dialogs().last()->card()->buttons().first()->accessibleName(), QStringLiteral("中文/EN"));
    }

    void themeButtonsRecolourAtOnceAndPersist_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("theme");
        QTest::newRow("theme 2") << "White + Yellow" << 2;
        QTest::newRow("theme 3") << "Green + White" << 3;
    }
    void themeButtonsRecolourAtOnceAndPersist()
    {
        QFETCH(QString, button);
        QFETCH(int, theme);
        QVERIFY(openEditorMode());
        QTest::mouseClick(f->find<QToolButton>(QStringLiteral("userButton")), Qt::LeftButton);
        QVERIFY(f->clickInTopDialog(QStringLiteral("Settings")));
        QVERIFY(f->clickInTopDialog(QStringLiteral("Themes")));
        QVERIFY(f->clickInTopDialog(button));
        // One dialog less, and no restart: the theme is applied to the window as it stands.
        QTRY_COMPARE(f->dialogs().size(), 2); // the settings dialog stays open
        const ThemeColors colors = themeColors(theme);
        QCOMPARE(app().textBgColor, colors.textBg);
        QCOMPARE(app().editBgColor, colors.editBg);
        QCOMPARE(f->stored().value(QStringLiteral("theme")), QJsonValue(theme));
        // Shown at once: the editor's fill, sampled from the real widget. A translucent fill
        // stays translucent there (the window beneath is not drawn), so compare alpha too.
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        const QColor expected = QColor::fromRgba(colors.editBg);
        // Sampled 20 pixels in from the lower right corner, where the short default text does not
        // reach and just the fill is seen.
        auto shown = [&] { return editor->grab().toImage().pixelColor(editor->width() - 20, editor->height() - 20); };
        // Allows a difference of 2 in each channel. A translucent colour is rounded when its
        // channels are multiplied by its alpha and divided again, so an exact comparison could
        // fail for the right colour.
        auto near = [](const QColor &x, const QColor &y) {
            return qAbs(x.red() - y.red()) <= 2 && qAbs(x.green() - y.green()) <= 2 && qAbs(x.blue() - y.blue()) <= 2
                && qAbs(x.alpha() - y.alpha()) <= 2;
        };
        QTRY_VERIFY2(near(shown(), expected),
                     qPrintable(shown().name(QColor::HexArgb) + QLatin1String(" != ") + expected.name(QColor::HexArgb)));
    }

    // Screen readers and UI automation reach every control by a name and a role.
    void everyControlIsNamed()
    {
        // Three dialogs are opened first, so the check covers their buttons and fields along with
        // those of the window beneath.
        QVERIFY(openEditorMode());
        QTest::mouseClick(f->find<QToolButton>(QStringLiteral("userButton")), Qt::LeftButton);
        QVERIFY(f->clickInTopDialog(QStringLiteral("Settings")));
        QVERIFY(f->clickInTopDialog(QStringLiteral("Bind webdav")));
        // Buttons added to a shown dialog appear at the next turn.
        QTRY_VERIFY(!f->dialogs().isEmpty() && f->dialogs().last()->card()->buttons().size() == 2
                    && f->dialogs().last()->card()->buttons().last()->isVisible());
        const QList<QWidget *> widgets = f->window->findChildren<QWidget *>();
        // Counts the controls looked at. Without it, a search that found nothing would pass, since
        // the checks in the loop would not run.
        int checked = 0;
        for (QWidget *w : widgets) {
            if (!w->isVisible())
                continue;
            const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)
                || qobject_cast<QPlainTextEdit *>(w) || qobject_cast<markdown::MarkdownView *>(w);
            if (!control)
                continue;
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
            QVERIFY(iface);
            QVERIFY2(!iface->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(w->objectName() + QLatin1Char(' ') + w->metaObject()->className()));
            const QAccessible::Role role = iface->role();
            if (qobject_cast<QAbstractButton *>(w))
                QVERIFY2(role == QAccessible::Button, qPrintable(w->objectName()));
            if (qobject_cast<QLineEdit *>(w) || qobject_cast<QPlainTextEdit *>(w))
                QVERIFY2(role == QAccessible::EditableText, qPrintable(w->objectName()));
            ++checked;
        }
        QVERIFY2(checked > 10, qPrintable(QString::number(checked) + QLatin1Char(' ') + QString::number(f->dialogs().size())));
        QCOMPARE(QAccessible::queryAccessibleInterface(f->dialogs().last())->role(), QAccessible::Dialog);
    }

    // Types in a child process, kills it without warning and then starts from its files in this
    // process. Nothing the child would do while closing can help, so the text has to be on disk
    // already.
    void draftSurvivesAKill()
    {
        QTemporaryDir home;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), QStringLiteral("type"), home.path()});
        QVERIFY(child.waitForStarted());
        // The child prints its line after the last key has been handled. Until then there is
        // nothing to wait for in the files.
        QVERIFY(child.waitForReadyRead(20000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("typed"));
        // The child types at the end of the default text, so that text comes first in what must be
        // found again.
        const QString typed = QStringLiteral("# Markdown Editor : )typed before the crash ✓");
        // Killed the moment the files hold the last key, as a crash right after typing: what
        // the window or the store still keep in memory may not be needed then. The files are
        // read as a start would read them: the stored draft, then the journal's edits.
        const QString settings = home.filePath(QStringLiteral("settings.json"));
        // Gives an empty text while the settings file does not exist yet. A draft that was never
        // stored is passed to the journal as absent and not as empty, so a replay can tell the two
        // apart.
        const auto onDisk = [&settings] {
            QFile file(settings);
            if (!file.open(QIODevice::ReadOnly))
                return QString();
            const QJsonValue stored = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("mds"));
            return DraftJournal::replay(settings + QStringLiteral(".journal"),
                                        stored.isString() ? std::optional<QString>(stored.toString()) : std::nullopt)
                .text.value_or(QString());
        };
        QTRY_COMPARE_WITH_TIMEOUT(onDisk(), typed, 20000);
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();

        // The next start finds the whole text.
        app() = AppState{};
        Preferences::instance().load(settings);
        QCoro::waitFor(preBoot());
        QCOMPARE(app().previewMds.text(), typed);
        // The recovered draft is stored whole by the writer: before the folder goes, or
        // the write would make it again.
        QVERIFY(Preferences::instance().flush());
    }
};

namespace {

// Runs this binary again and passes its output through, so messages of the child appear in the
// test's log. If it does not end in time, destroying the QProcess on return kills it.
int runChild(const QString &mode, const QString &home)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, home});
    if (!child.waitForFinished(30000))
        return -1;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
}

// The child: a real window in a process of its own.
int childMain(int argc, char **argv)
{
    // Goes through a start in the same order as the program: the settings are loaded before
    // preBoot() reads the draft from them, and the window comes last. The arguments at 2 and 3
    // exist because main() has counted them.
    QApplication application(argc, argv);
    const QString mode = QString::fromLocal8Bit(argv[2]);
    const QString home = QString::fromLocal8Bit(argv[3]);
    // Set before anything asks for the home folder, so the child writes into the temporary folder
    // and not into that of the user running the tests.
    qputenv("HOME", home.toUtf8());
    app().lang = &englishStringTable();
    Preferences::instance().load(home + QStringLiteral("/settings.json"));
    // Kept in memory, so the child does not touch the desktop's own store of passwords.
    CredentialStore::setInstance(std::make_unique<MemoryCredentialStore>());
    QCoro::waitFor(preBoot());
    RestartWrapper window;
    window.resize(1080, 720);
    window.show();
    // Runs from the event loop, a moment after it has started, when the window is shown. Clicking
    // before exec() would ask the application to quit at a time when there is no loop to leave.
    QTimer::singleShot(100, &window, [&window, mode] {
        if (mode == QLatin1String("refuse")) {
            auto *panel = window.findChild<NoticeCard *>(QStringLiteral("agreementPanel"));
            QTest::mouseClick(panel->buttons().last(), Qt::LeftButton);
        } else {
            auto *editor = window.findChild<QPlainTextEdit *>(QStringLiteral("editor"));
            editor->moveCursor(QTextCursor::End);
            typeText(editor, QStringLiteral("typed before the crash ✓"));
            printf("typed\n");
            // Standard output is a pipe here and is buffered in blocks. Without the flush the line
            // would stay in the child, and the parent would wait for it until its time is up.
            fflush(stdout);
        }
    });
    // In "type" mode nothing ends this loop; the child stays alive until the parent kills it. In
    // "refuse" mode the click ends the program, and its exit code is what runChild() returns.
    return QApplication::exec();
}

} // namespace

// The child is recognised before a QApplication is made, since a process may have just one and
// childMain() makes its own. Fewer than four arguments mean an ordinary test run, so Qt Test gets
// its own options unchanged.
int main(int argc, char **argv)
{
    if (argc >= 4 && qstrcmp(argv[1], "--child") == 0)
        return childMain(argc, argv);
    QApplication application(argc, argv);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_main_window.moc"
