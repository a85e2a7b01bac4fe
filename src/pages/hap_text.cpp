/*
 * Builds theme-styled labels that show their text literally, the long kind being a short one with
 * wrapping and selection added.
 */
#include "pages/hap_text.h"

QLabel *hapText(const QString &text, qreal pixelSize, QColor color, QWidget *parent, QFont::Weight weight)
{
    auto *label = new QLabel(text, parent);
    label->setFont(theme::appFont(pixelSize, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The label is made without a parent, so the caller must give it one or delete it.
QLabel *hapLongText(const QString &text, qreal pixelSize)
{
    QLabel *label = hapText(text, pixelSize);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}
