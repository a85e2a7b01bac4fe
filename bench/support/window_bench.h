#pragma once

// Shared by the benchmarks that run the main window in their own process.
#include "pages/app_theme.h"
#include "system/credential_store.h"
#include "theme/app_font.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

namespace bench {

// Notes the paints of one widget after it is made: whether one came, and when the first
// came on the given clock.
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
        if (o == m_widget && e->type() == QEvent::Paint) {
            painted = true;
            if (m_clock && paintedMs < 0)
                paintedMs = double(m_clock->nsecsElapsed()) / 1e6;
        }
        return false;
    }

private:
    QWidget *m_widget;
    const QElapsedTimer *m_clock;
};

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
