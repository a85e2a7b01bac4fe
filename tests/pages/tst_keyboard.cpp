#include "main_window_fixture.h"

#include "pages/home/editor_field.h"
#include "pages/home/editor_layout.h"
#include "pages/home/find_bar.h"
#include "pages/home/my_home_page.h"
#include "preview/markdown_view.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <algorithm>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QToolButton>

namespace {

// The focused widget, where a real key press goes.
QWidget *focused()
{
    return QApplication::focusWidget();
}

void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = focused();
    QVERIFY2(target, "nothing has the focus");
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

void typeIntoFocus(const QString &text)
{
    QWidget *target = focused();
    QVERIFY2(target, "nothing has the focus");
    QTest::keyClicks(target, text);
}

// About 1 MB of text with `matches` occurrences of "needle" and as many of "Needle".
QString bigDocument(int matches)
{
    QString text;
    const QString filler = QStringLiteral("some ordinary words of a line, ").repeated(3);
    text.reserve(1 << 20);
    for (int i = 0; i < matches; ++i)
        text += filler + QStringLiteral("needle ") + QString::number(i) + QStringLiteral(" Needle\n");
    return text;
}

} // namespace

// The window driven by the keyboard alone: key events go to whatever has the focus.
class KeyboardTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindowFixture> f;

    RestartWrapper *openEditorMode(const QString &text = QString())
    {
        app().showAgreement = false;
        if (!text.isNull())
            app().previewMds = text;
        RestartWrapper *w = f->open();
        if (w) {
            w->activateWindow();
            if (!QTest::qWaitForWindowActive(w))
                return nullptr;
        }
        return w;
    }

    // The topmost dialog once it shows all its buttons (they appear at the next turn).
    bool dialogShown(int depth)
    {
        return QTest::qWaitFor([&] {
            const QList<NoticeDialog *> stack = f->dialogs();
            if (stack.size() != depth)
                return false;
            const QList<QPushButton *> buttons = stack.last()->card()->buttons();
            return !buttons.isEmpty() && std::all_of(buttons.begin(), buttons.end(), [](QPushButton *b) { return b->isVisible(); });
        });
    }

    EditorField *editor() const { return f->find<EditorField>(QStringLiteral("editor")); }
    FindBar *findBar() const { return f->find<FindBar>(QStringLiteral("findBar")); }

private Q_SLOTS:
    void init() { f = std::make_unique<MainWindowFixture>(); }
    void cleanup() { f.reset(); }

    // Ctrl+S does what the round button does, wherever the focus is in editor mode.
    void ctrlSOpensTheSaveDialog_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("editor") << "editor";
        QTest::newRow("preview") << "preview";
        QTest::newRow("nothing focused yet") << "";
    }
    void ctrlSOpensTheSaveDialog()
    {
        QFETCH(QString, focus);
        QVERIFY(openEditorMode());
        if (!focus.isEmpty()) {
            QWidget *w = f->find<QWidget>(focus);
            w->setFocus();
            QTRY_VERIFY(w->hasFocus());
        }
        press(Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(f->dialogs().size(), 1);
        QCOMPARE(f->dialogs().last()->objectName(), QStringLiteral("saveDialog"));
        // The name field has the focus; a second Ctrl+S there opens no second dialog.
        QCOMPARE(focused()->objectName(), QStringLiteral("fileNameField"));
        press(Qt::Key_S, Qt::ControlModifier);
        QCoreApplication::processEvents();
        QCOMPARE(f->dialogs().size(), 1);
    }

    // The round button takes the focus by Tab and opens the dialog on Return or Space.
    void saveButtonByKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void saveButtonByKeys()
    {
        QFETCH(int, key);
        QVERIFY(openEditorMode());
        QWidget *button = f->find<QWidget>(QStringLiteral("saveButton"));
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());
        press(key);
        QVERIFY(dialogShown(1));
        QCOMPARE(f->dialogs().last()->objectName(), QStringLiteral("saveDialog"));
    }

    void ctrlSDoesNothingInFileMode()
    {
        app().isFileMode = true;
        QVERIFY(openEditorMode());
        QTRY_VERIFY(f->find<QWidget>(QStringLiteral("modeButton")));
        f->find<QWidget>(QStringLiteral("modeButton"))->setFocus();
        press(Qt::Key_S, Qt::ControlModifier);
        QCoreApplication::processEvents();
        QVERIFY(f->dialogs().isEmpty());
    }

    // Return and keypad Enter in the name field save; the dialog closes and the document
    // is written.
    void enterInTheSaveDialogSaves_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
    void enterInTheSaveDialogSaves()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QVERIFY(openEditorMode(QStringLiteral("saved by a key")));
        editor()->setFocus();
        press(Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(f->dialogs().size(), 1);
        typeIntoFocus(QStringLiteral("keyed"));
        press(key, Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(f->dialogs().isEmpty());
        const QString path = app().docDir + QStringLiteral("/keyed.md");
        QTRY_VERIFY(QFileInfo::exists(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("saved by a key"));
        // The focus goes back where it was.
        QTRY_VERIFY(editor()->hasFocus());
    }

    // On a focused button Return, Enter and Space press it; Tab reaches only named,
    // visible controls.
    void keysPressTheFocusedDialogButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void keysPressTheFocusedDialogButton()
    {
        QFETCH(int, key);
        QVERIFY(openEditorMode());
        editor()->setFocus();
        press(Qt::Key_S, Qt::ControlModifier);
        QVERIFY(dialogShown(1));
        typeIntoFocus(QStringLiteral("not saved"));
        QStringList stops;
        for (int i = 0; i < 3; ++i) {
            press(Qt::Key_Tab);
            QWidget *w = focused();
            QVERIFY(f->dialogs().last()->isAncestorOf(w));
            QVERIFY2(w->isVisible() && !w->accessibleName().isEmpty(), w->metaObject()->className());
            stops << w->accessibleName();
        }
        // Round the dialog and back: cancel, save, the name field.
        QCOMPARE(stops, QStringList({str("cancel"), str("save"), str("type_tips").trimmed()}));
        press(Qt::Key_Tab);
        QCOMPARE(focused()->accessibleName(), str("cancel"));
        press(key);
        QTRY_VERIFY(f->dialogs().isEmpty());
        QVERIFY(!QFileInfo::exists(app().docDir + QStringLiteral("/not saved.md")));
    }

    // The first focus of a dialog is never a destructive choice, nor one that reads as
    // the current setting.
    void firstFocusInChoiceDialogs_data()
    {
        QTest::addColumn<QStringList>("path"); // the buttons pressed from the user centre on
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("expected");
        QTest::newRow("themes") << QStringList{"user_set", "change_theme"} << false << "Back";
        QTest::newRow("language, English in use") << QStringList{"user_lang"} << false << "EN";
        QTest::newRow("language, Chinese in use") << QStringList{"user_lang"} << true << QStringLiteral("中文");
    }
    void firstFocusInChoiceDialogs()
    {
        QFETCH(QStringList, path);
        QFETCH(bool, chinese);
        QFETCH(QString, expected);
        if (chinese)
            app().lang = &chineseStringTable();
        QVERIFY(openEditorMode());
        QTest::mouseClick(f->find<QToolButton>(QStringLiteral("userButton")), Qt::LeftButton);
        for (const QString &key : path) {
            QVERIFY(dialogShown(int(f->dialogs().size())));
            QVERIFY(f->clickInTopDialog(str(key.toLatin1().constData())));
        }
        const int depth = int(path.size()) + 1;
        QVERIFY(dialogShown(depth));
        QTRY_COMPARE(focused()->accessibleName(), expected);
        // Return on it changes nothing.
        const StringTable *before = app().lang;
        press(Qt::Key_Return);
        QTRY_COMPARE(f->dialogs().size(), depth - 1);
        QCOMPARE(app().lang, before);
    }

    // Ctrl+F opens the bar under the editor, which shrinks; typing finds; F3 and Shift+F3
    // step; Escape closes it and the editor has the focus again.
    void findBarByKeys()
    {
        QVERIFY(openEditorMode(QStringLiteral("one Two three\ntwo two TWO\n")));
        EditorField *e = editor();
        e->setFocus();
        const int fullHeight = e->height();
        QVERIFY(findBar()->isHidden());
        press(Qt::Key_F, Qt::ControlModifier);
        QVERIFY(findBar()->isVisible());
        QCOMPARE(focused(), findBar()->findField());
        QTRY_VERIFY(e->height() < fullHeight);
        QVERIFY(e->geometry().bottom() < findBar()->geometry().top());
        QCOMPARE(e->parentWidget(), findBar()->parentWidget());

        typeIntoFocus(QStringLiteral("two"));
        QCOMPARE(e->textCursor().selectionStart(), 4);
        QCOMPARE(e->textCursor().selectedText(), QStringLiteral("Two"));
        QTRY_COMPARE(e->extraSelections().size(), 4);
        press(Qt::Key_F3);
        QCOMPARE(e->textCursor().selectionStart(), 14);
        press(Qt::Key_Return); // Return in the field is next too
        QCOMPARE(e->textCursor().selectionStart(), 18);
        press(Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(e->textCursor().selectionStart(), 14);
        press(Qt::Key_F3, Qt::ShiftModifier);
        press(Qt::Key_F3, Qt::ShiftModifier); // wraps round to the last
        QCOMPARE(e->textCursor().selectionStart(), 22);

        // Matching the case searches again from there: "TWO" no longer matches.
        findBar()->matchCase()->setChecked(true);
        QCOMPARE(e->textCursor().selectionStart(), 14);
        press(Qt::Key_F3);
        QCOMPARE(e->textCursor().selectionStart(), 18);
        QTRY_COMPARE(e->extraSelections().size(), 2);

        // File mode and back: the bar and its marks come back with the editor.
        QTest::mouseClick(f->find<QToolButton>(QStringLiteral("modeButton")), Qt::LeftButton);
        QTRY_VERIFY(!e->isVisible());
        QTest::mouseClick(f->find<QToolButton>(QStringLiteral("modeButton")), Qt::LeftButton);
        QTRY_VERIFY(e->isVisible());
        QVERIFY(findBar()->isVisible());
        QTRY_COMPARE(e->extraSelections().size(), 2);
        findBar()->findField()->setFocus();

        press(Qt::Key_Escape);
        QVERIFY(findBar()->isHidden());
        QVERIFY(e->hasFocus());
        QVERIFY(e->extraSelections().isEmpty());
        QTRY_COMPARE(e->height(), fullHeight);
        // The text was only searched.
        QCOMPARE(app().previewMds.text(), QStringLiteral("one Two three\ntwo two TWO\n"));
    }

    // Ctrl+H focuses the replace field; Return there replaces the current match.
    void replaceByKeys()
    {
        QVERIFY(openEditorMode(QStringLiteral("cat dog cat")));
        editor()->setFocus();
        press(Qt::Key_F, Qt::ControlModifier);
        typeIntoFocus(QStringLiteral("cat"));
        press(Qt::Key_H, Qt::ControlModifier);
        QCOMPARE(focused(), findBar()->replaceField());
        typeIntoFocus(QStringLiteral("owl"));
        press(Qt::Key_Return);
        QCOMPARE(editor()->toPlainText(), QStringLiteral("owl dog cat"));
        QCOMPARE(editor()->textCursor().selectionStart(), 8);
        QCOMPARE(app().previewMds.text(), QStringLiteral("owl dog cat"));
    }

    // Ctrl+Z undoes a key in the editor; Ctrl+Shift+Z and Ctrl+Y both redo it, whatever
    // key bindings the platform has. In the find field the key is the field's own.
    void redoKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("Ctrl+Shift+Z") << int(Qt::Key_Z) << (Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("Ctrl+Y") << int(Qt::Key_Y) << Qt::KeyboardModifiers(Qt::ControlModifier);
    }
    void redoKeys()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QVERIFY(openEditorMode(QStringLiteral("ab")));
        EditorField *e = editor();
        e->setFocus();
        e->moveCursor(QTextCursor::End);
        typeIntoFocus(QStringLiteral("c"));
        QCOMPARE(app().previewMds.text(), QStringLiteral("abc"));
        press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(app().previewMds.text(), QStringLiteral("ab"));
        press(key, modifiers);
        QCOMPARE(app().previewMds.text(), QStringLiteral("abc"));
        QCOMPARE(e->toPlainText(), QStringLiteral("abc"));
        QCOMPARE(e->textCursor().position(), 3);
        press(key, modifiers); // nothing more to redo
        QCOMPARE(app().previewMds.text(), QStringLiteral("abc"));

        press(Qt::Key_Z, Qt::ControlModifier);
        press(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(focused(), findBar()->findField());
        typeIntoFocus(QStringLiteral("b"));
        press(key, modifiers);
        QCOMPARE(focused(), findBar()->findField());
        QCOMPARE(findBar()->findField()->text(), QStringLiteral("b"));
        QCOMPARE(app().previewMds.text(), QStringLiteral("ab"));
    }

    // In a long line cut into pieces, a match that spans a cut is found, marked, replaced
    // one by one and all at once, and the text holds no trace of the cuts.
    void findAndReplaceAcrossCuts()
    {
        const QString original = QStringLiteral("x\n") + QStringLiteral("word ").repeated(10000) + QStringLiteral("\ny\n");
        QVERIFY(openEditorMode(original));
        EditorField *e = editor();
        const std::vector<int> cuts = lineCuts(e->document());
        QVERIFY(cuts.size() >= 3);
        // The cut falls after a blank: "d w" spans it.
        QTextCursor c = e->textCursor();
        c.setPosition(cuts.front() - 3);
        e->setTextCursor(c);
        e->setFocus();
        press(Qt::Key_H, Qt::ControlModifier);
        findBar()->findField()->setFocus();
        typeIntoFocus(QStringLiteral("d w"));
        QCOMPARE(e->selectedText(), QStringLiteral("d w"));
        QVERIFY(e->textCursor().selectionStart() < cuts.front() && e->textCursor().selectionEnd() > cuts.front());
        QTRY_VERIFY(!e->extraSelections().isEmpty());
        e->copy();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("d w"));

        findBar()->replaceField()->setFocus();
        typeIntoFocus(QStringLiteral("D-W"));
        press(Qt::Key_Return);
        const qsizetype at = e->textPosition(DocumentPosition{cuts.front()}).value - 2;
        QString expected = original;
        expected.replace(at, 3, QStringLiteral("D-W"));
        QCOMPARE(e->text(), expected);
        QCOMPARE(app().previewMds.text(), expected);

        findBar()->replaceAll();
        expected.replace(QStringLiteral("d w"), QStringLiteral("D-W"));
        QCOMPARE(e->text(), expected);
        QCOMPARE(app().previewMds.text(), expected);
        QCOMPARE(editorPlainText(e->document(), lineCuts(e->document())), expected);
    }

    // Replace all on a 1 MB document is one edit and one undo step.
    void replaceAllOnABigDocumentUndoesInOneStep()
    {
        const QString original = bigDocument(10000);
        QVERIFY(original.size() > 1000 * 1000);
        QVERIFY(openEditorMode(original));
        EditorField *e = editor();
        e->setFocus();
        press(Qt::Key_H, Qt::ControlModifier);
        findBar()->findField()->setFocus();
        typeIntoFocus(QStringLiteral("needle"));
        findBar()->matchCase()->setChecked(true);
        // Only the matches in view are marked.
        QTRY_VERIFY(!e->extraSelections().isEmpty());
        QVERIFY(e->extraSelections().size() < 200);
        findBar()->replaceField()->setFocus();
        typeIntoFocus(QStringLiteral("thread"));
        // Tab to "Replace all" and press it.
        press(Qt::Key_Tab);
        press(Qt::Key_Tab);
        QCOMPARE(focused()->objectName(), QStringLiteral("replaceAll"));
        press(Qt::Key_Space);

        QString expected = original;
        expected.replace(QStringLiteral("needle"), QStringLiteral("thread"));
        QCOMPARE(e->toPlainText(), expected);
        QCOMPARE(e->text(), expected);
        QCOMPARE(app().previewMds.text(), expected);
        QCOMPARE(expected.count(QStringLiteral("Needle")), 10000);

        e->setFocus();
        press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(e->toPlainText(), original);
        QCOMPARE(app().previewMds.text(), original);
        press(Qt::Key_Z, Qt::ShiftModifier | Qt::ControlModifier);
        QCOMPARE(e->toPlainText(), expected);
    }

    // Under the URL a line warns, in the active language, that plain http to another
    // machine sends the password readable; it follows the typing and the card grows to
    // show it. The password shows one bullet per character.
    void bindDialogWarnsOfPlainHttp_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("http to a server") << "http://nas.example/dav" << true << false;
        QTest::newRow("http to a server, Chinese") << QStringLiteral("http://服务器.example/dav") << true << true;
        QTest::newRow("upper-case scheme") << "HTTP://192.168.1.20/dav" << true << false;
        QTest::newRow("https") << "https://nas.example/dav" << false << false;
        QTest::newRow("loopback address") << "http://127.0.0.1:8080/dav" << false << false;
        QTest::newRow("loopback IPv6") << "http://[::1]/dav" << false << false;
        QTest::newRow("localhost") << "http://localhost/dav" << false << false;
        QTest::newRow("no scheme") << "nas.example" << false << false;
    }
    void bindDialogWarnsOfPlainHttp()
    {
        QFETCH(QString, url);
        QFETCH(bool, warned);
        QFETCH(bool, chinese);
        if (chinese)
            app().lang = &chineseStringTable();
        QVERIFY(openEditorMode());
        QTest::mouseClick(f->find<QToolButton>(QStringLiteral("userButton")), Qt::LeftButton);
        QVERIFY(f->clickInTopDialog(str("user_set")));
        QVERIFY(f->clickInTopDialog(str("bind_webdav")));
        QVERIFY(dialogShown(3));
        NoticeDialog *dialog = f->dialogs().last();
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("bindUrl"));
        auto *warning = dialog->findChild<QLabel *>(QStringLiteral("bindHttpWarning"));
        QVERIFY(field && warning);
        QVERIFY(warning->isHidden());
        QCOMPARE(warning->text(), str("bind_http_clear"));
        field->setFocus();
        typeText(field, url);
        QCOMPARE(warning->isVisibleTo(dialog), warned);
        if (warned) {
            QScrollArea *area = dialog->card()->scrollArea();
            QTRY_VERIFY(warning->isVisible());
            QTRY_VERIFY(area->viewport()->rect().contains(
                QRect(warning->mapTo(area->viewport(), QPoint(0, 0)), warning->size())));
            QVERIFY(!area->verticalScrollBar()->isVisible());
            // Typing on to https takes it away.
            field->setCursorPosition(4);
            typeText(field, QStringLiteral("s"));
            QVERIFY(warning->isHidden());
        }
        auto *password = dialog->findChild<QLineEdit *>(QStringLiteral("bindKey"));
        password->setFocus();
        typeText(password, QStringLiteral("pa55"));
        QCOMPARE(password->displayText(), QStringLiteral("\u2022\u2022\u2022\u2022"));
    }

    // The keyboard focus shows as a ring in the primary colour: the round save button, the
    // preview pane, a dialog's buttons and a file row; it goes with the focus.
    void focusIsVisible_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("save button") << "saveButton";
        QTest::newRow("preview") << "preview";
        QTest::newRow("dialog button") << "dialog";
        QTest::newRow("file row") << "fileRow";
    }
    void focusIsVisible()
    {
        QFETCH(QString, target);
        const bool fileRow = target == QLatin1String("fileRow");
        if (fileRow) {
            QFile document(app().docDir + QStringLiteral("/notes.md"));
            QVERIFY(document.open(QIODevice::WriteOnly));
            document.write("Some notes");
            document.close();
            app().mdFiles = {document.fileName()};
            app().isFileMode = true;
        }
        QVERIFY(openEditorMode());
        QWidget *w = nullptr;
        if (target == QLatin1String("dialog")) {
            editor()->setFocus();
            press(Qt::Key_S, Qt::ControlModifier);
            QVERIFY(dialogShown(1));
            w = f->dialogs().last()->card()->buttons().first();
        } else {
            QTRY_VERIFY(w = f->find<QWidget>(target));
        }
        QVERIFY(w);
        auto primaryPixels = [&] {
            const QImage image = f->window->grab(QRect(w->mapTo(f->window.get(), QPoint(0, 0)), w->size())).toImage();
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    count += qAbs(c.red() - 0x60) <= 8 && qAbs(c.green() - 0x7D) <= 8 && qAbs(c.blue() - 0x8B) <= 8;
                }
            return count;
        };
        const int unfocused = primaryPixels();
        if (fileRow) {
            // Tab from the mode button into the list, as a keyboard user gets there.
            f->find<QWidget>(QStringLiteral("modeButton"))->setFocus(Qt::OtherFocusReason);
            for (int tab = 0; tab < 8 && !w->hasFocus(); ++tab)
                press(Qt::Key_Tab);
        } else {
            w->setFocus(Qt::TabFocusReason);
        }
        QTRY_VERIFY(w->hasFocus());
        QTRY_VERIFY2(primaryPixels() > unfocused + 2 * qMin(w->width(), w->height()),
                     qPrintable(QStringLiteral("%1 -> %2").arg(unfocused).arg(primaryPixels())));
        w->clearFocus();
        QTRY_COMPARE(primaryPixels(), unfocused);
    }

    // The find keys belong to the editor: in file mode they open nothing.
    void findKeysOnlyInEditorMode()
    {
        app().isFileMode = true;
        QVERIFY(openEditorMode());
        f->find<QWidget>(QStringLiteral("modeButton"))->setFocus();
        press(Qt::Key_F, Qt::ControlModifier);
        press(Qt::Key_H, Qt::ControlModifier);
        QVERIFY(findBar()->isHidden());
    }
};

QTEST_MAIN(KeyboardTest)
#include "tst_keyboard.moc"
