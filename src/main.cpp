#include "pages/myapp.h"
#include "system/app_font.h"
#include "system/window_placement.h"
#include "utils/platform.h"
#include "utils/preboot.h"

#include <QApplication>
#include <QLocale>

namespace {

QCoro::Task<> startUp(RestartWrapper *&window)
{
    co_await preBoot();
    window = new RestartWrapper;
    if (isDesktop())
        prepareWindow(window);
    else
        window->showFullScreen();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quilvar"));
    QApplication::setDesktopFileName(QStringLiteral("quilvar"));
    // The toolkit's own texts (context menus) stay US English whatever the string table.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    applyApplicationTheme();
    installAppFont();

    RestartWrapper *window = nullptr;
    auto boot = startUp(window);
    const int status = QApplication::exec();
    delete window;
    return status;
}
