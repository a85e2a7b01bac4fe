/*
 * Places a window of fixed size from a zero timer bound to that window, so the work is dropped if
 * the window is destroyed first.
 */
#include "pages/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

void prepareWindow(QWidget *window)
{
    QTimer::singleShot(0, window, [window] {
        window->setWindowState(Qt::WindowNoState);
        QRect area(0, 0, kWindowWidth, kWindowHeight);
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            area = screen->availableGeometry();
        // An available area of 1920 by 1040 at the origin puts the corner at (420, 160). With no
        // screen the area is the window's own size and both offsets are 0.
        window->setGeometry(area.left() + (area.width() - kWindowWidth) / 2,
                            area.top() + (area.height() - kWindowHeight) / 2,
                            kWindowWidth, kWindowHeight);
        window->show();
        window->raise();
        window->activateWindow();
        window->setFocus(Qt::ActiveWindowFocusReason);
    });
}
