#include "pages/next_turn.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace {

// Receives the low-priority event; a child of the context, so that pending events go
// with it.
class TurnReceiver : public QObject
{
public:
    TurnReceiver(QObject *parent, std::function<void()> run)
        : QObject(parent), m_run(std::move(run)) {}

    static QEvent::Type type()
    {
        static const auto t = QEvent::Type(QEvent::registerEventType());
        return t;
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != type())
            return QObject::event(e);
        m_run();
        return true;
    }

private:
    std::function<void()> m_run;
};

} // namespace

NextTurn::NextTurn(QObject *context, std::function<void()> action, When when)
    : m_context(context)
    , m_action(std::move(action))
    , m_when(when)
{
}

void NextTurn::run()
{
    m_pending = false;
    m_action();
}

void NextTurn::request()
{
    if (m_pending)
        return;
    m_pending = true;
    if (m_when == Soon) {
        QTimer::singleShot(0, m_context, [this] { run(); });
        return;
    }
    if (!m_receiver)
        m_receiver = new TurnReceiver(m_context, [this] { run(); });
    // Widgets post their update requests at this priority too; the queue keeps the
    // order among them.
    QCoreApplication::postEvent(m_receiver, new QEvent(TurnReceiver::type()), Qt::LowEventPriority);
}
