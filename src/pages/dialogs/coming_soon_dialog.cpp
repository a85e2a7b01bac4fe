// The answer to a setting that is not offered yet.
#include "pages/home/my_home_page.h"

#include "pages/dialogs/notice_dialog.h"
#include "utils/app_state.h"

void MyHomePageState::showGood()
{
    NoticeDialog *dialog = NoticeDialog::open(this, str("good_tips"));
    dialog->setObjectName(QStringLiteral("comingSoon"));
    dialog->addButton(str("good"), [dialog] { dialog->closeDialog(); });
}
