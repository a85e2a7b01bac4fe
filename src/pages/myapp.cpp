#include "pages/myapp.h"

#include "pages/my_home_page.h"
#include "res/color.h"
#include "utils/app_state.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

namespace {
quint64 nextToken()
{
    static quint64 counter = 0;
    return ++counter;
}
} // namespace

RestartWrapper::RestartWrapper(QWidget *parent)
    : QWidget(parent)
    , m_token(nextToken())
{
    setObjectName(QStringLiteral("RestartWrapper"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rebuild();
}

void RestartWrapper::requestRestart()
{
    const bool scheduled = m_token != m_builtToken;
    m_token = nextToken();
    if (!scheduled)
        QTimer::singleShot(0, this, &RestartWrapper::rebuild);
}

void RestartWrapper::rebuild()
{
    m_builtToken = m_token;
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

MyApp::MyApp(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("MyApp"));
    window()->setWindowTitle(str("main_title"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new MyHomePage(this));
}

void restartInterface(QWidget *position)
{
    for (QObject *o = position; o; o = o->parent()) {
        if (auto *wrapper = qobject_cast<RestartWrapper *>(o)) {
            wrapper->requestRestart();
            return;
        }
    }
    Q_ASSERT_X(false, "restartInterface", "no RestartWrapper above the given widget");
}

void applyApplicationTheme()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = QApplication::style()->standardPalette();
    const QColor primary = QColor::fromRgba(kPrimaryColor);
    palette.setColor(QPalette::Window, QColor::fromRgba(kWindowBackground));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, QColor(0xFF1F1F1F));
    palette.setColor(QPalette::WindowText, QColor(0xFF1F1F1F));
    palette.setColor(QPalette::ButtonText, primary);
    palette.setColor(QPalette::Highlight, primary);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0xFF1E66D0));
    palette.setColor(QPalette::ToolTipBase, QColor(0xFF616161));
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(0xFF9E9E9E));
    QApplication::setPalette(palette);
    // Thin, quiet scroll bars in the manner of current desktop systems.
    qApp->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0; }"
        "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0 2px 2px 2px; }"
        "QScrollBar::handle { background: rgba(0,0,0,0.22); border-radius: 4px; }"
        "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: rgba(0,0,0,0.38); }"
        "QScrollBar::handle:vertical { min-height: 32px; }"
        "QScrollBar::handle:horizontal { min-width: 32px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
        "QToolTip { color: white; background: #616161; border: none; border-radius: 4px; padding: 4px 8px; }"));
}
