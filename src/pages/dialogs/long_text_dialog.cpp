/*
 * Wraps the text in a label and opens a dialog around it, so a long text scrolls while the button
 * stays visible.
 */
#include "pages/dialogs/long_text_dialog.h"

#include "pages/dialogs/notice_dialog.h"
#include "pages/hap_text.h"
#include "utils/app_state.h"

void openLongTextDialog(QWidget *anchor, const QString &title, const QString &text, const QString &name)
{
    NoticeDialog *dialog = NoticeDialog::open(anchor, title, hapLongText(text));
    dialog->setObjectName(name);
    dialog->addButton(str("user_accept"), [dialog] { dialog->closeDialog(); });
}
