// The save dialog of editor mode: a name, then the document is written and the folder
// rescanned.
#include "pages/home/my_home_page.h"

#include "pages/dialogs/notice_dialog.h"
#include "pages/home/save_form.h"
#include "utils/app_state.h"

#include <QLineEdit>
#include <QPushButton>

void MyHomePageState::_typeFilename()
{
    SaveForm *form = makeSaveForm();
    NoticeDialog *dialog = NoticeDialog::open(this, str("type_tips"), form);
    dialog->setObjectName(QStringLiteral("saveDialog"));
    dialog->addButton(str("cancel"), [dialog] { dialog->closeDialog(); });
    QPushButton *save = dialog->addButton(str("save"), [this, dialog] {
        // The write and the rescan go on after the dialog has closed.
        [[maybe_unused]] auto task = saveAndRescan(fileNameText);
        dialog->closeDialog();
    });
    // Return or keypad Enter in the name field saves.
    QObject::connect(form->field(), &QLineEdit::returnPressed, save, &QPushButton::click);
    form->field()->setFocus(Qt::PopupFocusReason);
}
