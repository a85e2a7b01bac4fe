#include "pages/app_theme.h"

#include "theme/palette.h"
#include "theme/style_sheets.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

void applyApplicationTheme()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(theme::applicationPalette(QApplication::style()->standardPalette()));
    qApp->setStyleSheet(theme::applicationStyleSheet());
}
