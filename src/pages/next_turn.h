#pragma once

#include <QObject>

#include <functional>

// Runs an action at the next event-loop turn, once however often it was asked for in
// this one. Owned by context (usually as a member): when context goes, nothing runs.
class NextTurn
{
public:
    enum When {
        Soon,
        // After the paints already asked for: a keystroke's echo in the editor reaches the
        // screen before the work it causes elsewhere (paint requests wait behind ordinary
        // events in Qt's queue).
        AfterPaint,
    };

    NextTurn(QObject *context, std::function<void()> action, When when = Soon);

    void request();

private:
    void run();

    QObject *m_context;
    std::function<void()> m_action;
    When m_when;
    QObject *m_receiver = nullptr;
    bool m_pending = false;
};
