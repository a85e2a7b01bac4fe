#include "utils/preboot.h"

#include "system/bound_password.h"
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
    // The keyring is not waited for: a legacy password is known at once and moves into it
    // in the background, and the stored one is read when first needed.
    if (const auto legacy = prefs.textValue(QStringLiteral("webdav_key")))
        BoundPassword::instance().migrate(prefs, *legacy);
    else
        BoundPassword::instance().forget();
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
