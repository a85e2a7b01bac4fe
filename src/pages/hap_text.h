#pragma once

#include "theme/fonts.h"
#include "theme/palette.h"

#include <QLabel>

// A text label in the application font.
QLabel *hapText(const QString &text, qreal pixelSize = theme::kLabelTextSize, QColor color = theme::color(theme::kText),
                QWidget *parent = nullptr, QFont::Weight weight = QFont::Normal);

// A long plain text ("*" and "#" stand as typed), wrapped and selectable.
QLabel *hapLongText(const QString &text, qreal pixelSize = theme::kLabelTextSize);
