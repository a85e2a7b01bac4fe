/*
 * Builds the display texts for two languages from a compiled-in list and from resource files. Both
 * tables come from the same buildTable loops, which gives them identical keys whichever language
 * is chosen. A table is built on the first call of its accessor and then kept, so later lookups go
 * to the hash and read no file. The empty table answers lookups with empty strings until a real
 * one is in use.
 */
#include "res/i18n/lang.h"

#include <QFile>

namespace {

// One row holds a key and its text in both languages, so a text cannot be added for one language
// alone. A placeholder such as %1 passes through unchanged for the user of the text to fill, and
// has to appear in both columns.
struct Entry
{
    // Keys are converted as Latin-1 and are therefore kept to plain ASCII.
    const char *key;
    const char *en;
    const char *zh;
};

// Short texts; the three long texts live in resource files beside this one.
constexpr Entry kEntries[] = {
    {"main_title", "Quilvar", "Quilvar"},
    {"main_save", "Save", "保存"},
    {"back", "Back", "返回"},
    {"main_user", "User Center", "用户中心"},
    {"main_file", "Files Manager", "文件管理"},
    {"main_edit", "Edit File", "继续编辑"},
    {"type_tips", "Type file name please: ", "请输入文件名："},
    {"locate_tips", "Save in Documents/Quilvar directory", "保存在文档/Documents下的Quilvar目录"},
    {"save", "Save", "保存"},
    {"cancel", "Cancel", "取消"},
    {"modify", "Modify", "修改"},
    {"choose_theme", "Please choose a theme:", "请选择主题色："},
    {"theme_1", "Green + Yellow", "抹茶色＋米黄色"},
    {"theme_2", "White + Yellow", "纯白色＋米黄色"},
    {"theme_3", "Green + White", "抹茶色＋纯白色"},
    {"delete_cloud_tips", "Delete local and cloud files \u26A0", "即将删除本地和云端文件 \u26A0"},
    {"delete_local_tips", "Delete local files\n((not connected to webdav cloud))", "即将删除本地文件\n(未连接webdav云盘)"},
    {"yep", "Yep\u2757", "确定\u2757"},
    {"ohno", "Oh no", "手抖啦"},
    {"cloud_bind", "Please bind webdav account in the settings", "请在设置里绑定webdav账号"},
    {"cloud_tips", "Successful Sync\u2764", "同步成功\u2764"},
    {"cloud_fail", "No network or incorrect webdav account information", "无网络或webdav账号信息有误"},
    {"cloud_back", "OK", "好的"},
    {"user_lang", "EN/中文", "中文/EN"},
    {"user_set", "Settings", "通用设置"},
    {"change_lang", "Language(Need Reboot)", "切换语言(需要重启)"},
    {"change_theme", "Themes", "切换主题"},
    {"change_fontsize", "Font Size", "调整字体"},
    {"bind_webdav", "Bind webdav", "绑定webdav"},
    {"contact_us", "Contact Us", "联系我们"},
    {"contact_us_tips", "Join our Telegram group for feedback and communication !", "加入我们的电报群反馈问题！"},
    {"about_app", "About App", "关于APP"},
    {"user_pop_title", "User Agreement&Privacy", "用户协议&隐私政策"},
    {"user_agreement", "User Agreement", "用户协议"},
    {"user_privacy", "Privacy Policy", "隐私政策"},
    {"user_accept", "Read&Accept", "知悉并接受"},
    {"user_refuse", "Refuse&Exit", "拒绝并退出"},
    {"good_tips", "Comming soon...", "别急，在做啦"},
    {"good", "Good\u2740", "好耶\u2740"},
    {"bind_tips", "Bind webdav account to sync(manually)", "绑定webdav账号以同步(手动)"},
    {"bind_url", "Please enter the full URL", "请输入完整的URL: "},
    {"bind_account", "Please enter the account", "请输入账号: "},
    {"bind_key", "Please enter the password", "请输入密码: "},
    // Why a cloud request failed, shown under `cloud_fail`.
    {"cloud_err_url", "The server address is not a valid URL", "服务器地址不是有效的网址"},
    {"cloud_err_refused", "The server could not be reached", "无法连接到服务器"},
    {"cloud_err_lost", "The connection was lost during the transfer", "传输过程中连接已断开"},
    {"cloud_err_timeout", "The server did not answer in time", "服务器响应超时"},
    {"cloud_err_tls", "The server's certificate is not trusted", "服务器的证书不受信任"},
    {"cloud_err_status", "The server answered HTTP %1", "服务器返回 HTTP %1"},
    {"cloud_err_local_read", "The local document could not be read", "无法读取本地文档"},
    {"cloud_err_local_write", "The local document could not be written", "无法写入本地文档"},
    {"cloud_err_answer", "The server's answer could not be used", "无法使用服务器的应答"},
    {"cloud_stopped", "Sync stopped", "同步已停止"},
    {"cloud_stop", "Stop", "停止"},
    {"find_field", "Find", "查找"},
    {"find_previous", "Previous match (Shift+F3)", "上一个 (Shift+F3)"},
    {"find_next", "Next match (F3)", "下一个 (F3)"},
    {"find_case", "Match case", "区分大小写"},
    {"find_close", "Close (Esc)", "关闭 (Esc)"},
    {"find_none", "No results", "无结果"},
    {"replace_field", "Replace with", "替换为"},
    {"replace_one", "Replace", "替换"},
    {"replace_all", "Replace all", "全部替换"},
    // A document opened from the desktop that cannot be shown.
    {"open_missing", "The file does not exist", "文件不存在"},
    {"open_not_regular", "This is not a regular file", "这不是普通文件"},
    {"open_too_large", "The file is too large to open", "文件太大，无法打开"},
    {"open_not_text", "The file is not UTF-8 text", "文件不是 UTF-8 文本"},
    {"open_unreadable", "The file could not be read", "无法读取文件"},
    {"open_ok", "OK", "好的"},
    {"bind_http_clear", "Over http:// the password is sent unencrypted", "使用 http:// 时密码以明文发送"},
    // A save that failed, and why, under `save_fail`.
    {"save_fail", "The document was not saved", "文档未保存"},
    {"save_fail_folder", "The Documents/Quilvar folder is missing or is not a folder",
     "文档/Documents下的Quilvar目录不存在或不是目录"},
    {"save_fail_readonly", "The Documents/Quilvar folder cannot be written", "无法写入文档/Documents下的Quilvar目录"},
    {"save_fail_name", "The file name is too long", "文件名过长"},
    {"save_fail_full", "The disk is full", "磁盘已满"},
    {"save_fail_other", "The document could not be written", "无法写入文档"},
    {"save_fail_link", "A link to a place outside the Documents/Quilvar folder has this name",
     "此名称是指向文档/Documents下的Quilvar目录之外的链接"},
    {"save_fail_special", "This name belongs to something that is not a regular file",
     "此名称属于一个不是普通文件的项"},
    // The draft could reach neither its journal nor the settings file.
    {"draft_fail", "The draft cannot be stored: the disk is full or cannot be written. What you type stays on "
                   "screen, and storing it is tried again as you type.",
     "无法保存草稿：磁盘已满或无法写入。输入的内容仍留在屏幕上，继续输入时会再次尝试保存。"},
};

// Each name is both the table key and the first part of a resource file name, so renaming one
// means renaming its two files.
constexpr const char *kLongTexts[] = {"user_pop_content", "user_agreement_content", "user_privacy_content"};

// A file that cannot be opened gives an empty string. Its key still enters the table, so a later
// lookup shows no text but does not trip the assertion in text().
QString readLongText(const char *key, const char *language)
{
    // For user_privacy_content and zh the path is :/i18n/user_privacy_content.zh.txt. The
    // resources must be registered before a table is first built, as the files are not read again.
    QFile file(QStringLiteral(":/i18n/%1.%2.txt").arg(QLatin1String(key), QLatin1String(language)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The short texts go in first, then the long ones. QHash::insert replaces the value of an existing
// key, so a repeated key would silently keep its last text.
QHash<QString, QString> buildTable(bool chinese)
{
    QHash<QString, QString> texts;
    // Values are decoded as UTF-8 because they hold Chinese text and symbols, which Latin-1 would
    // turn into several wrong characters each.
    for (const Entry &e : kEntries)
        texts.insert(QString::fromLatin1(e.key), QString::fromUtf8(chinese ? e.zh : e.en));
    for (const char *key : kLongTexts)
        texts.insert(QString::fromLatin1(key), readLongText(key, chinese ? "zh" : "en"));
    return texts;
}

} // namespace

// Looks a key up without inserting it, so a shared constant table is never changed by a miss.
QString StringTable::text(const char *key) const
{
    const auto it = m_texts.constFind(QLatin1String(key));
    // With assertions enabled, an unknown key in a filled table stops the program and names the
    // key, which exposes a misspelling early. An empty table is exempt, since every key is absent
    // there. Without assertions, a miss returns an empty string.
    Q_ASSERT_X(it != m_texts.cend() || m_texts.isEmpty(), "StringTable::text", key);
    return it != m_texts.cend() ? *it : QString();
}

const StringTable &englishStringTable()
{
    // A function-local static is initialised once, even with several threads calling, and the
    // returned reference stays valid until the program shuts down.
    static const StringTable table(buildTable(false));
    return table;
}

const StringTable &chineseStringTable()
{
    // Built separately from the English table, so a run that never asks for Chinese neither builds
    // this hash nor reads its files.
    static const StringTable table(buildTable(true));
    return table;
}

const StringTable &emptyStringTable()
{
    // Having no entries is what exempts this table from the assertion in text(); adding even one
    // would make lookups of other keys fail it.
    static const StringTable table({});
    return table;
}
