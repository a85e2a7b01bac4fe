#include "pages/app_theme.h"

#include "theme/palette.h"
#include "theme/style_sheets.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QSvgRenderer>
#include <QTimer>

void applyApplicationTheme()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(theme::applicationPalette(QApplication::style()->standardPalette()));
    qApp->setStyleSheet(theme::applicationStyleSheet());
    // Seven sizes drawn from the SVG take milliseconds: drawn once the event loop runs,
    // while start-up waits for the settings.
    QTimer::singleShot(0, qApp, &applyWindowIcon);
}

void applyWindowIcon()
{
    // Drawn here rather than left to an SVG icon plug-in, which may not be installed.
    QSvgRenderer drawing(QStringLiteral(":/icons/quilvar.svg"));
    if (!drawing.isValid())
        return;
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        drawing.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    QApplication::setWindowIcon(icon);
}
