// The settings: theme, text size (not yet offered) and the cloud account.
#include "pages/home/my_home_page.h"

#include "pages/dialogs/notice_dialog.h"
#include "utils/app_state.h"

void MyHomePageState::showSettings()
{
    NoticeDialog *dialog = NoticeDialog::open(this, str("user_set"));
    dialog->setObjectName(QStringLiteral("settingsDialog"));
    dialog->addButton(str("change_theme"), [this] { _changeTheme(); });
    dialog->addButton(str("change_fontsize"), [this] { showGood(); });
    dialog->addButton(str("bind_webdav"), [this] { showBind(); });
    dialog->addButton(str("back"), [dialog] { dialog->closeDialog(); });
}
