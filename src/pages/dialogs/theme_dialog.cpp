// The choice of the three colour themes.
#include "pages/home/my_home_page.h"

#include "pages/dialogs/notice_dialog.h"
#include "utils/app_state.h"
#include "utils/set_theme.h"

#include <QPushButton>

void MyHomePageState::_changeTheme()
{
    NoticeDialog *dialog = NoticeDialog::open(this, str("choose_theme"));
    dialog->setObjectName(QStringLiteral("themeDialog"));
    for (int n : {1, 2, 3}) {
        dialog->addButton(str(QStringLiteral("theme_%1").arg(n).toLatin1().constData()), [this, dialog, n] {
            setTheme(n);
            dialog->closeDialog();
            rebuild();
        });
    }
    // The first focus is on back: a focused theme would read as the current one.
    dialog->addButton(str("back"), [this, dialog] {
        dialog->closeDialog();
        rebuild();
    })->setFocus(Qt::PopupFocusReason);
}
