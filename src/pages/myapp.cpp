/*
 * Fills the root widget edge to edge with one home page and titles the top-level window that holds
 * it.
 */
#include "pages/myapp.h"

#include "pages/home/my_home_page.h"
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
