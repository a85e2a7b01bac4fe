#pragma once

#include <QObject>

#include <functional>

// Runs an action at the next event-loop turn, once however often it was asked for in
// this one. Owned by context (usually as a member): when context goes, nothing runs.
class NextTurn
{
public:
    NextTurn(QObject *context, std::function<void()> action);

    void request();
    bool isPending() const { return m_pending; }

private:
    QObject *m_context;
    std::function<void()> m_action;
    bool m_pending = false;
};
