// About the application: the way to the user agreement and the privacy policy.
#include "pages/home/my_home_page.h"

#include "pages/dialogs/notice_dialog.h"
#include "utils/app_state.h"

void MyHomePageState::showAboutApp()
{
    NoticeDialog *dialog = NoticeDialog::open(this, str("about_app"));
    dialog->setObjectName(QStringLiteral("aboutDialog"));
    dialog->addButton(str("user_agreement"), [this] { showUserAgreement(); });
    dialog->addButton(str("user_privacy"), [this] { showPrivacyPolicy(); });
    dialog->addButton(str("back"), [dialog] { dialog->closeDialog(); });
}
