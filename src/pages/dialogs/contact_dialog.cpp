// The way to the feedback group.
#include "pages/home/my_home_page.h"

#include "pages/dialogs/notice_dialog.h"
#include "utils/app_state.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
// The feedback group's web address.
const char *const kFeedbackUrl = "https://t.me/quilvar_app";
} // namespace

void MyHomePageState::showContactUs()
{
    NoticeDialog *dialog = NoticeDialog::open(this, str("contact_us_tips"));
    dialog->setObjectName(QStringLiteral("contactDialog"));
    dialog->addButton(QStringLiteral("Telegram"), [dialog] {
        // Handed to the system's browser; the result is not looked at.
        QDesktopServices::openUrl(QUrl(QString::fromLatin1(kFeedbackUrl)));
        dialog->closeDialog();
    });
    dialog->addButton(str("back"), [dialog] { dialog->closeDialog(); });
}
