#include "pages/hap_text.h"

#include "system/app_font.h"

QLabel *hapText(const QString &text, qreal pixelSize, QColor color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font(kAppFontFamily);
    font.setPixelSize(qRound(pixelSize));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setTextFormat(Qt::PlainText);
    return label;
}
