#include "pages/next_turn.h"

#include <QTimer>

NextTurn::NextTurn(QObject *context, std::function<void()> action)
    : m_context(context)
    , m_action(std::move(action))
{
}

void NextTurn::request()
{
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, m_context, [this] {
        m_pending = false;
        m_action();
    });
}
