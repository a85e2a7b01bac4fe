// The cloud account: server address, account name and password.
#include "pages/home/my_home_page.h"

#include "pages/dialogs/notice_dialog.h"
#include "system/bound_password.h"
#include "system/credential_store.h"
#include "system/preferences.h"
#include "pages/hap_text.h"
#include "theme/fonts.h"
#include "theme/metrics.h"
#include "theme/palette.h"
#include "theme/style_sheets.h"
#include "utils/app_state.h"

#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The field has no parent yet: adding it to a layout that is set on a widget gives it one.
QLineEdit *bindField(const QString &placeholder, const QString &name)
{
    auto *field = new QLineEdit;
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder.trimmed());
    field->setFont(theme::appFont(theme::kBindFieldTextSize));
    field->setMinimumHeight(theme::kFieldHeight);
    field->setStyleSheet(theme::fieldStyleSheet());
    return field;
}

// Basic credentials over plain http to another machine travel readable on the network.
bool sendsPasswordInClear(const QString &typed)
{
    const QUrl url(typed.trimmed(), QUrl::TolerantMode);
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return false;
    const QHostAddress address(host);
    return address.isNull() || !address.isLoopback();
}

} // namespace

// Builds the form and opens it in a notice dialog. Nothing typed is stored until the save button's
// handler runs, so going back leaves the account as it was.
void MyHomePageState::showBind()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    const bool bound = app().isBound;
    // A bound address and account appear only as placeholders: the fields themselves start empty,
    // and text() does not return a placeholder.
    QLineEdit *url = bindField(bound ? app().davUrl : str("bind_url"), QStringLiteral("bindUrl"));
    QLineEdit *account = bindField(bound ? app().davAccount : str("bind_account"), QStringLiteral("bindAccount"));
    QLineEdit *password = bindField(str("bind_key"), QStringLiteral("bindKey"));
    password->setEchoMode(QLineEdit::Password);
    // One bullet per typed character, not the style's larger dot.
    password->setStyleSheet(theme::fieldStyleSheet() + QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    url->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    account->setInputMethodHints(Qt::ImhNoAutoUppercase);
    layout->addWidget(url);
    QLabel *clear = hapText(str("bind_http_clear"), theme::kHintTextSize, theme::color(theme::kWarning));
    clear->setObjectName(QStringLiteral("bindHttpWarning"));
    clear->setWordWrap(true);
    // Hidden to begin with, which fits the empty address field; from then on each change of the
    // text decides.
    clear->setVisible(false);
    layout->addWidget(clear);
    // With the label as context object, the connection ends when the label is destroyed, so the
    // lambda cannot run on a dangling pointer.
    QObject::connect(url, &QLineEdit::textChanged, clear,
                     [clear](const QString &text) { clear->setVisible(sendsPasswordInClear(text)); });
    layout->addWidget(account);
    layout->addWidget(password);

    NoticeDialog *dialog = NoticeDialog::open(this, str("bind_tips"), content);
    dialog->setObjectName(QStringLiteral("bindDialog"));
    dialog->addButton(str("back"), [dialog] { dialog->closeDialog(); });
    dialog->addButton(str("save") + QLatin1Char('/') + str("modify"), [dialog, url, account, password] {
        // All three are needed, even to change just one of them; otherwise the dialog stays open
        // with what was typed.
        if (url->text().isEmpty() || account->text().isEmpty() || password->text().isEmpty())
            return;
        Preferences &prefs = Preferences::instance();
        prefs.setText(QStringLiteral("webdav_url"), url->text());
        prefs.setText(QStringLiteral("webdav_account"), account->text());
        // The password goes to the credential store only; a failure there is not reported.
        [[maybe_unused]] auto write = CredentialStore::instance().write(password->text());
        // The running application's state is brought in line with the preferences just written.
        app().davUrl = url->text();
        app().davAccount = account->text();
        // Known from now on: a read of the old password still under way is dropped.
        BoundPassword::instance().set(password->text());
        // Set after the address, account and password are in place, so that code finding the
        // account bound finds all three new values.
        app().isBound = true;
        dialog->closeDialog();
    });
}
