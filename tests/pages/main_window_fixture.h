/*
 * Gives a test a main window whose settings, documents and credentials are its own. The
 * constructor points the environment and the shared app state at a temporary home, open() shows
 * the window, and the helpers find widgets, press dialog buttons and read back what was stored.
 * find(), dialogs() and clickInTopDialog() reach through the window, so open() must have been
 * called before them.
 */
#pragma once

#include "stored_preferences.h"

#include "pages/dialogs/notice_dialog.h"
#include "pages/restart_wrapper.h"
#include "system/credential_store.h"
#include "system/preferences.h"
#include "utils/app_state.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Types text as key presses carrying it, as a keyboard or an input method would;
// QTest::keyClicks only knows ASCII.
inline void typeText(QWidget *widget, const QString &text)
{
    // Goes by UTF-16 unit, so an emoji arrives as two key presses, each with half of its surrogate
    // pair.
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            QTest::keyClick(widget, Qt::Key_Return);
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

// A real main window over a fresh application state, with its own home folder.
struct MainWindowFixture
{
    QTemporaryDir home;
    std::unique_ptr<RestartWrapper> window;

    MainWindowFixture()
    {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
        QDir().mkpath(home.filePath(QStringLiteral("Documents/Quilvar")));
        // Wipes what an earlier test left in the shared state; lang and docDir are set after it,
        // or they would be lost.
        app() = AppState{};
        app().lang = &englishStringTable();
        app().docDir = home.filePath(QStringLiteral("Documents/Quilvar"));
        Preferences::instance().load(prefsPath());
        CredentialStore::setInstance(std::make_unique<MemoryCredentialStore>());
    }

    ~MainWindowFixture()
    {
        // The window goes first, so that anything it changes in the preferences while closing is
        // flushed too.
        window.reset();
        Preferences::instance().flush(); // before the folder goes
    }

    QString prefsPath() const { return home.filePath(QStringLiteral("settings.json")); }

    RestartWrapper *open()
    {
        window = std::make_unique<RestartWrapper>();
        window->resize(1080, 720);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        return window.get();
    }

    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return window->findChild<T *>(name);
    }

    QList<NoticeDialog *> dialogs() const { return NoticeDialog::stack(window->root()); }

    // Clicks the button labelled text in the topmost dialog.
    bool clickInTopDialog(const QString &text) const
    {
        const auto stack = dialogs();
        if (stack.isEmpty())
            return false;
        for (QPushButton *b : stack.last()->card()->buttons()) {
            if (b->accessibleName() == text) {
                // The click may close the dialog and delete b, so neither b nor the list is
                // touched afterwards.
                QTest::mouseClick(b, Qt::LeftButton);
                return true;
            }
        }
        return false;
    }

    QJsonObject stored() const { return storedPreferences(prefsPath()); }

    // Waits for the interface restart that the last action asked for.
    static bool waitForRestart(RestartWrapper *w, QWidget *oldRoot)
    {
        QPointer<QWidget> old(oldRoot);
        // Both conditions are needed, as the old root may be gone before the new one is there. The
        // wait runs the event loop meanwhile and gives up with false after 5 seconds.
        return QTest::qWaitFor([&] { return old.isNull() && w->root() != nullptr; }, 5000);
    }
};
