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

    // The texts whose exact characters are easy to get wrong: blanks, line breaks,
    // full-width punctuation and the single-character symbols.
    void exactTexts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("zh");
        QTest::newRow("main_title") << "main_title" << "Quilvar" << "Quilvar";
        QTest::newRow("type_tips") << "type_tips" << "Type file name please: " << "请输入文件名：";
        QTest::newRow("locate_tips") << "locate_tips" << "Save in Documents/Quilvar directory" << "保存在文档/Documents下的Quilvar目录";
        QTest::newRow("theme_1") << "theme_1" << "Green + Yellow" << "抹茶色＋米黄色";
        QTest::newRow("delete_cloud_tips") << "delete_cloud_tips" << "Delete local and cloud files \u26A0" << "即将删除本地和云端文件 \u26A0";
        QTest::newRow("delete_local_tips") << "delete_local_tips" << "Delete local files\n((not connected to webdav cloud))" << "即将删除本地文件\n(未连接webdav云盘)";
        QTest::newRow("yep") << "yep" << "Yep\u2757" << "确定\u2757";
        QTest::newRow("cloud_tips") << "cloud_tips" << "Successful Sync\u2764" << "同步成功\u2764";
        QTest::newRow("good") << "good" << "Good\u2740" << "好耶\u2740";
        QTest::newRow("good_tips") << "good_tips" << "Comming soon..." << "别急，在做啦";
        QTest::newRow("user_lang") << "user_lang" << "EN/中文" << "中文/EN";
        QTest::newRow("contact_us_tips") << "contact_us_tips" << "Join our Telegram group for feedback and communication !" << "加入我们的电报群反馈问题！";
        QTest::newRow("bind_url") << "bind_url" << "Please enter the full URL" << "请输入完整的URL: ";
        QTest::newRow("bind_account") << "bind_account" << "Please enter the account" << "请输入账号: ";
        QTest::newRow("bind_key") << "bind_key" << "Please enter the password" << "请输入密码: ";
        QTest::newRow("user_pop_title") << "user_pop_title" << "User Agreement&Privacy" << "用户协议&隐私政策";
    }
    void exactTexts()
    {
        QFETCH(QString, key);
        QFETCH(QString, en);
        QFETCH(QString, zh);
        QCOMPARE(englishStringTable().text(key.toLatin1().constData()), en);
        QCOMPARE(chineseStringTable().text(key.toLatin1().constData()), zh);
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
