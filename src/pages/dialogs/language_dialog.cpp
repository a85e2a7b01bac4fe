// The choice of the interface language; a change restarts the interface.
#include "pages/home/my_home_page.h"

#include "pages/dialogs/notice_dialog.h"
#include "pages/restart_interface.h"
#include "system/preferences.h"
#include "utils/app_state.h"

#include <QPushButton>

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
        QPushButton *button = dialog->addButton(choice.label, [this, dialog, choice, &prefs] {
            if (app().lang == choice.table) {
                dialog->closeDialog();
                return;
            }
            prefs.setText(QStringLiteral("lang"), choice.code);
            app().lang = choice.table;
            restartInterface(this);
        });
        // The first focus is on the language in use, so Return keeps it and a ring on
        // the other one never suggests it is the current choice.
        if (app().lang == choice.table)
            button->setFocus(Qt::PopupFocusReason);
    }
    co_return;
}
