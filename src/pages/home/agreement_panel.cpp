// The first-run panel that stands in the right pane until the agreement is accepted.
#include "pages/home/my_home_page.h"

#include "pages/dialogs/notice_dialog.h"
#include "pages/hap_text.h"
#include "pages/restart_interface.h"
#include "system/preferences.h"
#include "utils/app_state.h"

#include <QApplication>

namespace {

QString agreementText()
{
    return str("user_pop_content") + QStringLiteral("\n\n\n") + str("user_agreement_content") + QStringLiteral("\n\n\n")
        + str("user_privacy_content");
}

} // namespace

// Refusing quits without touching the stored preference or the flag in app(); only accepting
// changes them.
NoticeCard *MyHomePageState::makeAgreementPanel()
{
    auto *panel = new NoticeCard(str("user_pop_title"), hapLongText(agreementText()), m_panelHost);
    panel->setObjectName(QStringLiteral("agreementPanel"));
    panel->setAccessibleName(str("user_pop_title"));
    // The returned task can be dropped: acceptAgreement has no co_await, so its body has run to
    // the end by the time the call returns.
    panel->addButton(str("user_accept"), [this] { [[maybe_unused]] auto t = acceptAgreement(); });
    panel->addButton(str("user_refuse"), [] { QApplication::exit(0); });
    panel->show();
    return panel;
}

QCoro::Task<> MyHomePageState::acceptAgreement()
{
    // The stored preference and the flag are both cleared before the restart, so that whatever it
    // rebuilds already sees the agreement as accepted.
    Preferences::instance().setBool(QStringLiteral("first_boot_user"), false);
    app().showAgreement = false;
    restartInterface(this);
    co_return;
}
