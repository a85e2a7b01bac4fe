// The choice of the interface language; a change restarts the interface.
#include "pages/home/my_home_page.h"

#include "pages/dialogs/notice_dialog.h"
#include "pages/myapp.h"
#include "system/preferences.h"
#include "utils/app_state.h"

QCoro::Task<> MyHomePageState::_changeLang()
{
    Preferences &prefs = Preferences::instance();
    NoticeDialog *dialog = NoticeDialog::open(this, str("change_lang"));
    dialog->setObjectName(QStringLiteral("languageDialog"));
    struct Choice
    {
        QString label;
        const StringTable *table;
        QString code;
    };
    for (const Choice &choice : {Choice{QStringLiteral("EN"), &englishStringTable(), QStringLiteral("en")},
                                 Choice{QStringLiteral("中文"), &chineseStringTable(), QStringLiteral("zh")}}) {
        dialog->addButton(choice.label, [this, dialog, choice, &prefs] {
            if (app().lang == choice.table) {
                dialog->closeDialog();
                return;
            }
            prefs.setText(QStringLiteral("lang"), choice.code);
            app().lang = choice.table;
            restartInterface(this);
        });
    }
    co_return;
}
