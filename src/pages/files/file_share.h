#pragma once

#include <QString>

class QPoint;
class QWidget;

// Hands a document's text to the system. Desktop systems have no share sheet: the text
// goes to the clipboard, and a short confirmation (the file name with a check mark, drawn
// like a tool tip) shows over parent centred at (parent coordinates) for a moment.
void shareText(QWidget *parent, const QPoint &at, const QString &fileName, const QString &text);
