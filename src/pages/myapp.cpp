#include "pages/myapp.h"

#include "pages/home/my_home_page.h"
#include "pages/restart_wrapper.h"
#include "utils/app_state.h"

#include <QVBoxLayout>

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
