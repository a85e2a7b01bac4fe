/*
 * Builds the file name form, writes the current text under a name, and reports a write that
 * failed. SaveForm only shows the field; its creator reads the name through field(), awaits
 * saveAndRescan and hands a bad result to showSaveFailure. That function maps the failure to a
 * text key and opens a dialog over the anchor's window.
 */
#include "pages/home/save_form.h"

#include "pages/dialogs/notice_dialog.h"
#include "pages/hap_text.h"
#include "theme/fonts.h"
#include "theme/metrics.h"
#include "theme/palette.h"
#include "utils/app_state.h"
#include "utils/platform.h"
#include "utils/read_data.h"
#include "utils/save_file.h"

#include <QLineEdit>
#include <QVBoxLayout>

SaveForm::SaveForm(const QString &name, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    if (isDesktop()) {
        QLabel *hint = hapText(str("locate_tips"), theme::kHintTextSize, theme::color(theme::kHint));
        hint->setObjectName(QStringLiteral("locateTips"));
        hint->setWordWrap(true);
        layout->addWidget(hint);
    }
    m_field = new QLineEdit(name);
    m_field->setObjectName(QStringLiteral("fileNameField"));
    m_field->setAccessibleName(str("type_tips").trimmed());
    m_field->setFont(theme::appFont(theme::kSaveFieldTextSize));
    m_field->setMinimumHeight(theme::kFieldHeight);
    layout->addWidget(m_field);
}

QCoro::Task<SaveResult> saveAndRescan(QString name)
{
    // Tasks are named before co_await: g++ 12 destroys temporaries of a co_await twice.
    auto write = saveFile(name);
    SaveResult result = co_await write;
    // The scan is awaited too, so a caller that rebuilds the interface afterwards does so once the
    // scan has ended. Its outcome is not reported: the returned result is the write's alone.
    if (result.ok()) {
        auto scan = readData();
        co_await scan;
    }
    co_return result;
}

namespace {

const char *failureKey(WriteFailure failure)
{
    switch (failure) {
    case WriteFailure::FolderMissing:
        return "save_fail_folder";
    case WriteFailure::NotWritable:
        return "save_fail_readonly";
    case WriteFailure::NameTooLong:
        return "save_fail_name";
    case WriteFailure::DiskFull:
        return "save_fail_full";
    case WriteFailure::LinkOutside:
        return "save_fail_link";
    case WriteFailure::NotRegular:
        return "save_fail_special";
    // These share the general text below. With no default label, a compiler that checks enum
    // switches can point out a newly added value.
    case WriteFailure::None:
    case WriteFailure::Other:
        break;
    }
    return "save_fail_other";
}

} // namespace

void showSaveFailure(QWidget *anchor, const SaveResult &result)
{
    QLabel *reason = hapLongText(str(failureKey(result.failure)));
    reason->setObjectName(QStringLiteral("saveFailReason"));
    NoticeDialog *dialog = NoticeDialog::open(anchor, str("save_fail"), reason);
    dialog->setObjectName(QStringLiteral("saveFailDialog"));
    dialog->addButton(str("cloud_back"), [dialog] { dialog->closeDialog(); });
}
