/*
 * Registers the font files found in the resources and sets the application-wide font, falling back
 * on installed fonts through family substitution.
 */
#include "theme/app_font.h"

#include <QGuiApplication>
#include <QDirIterator>
#include <QFont>
#include <QFontDatabase>

void installAppFont()
{
    bool bundled = false;
    QDirIterator it(QStringLiteral(":/fonts"), {QStringLiteral("*.ttf"), QStringLiteral("*.otf")});
    while (it.hasNext()) {
        const int id = QFontDatabase::addApplicationFont(it.next());
        // A file that cannot be loaded gets the id -1, whose family list is empty, so it leaves
        // the flag as it was.
        bundled = bundled || QFontDatabase::applicationFontFamilies(id).contains(kAppFontFamily);
    }
    if (!bundled) {
        QFont::insertSubstitutions(kAppFontFamily,
                                   {QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC"),
                                    QStringLiteral("Source Han Sans SC"), QStringLiteral("DejaVu Sans"),
                                    QStringLiteral("Segoe UI"), QStringLiteral("Microsoft YaHei"),
                                    QStringLiteral("Helvetica Neue"), QStringLiteral("PingFang SC")});
    }
    QFont font(kAppFontFamily);
    font.setStyleHint(QFont::SansSerif);
    QGuiApplication::setFont(font);
}
