// The user centre and the dialogs reached from it.
#include "pages/my_home_page.h"

#include "pages/hap_text.h"
#include "pages/myapp.h"
#include "pages/notice_dialog.h"
#include "system/credential_store.h"
#include "system/preferences.h"
#include "utils/app_state.h"
#include "utils/set_theme.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

const char *const kFeedbackUrl = "https://t.me/quilvar_app";

namespace {

QLineEdit *bindField(const QString &placeholder, const QString &name)
{
    auto *field = new QLineEdit;
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder.trimmed());
    QFont font = QApplication::font();
    font.setPixelSize(15);
    field->setFont(font);
    field->setMinimumHeight(36);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: white; border: 1px solid #BDBDBD; border-radius: 4px;"
                                        " padding: 2px 8px; }"
                                        "QLineEdit:focus { border: 1px solid #607D8B; }"));
    return field;
}

} // namespace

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

void MyHomePageState::showSettings()
{
    NoticeDialog *dialog = NoticeDialog::open(this, str("user_set"));
    dialog->setObjectName(QStringLiteral("settingsDialog"));
    dialog->addButton(str("change_theme"), [this] { _changeTheme(); });
    dialog->addButton(str("change_fontsize"), [this] { showGood(); });
    dialog->addButton(str("bind_webdav"), [this] { showBind(); });
    dialog->addButton(str("back"), [dialog] { dialog->closeDialog(); });
}

void MyHomePageState::_changeTheme()
{
    NoticeDialog *dialog = NoticeDialog::open(this, str("choose_theme"));
    dialog->setObjectName(QStringLiteral("themeDialog"));
    for (int n : {1, 2, 3}) {
        dialog->addButton(str(QStringLiteral("theme_%1").arg(n).toLatin1().constData()), [this, dialog, n] {
            setTheme(n);
            dialog->closeDialog();
            rebuild();
        });
    }
    dialog->addButton(str("back"), [this, dialog] {
        dialog->closeDialog();
        rebuild();
    });
}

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

void MyHomePageState::showGood()
{
    NoticeDialog *dialog = NoticeDialog::open(this, str("good_tips"));
    dialog->setObjectName(QStringLiteral("comingSoon"));
    dialog->addButton(str("good"), [dialog] { dialog->closeDialog(); });
}

void MyHomePageState::showAboutApp()
{
    NoticeDialog *dialog = NoticeDialog::open(this, str("about_app"));
    dialog->setObjectName(QStringLiteral("aboutDialog"));
    dialog->addButton(str("user_agreement"), [this] { showUserAgreement(); });
    dialog->addButton(str("user_privacy"), [this] { showPrivacyPolicy(); });
    dialog->addButton(str("back"), [dialog] { dialog->closeDialog(); });
}

void MyHomePageState::showUserAgreement()
{
    showLongText(str("user_agreement"), str("user_agreement_content"), QStringLiteral("agreementDialog"));
}

void MyHomePageState::showPrivacyPolicy()
{
    showLongText(str("user_privacy"), str("user_privacy_content"), QStringLiteral("privacyDialog"));
}

void MyHomePageState::showLongText(const QString &title, const QString &text, const QString &name)
{
    NoticeDialog *dialog = NoticeDialog::open(this, title, hapLongText(text));
    dialog->setObjectName(name);
    dialog->addButton(str("user_accept"), [dialog] { dialog->closeDialog(); });
}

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

void MyHomePageState::showBind()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    const bool bound = app().isBound;
    QLineEdit *url = bindField(bound ? app().davUrl : str("bind_url"), QStringLiteral("bindUrl"));
    QLineEdit *account = bindField(bound ? app().davAccount : str("bind_account"), QStringLiteral("bindAccount"));
    QLineEdit *password = bindField(str("bind_key"), QStringLiteral("bindKey"));
    password->setEchoMode(QLineEdit::Password);
    url->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    account->setInputMethodHints(Qt::ImhNoAutoUppercase);
    layout->addWidget(url);
    layout->addWidget(account);
    layout->addWidget(password);

    NoticeDialog *dialog = NoticeDialog::open(this, str("bind_tips"), content);
    dialog->setObjectName(QStringLiteral("bindDialog"));
    dialog->addButton(str("back"), [dialog] { dialog->closeDialog(); });
    dialog->addButton(str("save") + QLatin1Char('/') + str("modify"), [dialog, url, account, password] {
        if (url->text().isEmpty() || account->text().isEmpty() || password->text().isEmpty())
            return;
        Preferences &prefs = Preferences::instance();
        prefs.setText(QStringLiteral("webdav_url"), url->text());
        prefs.setText(QStringLiteral("webdav_account"), account->text());
        // The password goes to the credential store only; a failure there is not reported.
        [[maybe_unused]] auto write = CredentialStore::instance().write(password->text());
        app().davUrl = url->text();
        app().davAccount = account->text();
        app().davPassword = password->text();
        app().isBound = true;
        dialog->closeDialog();
    });
}
