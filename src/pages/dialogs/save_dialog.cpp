// The save dialog of editor mode: a name, then the document is written and the folder
// rescanned. The dialog stays, with the name, until the write has succeeded.
#include "pages/home/my_home_page.h"

#include "pages/dialogs/notice_dialog.h"
#include "pages/home/save_form.h"
#include "utils/app_state.h"
#include "utils/save_file.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace {

QCoro::Task<> saveFromDialog(QPointer<QWidget> page, QPointer<NoticeDialog> dialog, QPointer<QPushButton> save,
                             QString name)
{
    // One write at a time: Return or a second click waits for this one.
    save->setEnabled(false);
    auto saving = saveAndRescan(name);
    const SaveResult result = co_await saving;
    if (result.ok()) {
        if (dialog)
            dialog->closeDialog();
        co_return;
    }
    if (save)
        save->setEnabled(true);
    // Cancelled while writing: the window still learns of the failure.
    if (QWidget *anchor = dialog ? static_cast<QWidget *>(dialog) : page.data())
        showSaveFailure(anchor, result);
}

} // namespace

void MyHomePageState::_typeFilename()
{
    SaveForm *form = makeSaveForm();
    NoticeDialog *dialog = NoticeDialog::open(this, str("type_tips"), form);
    dialog->setObjectName(QStringLiteral("saveDialog"));
    dialog->addButton(str("cancel"), [dialog] { dialog->closeDialog(); });
    QPushButton *save = dialog->addButton(str("save"), [] {});
    QObject::connect(save, &QPushButton::clicked, dialog, [this, dialog, save] {
        [[maybe_unused]] auto task = saveFromDialog(this, dialog, save, fileNameText);
    });
    // Return or keypad Enter in the name field saves.
    QObject::connect(form->field(), &QLineEdit::returnPressed, save, &QPushButton::click);
    form->field()->setFocus(Qt::PopupFocusReason);
}
