// The editor holds one text: what was typed, opened or pasted, character for character.
// Random edits go to the editor and to a plain QString; after each, the editor, the draft,
// a text rebuilt from the draft's changes alone, the stored draft, a copy and a saved file
// must hold the QString.
#include "editor_differential.h"
#include "main_window_fixture.h"

#include "pages/home/editor_field.h"
#include "pages/home/find_bar.h"
#include "system/preferences.h"
#include "utils/app_state.h"
#include "utils/save_file.h"

#include <QAccessible>
#include <QCoroTask>
#include <QFile>
#include <QRandomGenerator>
#include <QTextCursor>
#include <QTest>

class EditorTextTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindowFixture> f;

    // A start with every kind of block: shared short lines, a long line cut in pieces,
    // and the characters that ask the most.
    static QString startText()
    {
        QString text = QStringLiteral("# Price:\u00a0100\u00a0\u20ac\n\n");
        for (int i = 0; i < 150; ++i)
            text += QStringLiteral("- item %1 \U0001F600 e\u0301\n").arg(i);
        text += QStringLiteral("word\u00a0").repeated(1200) + QLatin1Char('\n');
        // Line ends as a file from another system has them: CR LF, and a lone CR.
        for (int i = 0; i < 40; ++i)
            text += QStringLiteral("crlf %1\r\n").arg(i);
        text += QStringLiteral("cr\rcr\r\r\n");
        text += QString(5000, QLatin1Char('Q')) + QStringLiteral("\nend");
        return text;
    }

    // The window opened on a draft, its editor holding the whole text; null when not.
    EditorField *openOn(const QString &draft)
    {
        app().showAgreement = false;
        app().previewMds = draft;
        if (!f->open())
            return nullptr;
        auto *editor = f->find<EditorField>(QStringLiteral("editor"));
        return editor && QTest::qWaitFor([editor] { return !editor->isLoading(); }) ? editor : nullptr;
    }

    QByteArray savedBytes()
    {
        const SaveResult result = QCoro::waitFor(saveFile(QStringLiteral("differential")));
        QFile file(result.path);
        if (!result.ok() || !file.open(QIODevice::ReadOnly))
            return QByteArrayLiteral("<not saved>");
        return file.readAll();
    }

private Q_SLOTS:
    void init() { f = std::make_unique<MainWindowFixture>(); }
    void cleanup() { f.reset(); }

    void randomEditsKeepTheText_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<QStringList>("separators");
        QTest::addColumn<bool>("crLf");   // the lines end in CR LF
        for (quint32 seed : {1u, 2u, 3u})
            QTest::addRow("plain characters, seed %u", seed) << seed << QStringList() << false;
        for (quint32 seed : {4u, 5u, 6u})
            QTest::addRow("separators, seed %u", seed) << seed << differential::separators() << false;
        for (quint32 seed : {7u, 8u})
            QTest::addRow("CR LF lines, separators, seed %u", seed) << seed << differential::separators() << true;
    }

    void randomEditsKeepTheText()
    {
        QFETCH(quint32, seed);
        QFETCH(QStringList, separators);
        QFETCH(bool, crLf);
        auto *editor = openOn(crLf ? startText().replace(QLatin1Char('\n'), QLatin1String("\r\n")) : startText());
        QVERIFY(editor);
        auto *findBar = f->find<FindBar>(QStringLiteral("findBar"));
        editor->setFocus();
        QRandomGenerator random(seed);
        differential::Driver driver(editor, findBar, [&](quint32 bound) { return random.bounded(bound); },
                                    differential::Options{separators});
        driver.followDraft(&app().previewMds);
        driver.load(app().previewMds.text());
        QVERIFY(driver.agrees());
        constexpr int kSteps = 1500;
        for (int step = 0; step < kSteps; ++step) {
            const bool agrees = driver.step();
            const QByteArray what = QByteArray::number(step) + ": " + driver.lastStep().toUtf8() + "; "
                + (agrees ? QByteArray() : driver.difference().toUtf8());
            QVERIFY2(agrees, what.constData());
            QVERIFY2(app().previewMds.text() == driver.reference(), what.constData());
            if (step % 100 == 99 || step == kSteps - 1) {
                QVERIFY2(Preferences::instance().textValue(QStringLiteral("mds")) == driver.reference(), what.constData());
                QVERIFY2(savedBytes() == driver.reference().toUtf8(), what.constData());
            }
        }
    }

    // A character whose parts lie in two pieces of the document's text, typed at different
    // times or in two formats (text typed next to a cut takes the cut's): Delete or
    // Backspace removes it whole, and one undo brings it back whole (Qt on its own restores
    // only the last part).
    void removalOfAClusterIsUndoneWhole_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("split");   // its first part gets another format
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("otherFormat");
        for (const bool otherFormat : {true, false}) {
            const char *how = otherFormat ? "another format" : "typed later";
            QTest::addRow("Delete: a mark on a narrow no-break space, %s", how)
                << QString() << QStringLiteral("\u202f\u0301") << QStringLiteral("ab") << int(Qt::Key_Delete) << otherFormat;
            QTest::addRow("Delete: a mark on a letter, mid-line, %s", how)
                << QStringLiteral("x ") << QStringLiteral("e\u0301") << QStringLiteral(" y") << int(Qt::Key_Delete)
                << otherFormat;
            QTest::addRow("Backspace: a surrogate pair, %s", how)
                << QStringLiteral("a") << QStringLiteral("\U0001F600") << QStringLiteral("b") << int(Qt::Key_Backspace)
                << otherFormat;
        }
    }
    void removalOfAClusterIsUndoneWhole()
    {
        QFETCH(QString, before);
        QFETCH(QString, split);
        QFETCH(QString, after);
        QFETCH(int, key);
        QFETCH(bool, otherFormat);
        auto *editor = openOn(before + split + after);
        QVERIFY(editor);
        editor->setFocus();
        // The first part again, later, and in a format of its own or as it was.
        QTextCursor cursor(editor->document());
        cursor.setPosition(int(before.size()));
        cursor.setPosition(int(before.size()) + 1, QTextCursor::KeepAnchor);
        QTextCharFormat format = cursor.charFormat();
        if (otherFormat)
            format.setProperty(QTextFormat::UserProperty + 99, true);
        cursor.insertText(split.left(1), format);
        editor->document()->clearUndoRedoStacks();
        const QString whole = before + split + after;
        QCOMPARE(editor->text(), whole);

        const int at = int(before.size()) + (key == Qt::Key_Delete ? 0 : int(split.size()));
        editor->setTextCursor(editor->cursorFor(TextPosition{at}, TextPosition{at}));
        QTest::keyClick(editor, Qt::Key(key));
        QCOMPARE(editor->text(), before + after);
        QCOMPARE(app().previewMds.text(), before + after);
        editor->undo();
        QCOMPARE(editor->text(), whole);
        QCOMPARE(app().previewMds.text(), whole);
        QVERIFY(!editor->document()->isUndoAvailable());
    }

    // A CR LF is one line end, as in the file it came from: one key removes it, and a CR
    // that an edit puts before a line end makes one with it, undone with that edit. Enter
    // ends a line as the text's first line ends. The draft and the saved file hold every CR.
    void lineEndsStayAsTheyCame_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("at");          // where the cursor is, in the text
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("after");   // after the keys
        QTest::addColumn<QString>("afterBackspace");   // after one more Backspace
        QTest::newRow("Backspace after a CR LF") << QStringLiteral("a\r\nb\r\n") << 3 << QStringList()
                                                 << QStringLiteral("a\r\nb\r\n") << QStringLiteral("ab\r\n");
        QTest::newRow("what stood between a CR and a line end deleted")
            << QStringLiteral("x\ry\nz") << 3 << QStringList{QStringLiteral("Backspace")} << QStringLiteral("x\r\nz")
            << QStringLiteral("xz");
        QTest::newRow("Enter after a lone CR") << QStringLiteral("a\rb") << 2 << QStringList{QStringLiteral("Enter")}
                                               << QStringLiteral("a\r\nb") << QStringLiteral("ab");
        QTest::newRow("Delete before a CR LF") << QStringLiteral("a\r\nb") << 1 << QStringList{QStringLiteral("Delete")}
                                               << QStringLiteral("ab") << QStringLiteral("b");
        QTest::newRow("Enter where lines end in CR LF") << QStringLiteral("a\r\nb") << 1 << QStringList{QStringLiteral("Enter")}
                                                        << QStringLiteral("a\r\n\r\nb") << QStringLiteral("a\r\nb");
        QTest::newRow("Enter where lines end in LF") << QStringLiteral("a\nb\r\n") << 1 << QStringList{QStringLiteral("Enter")}
                                                     << QStringLiteral("a\n\nb\r\n") << QStringLiteral("a\nb\r\n");
        QTest::newRow("typed after a CR LF") << QStringLiteral("a\r\n") << 3 << QStringList{QStringLiteral("q")}
                                             << QStringLiteral("a\r\nq") << QStringLiteral("a\r\n");
    }
    void lineEndsStayAsTheyCame()
    {
        QFETCH(QString, text);
        QFETCH(int, at);
        QFETCH(QStringList, keys);
        QFETCH(QString, after);
        QFETCH(QString, afterBackspace);
        auto *editor = openOn(text);
        QVERIFY(editor);
        editor->setFocus();
        QCOMPARE(editor->text(), text);
        editor->setTextCursor(editor->cursorFor(TextPosition{at}, TextPosition{at}));
        QCOMPARE(editor->cursorInText().value, at);
        for (const QString &key : keys) {
            if (key == QLatin1String("Backspace"))
                QTest::keyClick(editor, Qt::Key_Backspace);
            else if (key == QLatin1String("Delete"))
                QTest::keyClick(editor, Qt::Key_Delete);
            else if (key == QLatin1String("Enter"))
                QTest::keyClick(editor, Qt::Key_Return);
            else
                QTest::keyClicks(editor, key);
        }
        QCOMPARE(editor->text(), after);
        QCOMPARE(app().previewMds.text(), after);
        editor->document()->setModified(false);   // its own undo step
        QTest::keyClick(editor, Qt::Key_Backspace);
        QCOMPARE(editor->text(), afterBackspace);
        QCOMPARE(savedBytes(), afterBackspace.toUtf8());
        editor->undo();
        QCOMPARE(editor->text(), after);
        while (editor->document()->isUndoAvailable())
            editor->undo();
        QCOMPARE(editor->text(), text);
        QCOMPARE(app().previewMds.text(), text);
    }

    // A screen reader reads the editor's text itself: no separator where lines share a
    // block, no line end where a long line is cut, and every offset one of the text.
    void assistiveToolsReadTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("a line of 20,010 characters")
            << QStringLiteral("start ") + QStringLiteral("0123456789").repeated(2000) + QStringLiteral("\u00a0end");
        QTest::newRow("short lines sharing blocks") << QStringLiteral("- item\u00a0\U0001F600\n").repeated(300);
        QTest::newRow("both") << QStringLiteral("# t\n\n") + QStringLiteral("word ").repeated(3000)
                + QStringLiteral("\nx\ny\n\n") + QString(9000, QLatin1Char('Q')) + QStringLiteral("\nlast");
    }

    void assistiveToolsReadTheText()
    {
        QFETCH(QString, text);
        auto *editor = openOn(text);
        QVERIFY(editor);
        QVERIFY(editor->document()->blockCount() != text.count(QLatin1Char('\n')) + 1);
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(editor);
        QVERIFY(access);
        QCOMPARE(access->role(), QAccessible::EditableText);
        QAccessibleTextInterface *textAccess = access->textInterface();
        QVERIFY(textAccess);
        QVERIFY(access->editableTextInterface());
        const auto check = [&](const QString &expected) {
            QCOMPARE(textAccess->characterCount(), expected.size());
            QCOMPARE(textAccess->text(0, textAccess->characterCount()), expected);
            QCOMPARE(access->text(QAccessible::Value), expected);
            // Offsets go both ways, past the cuts and the shared lines too.
            for (const qsizetype at : {qsizetype(0), expected.size() / 3, expected.size() - 7, expected.size()}) {
                textAccess->setCursorPosition(int(at));
                QCOMPARE(textAccess->cursorPosition(), int(at));
                QCOMPARE(editor->cursorInText().value, at);
                int start = -1;
                int end = -1;
                const QString character = textAccess->textAtOffset(int(at), QAccessible::CharBoundary, &start, &end);
                QCOMPARE(character, expected.mid(start, end - start));
            }
            textAccess->setSelection(0, int(expected.size()) - 9, int(expected.size()) - 2);
            int start = -1;
            int end = -1;
            textAccess->selection(0, &start, &end);
            QCOMPARE(editor->selectedText(), expected.mid(start, end - start));
            QCOMPARE(end - start, 7);
        };
        check(text);
        // An edit through the interface lands where its offsets say.
        access->editableTextInterface()->insertText(int(text.size()) - 3, QStringLiteral("\u00a0new"));
        QString edited = text;
        edited.insert(text.size() - 3, QStringLiteral("\u00a0new"));
        QCOMPARE(editor->text(), edited);
        check(edited);
    }
};

QTEST_MAIN(EditorTextTest)
#include "tst_editor_text.moc"
