#pragma once

#include <QLabel>

// A text label in the application font.
QLabel *hapText(const QString &text, qreal pixelSize = 14, QColor color = QColor(0xFF1F1F1F),
                QWidget *parent = nullptr);
