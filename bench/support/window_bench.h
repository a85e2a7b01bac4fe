#pragma once

// Shared by the benchmarks that run the main window in their own process.
#include "pages/app_theme.h"
#include "system/credential_store.h"
#include "theme/app_font.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace bench {

// Notes the paints of one widget after it is made: whether one came, and when the first
// ended on the given clock. The time is taken when the widget's paint returns, not when the
// caller next looks.
class PaintProbe : public QObject
{
public:
    explicit PaintProbe(QWidget *w, const QElapsedTimer *clock = nullptr) : m_widget(w), m_clock(clock)
    {
        w->installEventFilter(this);
    }
    bool painted = false;
    double paintedMs = -1;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o != m_widget || e->type() != QEvent::Paint || m_inside)
            return false;
        // The paint is delivered from here, inside the widget's paint set-up, so that its
        // end can be timed.
        m_inside = true;
        QCoreApplication::sendEvent(m_widget, e);
        m_inside = false;
        painted = true;
        if (m_clock && paintedMs < 0)
            paintedMs = double(m_clock->nsecsElapsed()) / 1e6;
        return true;
    }

private:
    QWidget *m_widget;
    const QElapsedTimer *m_clock;
    bool m_inside = false;
};

// Runs the event loop until done() holds, as the program's own loop would: QTest::qWaitFor
// sleeps 10 ms between its looks, and a paint posted meanwhile would wait for the sleep.
inline bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;   // ends the last wait
    wake.start(timeoutMs);
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// A home of its own for the program, set before the application object exists.
inline void useHome(const QTemporaryDir &home)
{
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
    QDir().mkpath(home.filePath(QStringLiteral("Documents")));
}

// The program's font and theme, and a credential store in memory.
inline void dressApplication()
{
    installAppFont();
    applyApplicationTheme();
    CredentialStore::setInstance(std::make_unique<MemoryCredentialStore>());
}

} // namespace bench
