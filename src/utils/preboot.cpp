#include "utils/preboot.h"

#include "system/credential_store.h"
#include "system/preferences.h"
#include "utils/app_state.h"
#include "utils/draft_store.h"
#include "utils/platform.h"
#include "utils/read_data.h"
#include "utils/set_theme.h"

#include <QCoroFuture>
#include <QLocale>
#include <QRegularExpression>

#ifdef Q_OS_ANDROID
#include <QtCore/private/qandroidextras_p.h>
#endif

namespace {

// A legacy plain-text password moves into the credential store; only once it is safely
// there does the preference go. Otherwise the stored password is what reading gives.
QCoro::Task<> loadPassword(Preferences &prefs, QCoro::Task<CredentialStore::ReadResult> reading)
{
    CredentialStore &store = CredentialStore::instance();
    if (const auto legacy = prefs.textValue(QStringLiteral("webdav_key"))) {
        app().davPassword = *legacy;
        // Awaited tasks are named first: g++ 12 destroys temporaries of a co_await twice.
        auto writing = store.write(*legacy);
        if (co_await writing)
            prefs.removeNow(QStringLiteral("webdav_key"));
        co_return;
    }
    const CredentialStore::ReadResult stored = co_await reading;
    app().davPassword = stored.ok ? stored.secret.value_or(QString()) : QString();
}

void startReadData()
{
    // Not waited for: the task runs on by itself once its handle is gone.
    [[maybe_unused]] auto scan = readData();
}

} // namespace

QString primaryLanguageSubtag(const QString &localeName)
{
    const qsizetype end = localeName.indexOf(QRegularExpression(QStringLiteral("[-_.@]")));
    return localeName.left(end).toLower();
}

std::function<QString()> &systemLanguage()
{
    static std::function<QString()> provider = [] {
        const QStringList languages = QLocale::system().uiLanguages();
        return languages.isEmpty() ? QLocale::system().name() : languages.first();
    };
    return provider;
}

std::function<void(const QString &)> &draftKnown()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

QCoro::Task<> preBoot()
{
    Preferences &prefs = Preferences::instance();
    // The credential store answers over D-Bus: asked first, it answers while the settings
    // are read. Where a legacy password is found instead, the answer goes unused.
    auto reading = CredentialStore::instance().read();
    if (!prefs.isLoaded()) {
        auto readAhead = prefs.readAheadDone();
        co_await readAhead;
        prefs.load();
    }

    const bool firstBoot = prefs.boolValue(QStringLiteral("first_boot")).value_or(true);
    app().showAgreement = prefs.boolValue(QStringLiteral("first_boot_user")).value_or(true);
    std::optional<QString> mds = prefs.takeDraft();
    if (mds)
        app().previewMds = std::move(*mds);
    // Edits go to the store one by one from the first: it holds this very text.
    DraftStore::of(app().previewMds).setStored(mds.has_value());
    if (draftKnown())
        draftKnown()(app().previewMds.text());

    app().davUrl = prefs.textValue(QStringLiteral("webdav_url")).value_or(QString());
    app().davAccount = prefs.textValue(QStringLiteral("webdav_account")).value_or(QString());
    auto password = loadPassword(prefs, std::move(reading));
    co_await password;
    if (!app().davUrl.isEmpty())
        app().isBound = true;

    if (firstBoot) {
        const bool chinese = primaryLanguageSubtag(systemLanguage()()) == QLatin1String("zh");
        app().lang = chinese ? &chineseStringTable() : &englishStringTable();
        prefs.setText(QStringLiteral("lang"), chinese ? QStringLiteral("zh") : QStringLiteral("en"));
        prefs.setBool(QStringLiteral("first_boot"), false);
    } else {
        const bool chinese = prefs.textValue(QStringLiteral("lang")) == QStringLiteral("zh");
        app().lang = chinese ? &chineseStringTable() : &englishStringTable();
    }

    setTheme(prefs.intValue(QStringLiteral("theme")).value_or(0));
    startReadData();

#ifdef Q_OS_ANDROID
    // The answer is not used: the program works the same either way.
    auto permission = QtAndroidPrivate::requestPermission(QStringLiteral("android.permission.WRITE_EXTERNAL_STORAGE"));
    co_await permission;
#endif
}
