// The privacy policy, reached from the about dialog.
#include "pages/home/my_home_page.h"

#include "pages/dialogs/long_text_dialog.h"
#include "utils/app_state.h"

void MyHomePageState::showPrivacyPolicy()
{
    openLongTextDialog(this, str("user_privacy"), str("user_privacy_content"), QStringLiteral("privacyDialog"));
}
