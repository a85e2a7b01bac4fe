/*
 * Shows the app state's previewMds as one text label, read once at construction.
 */
#include "pages/my_home_page.h"

#include "pages/hap_text.h"
#include "utils/app_state.h"

#include <QVBoxLayout>

MyHomePage::MyHomePage(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(hapText(app().previewMds, 18));
}
