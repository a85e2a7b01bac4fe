#include "res/i18n/lang.h"

#include <QTest>

class LangTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameKeysInBothTables()
    {
        QStringList en = englishStringTable().keys();
        QStringList zh = chineseStringTable().keys();
        en.sort();
        zh.sort();
        QCOMPARE(en, zh);
        // The first tables' keys all stay; later keys may be added beside them.
        for (const char *key : {
            "main_title", "main_save", "back", "main_user", "main_file", "main_edit", "type_tips",
            "locate_tips", "save", "cancel", "modify", "choose_theme", "theme_1", "theme_2", "theme_3",
            "delete_cloud_tips", "delete_local_tips", "yep", "ohno", "cloud_bind", "cloud_tips", "cloud_fail",
            "cloud_back", "user_lang", "user_set", "change_lang", "change_theme", "change_fontsize",
            "bind_webdav", "contact_us", "contact_us_tips", "about_app", "user_pop_title", "user_agreement",
            "user_privacy", "user_accept", "user_refuse", "good_tips", "good", "bind_tips", "bind_url",
            "bind_account", "bind_key", "user_pop_content", "user_agreement_content",
            "user_privacy_content"})
            QVERIFY2(en.contains(QLatin1String(key)), key);
        for (const QString &key : en) {
            QVERIFY2(!englishStringTable().text(key.toLatin1().constData()).isEmpty(), qPrintable(key));
            QVERIFY2(!chineseStringTable().text(key.toLatin1().constData()).isEmpty(), qPrintable(key));
        }
    }

    // What one language's text carries the other's must carry too: the same placeholders,
    // the same line breaks and the same symbols, in the same order. A text edited in one
    // table and forgotten in the other shows up here.
    void languagesAgree()
    {
        const auto marks = [](const QString &text, bool lineBreaks) {
            QString out;
            for (qsizetype i = 0; i < text.size(); ++i) {
                const QChar c = text.at(i);
                if (c == u'%' && i + 1 < text.size() && text.at(i + 1).isDigit())
                    out += text.mid(i, 2);
                else if ((lineBreaks && c == u'\n') || c.category() == QChar::Symbol_Other)
                    out += c;
            }
            return out;
        };
        for (const QString &key : englishStringTable().keys()) {
            const QString en = englishStringTable().text(key.toLatin1().constData());
            const QString zh = chineseStringTable().text(key.toLatin1().constData());
            QVERIFY2(!en.trimmed().isEmpty() && !zh.trimmed().isEmpty(), qPrintable(key));
            // The long documents' lines are the translator's; their outline is checked with the resources.
            const bool lineBreaks = !key.endsWith(QLatin1String("_content"));
            QVERIFY2(marks(en, lineBreaks) == marks(zh, lineBreaks), qPrintable(key));
        }
    }

    void symbolsCarryNoVariationSelector()
    {
        for (const StringTable *table : {&englishStringTable(), &chineseStringTable()})
            for (const QString &key : table->keys())
                QVERIFY2(!table->text(key.toLatin1().constData()).contains(QChar(0xFE0F)), qPrintable(key));
    }
};

QTEST_GUILESS_MAIN(LangTest)
#include "tst_lang.moc"
