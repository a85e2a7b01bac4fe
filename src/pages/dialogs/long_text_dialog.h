#pragma once

#include <QString>

class QWidget;

// A dialog that shows a long plain text under a title, closed by its one button.
void openLongTextDialog(QWidget *anchor, const QString &title, const QString &text, const QString &name);
