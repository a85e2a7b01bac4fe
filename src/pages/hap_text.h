#pragma once

#include <QLabel>

// A text label in the application font.
QLabel *hapText(const QString &text, qreal pixelSize = 14, QColor color = QColor(0xFF1F1F1F),
                QWidget *parent = nullptr, QFont::Weight weight = QFont::Normal);

// A long plain text ("*" and "#" stand as typed), wrapped and selectable.
QLabel *hapLongText(const QString &text, qreal pixelSize = 14);
