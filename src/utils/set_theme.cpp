/*
 * Copies a theme's two pane colours into the application state and stores theme.number, not n.
 */
#include "utils/set_theme.h"

#include "res/color.h"
#include "system/preferences.h"
#include "utils/app_state.h"

void setTheme(int n)
{
    const ThemeColors theme = themeColors(n);
    app().textBgColor = theme.textBg;
    app().editBgColor = theme.editBg;
    Preferences::instance().setInt(QStringLiteral("theme"), theme.number);
}
