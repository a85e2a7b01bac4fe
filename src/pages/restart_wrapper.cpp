#include "pages/restart_wrapper.h"

#include "pages/myapp.h"

#include <QVBoxLayout>

RestartWrapper::RestartWrapper(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("RestartWrapper"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rebuild();
}

void RestartWrapper::requestRestart()
{
    m_restart.request();
}

void RestartWrapper::rebuild()
{
    if (m_root) {
        // Everything below the wrapper goes: screens, dialogs, fields, focus, scroll positions.
        m_root->hide();
        m_root->deleteLater();
        m_root = nullptr;
    }
    m_root = new MyApp(this);
    layout()->addWidget(m_root);
    if (isVisible())
        m_root->show();
    Q_EMIT rebuilt();
}
