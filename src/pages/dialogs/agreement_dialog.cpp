// The user agreement, reached from the about dialog.
#include "pages/home/my_home_page.h"

#include "pages/dialogs/long_text_dialog.h"
#include "utils/app_state.h"

void MyHomePageState::showUserAgreement()
{
    openLongTextDialog(this, str("user_agreement"), str("user_agreement_content"), QStringLiteral("agreementDialog"));
}
