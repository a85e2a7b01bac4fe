// The user centre: the way to the settings, the language, contact and about dialogs.
#include "pages/home/my_home_page.h"

#include "pages/dialogs/notice_dialog.h"
#include "utils/app_state.h"

void MyHomePageState::viewUser()
{
    NoticeDialog *dialog = NoticeDialog::open(this, str("main_user"));
    dialog->setObjectName(QStringLiteral("userCenter"));
    dialog->addButton(str("user_lang"), [this] { [[maybe_unused]] auto task = _changeLang(); });
    dialog->addButton(str("user_set"), [this] { showSettings(); });
    dialog->addButton(str("contact_us"), [this] { showContactUs(); });
    dialog->addButton(str("about_app"), [this] { showAboutApp(); });
    dialog->addButton(str("back"), [dialog] { dialog->closeDialog(); });
}
