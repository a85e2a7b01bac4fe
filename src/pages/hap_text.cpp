#include "pages/hap_text.h"

#include "theme/app_font.h"

QLabel *hapText(const QString &text, qreal pixelSize, QColor color, QWidget *parent, QFont::Weight weight)
{
    auto *label = new QLabel(text, parent);
    QFont font(kAppFontFamily);
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *hapLongText(const QString &text, qreal pixelSize)
{
    QLabel *label = hapText(text, pixelSize);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}
