#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// An icon drawn from one of our SVG files in a single colour.
QPixmap svgPixmap(const QString &resource, const QColor &color, int size, qreal devicePixelRatio = 1.0);
QIcon svgIcon(const QString &resource, const QColor &color, int size);
// How many pictures svgPixmap has drawn so far (for tests).
int svgRenderCount();
