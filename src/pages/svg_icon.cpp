/*
 * Renders an SVG resource onto a transparent image, recolours it and returns it as a pixmap, or as
 * an icon holding two densities. Both public functions end in drawPixmap, which also keeps the
 * count that svgRenderCount returns.
 */
#include "pages/svg_icon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

namespace {

int g_renders = 0;

QPixmap drawPixmap(QSvgRenderer &drawing, const QColor &color, int size, qreal devicePixelRatio)
{
    ++g_renders;
    // Rounded up so that a fractional size keeps its edge: 15 at a ratio of 1.5 is 22.5, so 23
    // pixels.
    const int pixels = qCeil(size * devicePixelRatio);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawing.render(&painter, QRectF(0, 0, pixels, pixels));
    // The drawings use currentColor (black here); tint them.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn keeps the alpha already painted and replaces only the colour, so smoothed edges
    // stay soft.
    painter.fillRect(image.rect(), color);
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace

int svgRenderCount()
{
    return g_renders;
}

QPixmap svgPixmap(const QString &resource, const QColor &color, int size, qreal devicePixelRatio)
{
    QSvgRenderer drawing(resource);
    return drawPixmap(drawing, color, size, devicePixelRatio);
}

QIcon svgIcon(const QString &resource, const QColor &color, int size)
{
    // One parse for both densities: the first screen draws a dozen of these.
    QSvgRenderer drawing(resource);
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0})
        icon.addPixmap(drawPixmap(drawing, color, size, ratio));
    return icon;
}
