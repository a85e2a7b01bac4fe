// The save panel that stands in the right pane in file mode, and the name form it shares
// with the save dialog.
#include "pages/home/my_home_page.h"

#include "pages/dialogs/notice_dialog.h"
#include "pages/home/save_form.h"
#include "pages/restart_interface.h"
#include "utils/app_state.h"
#include "utils/save_file.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

// Return or a second click waits for the write under way.
QCoro::Task<> oneAtATime(QPointer<QPushButton> save, QCoro::Task<> saving)
{
    save->setEnabled(false);
    co_await saving;
    if (save)
        save->setEnabled(true);
}

} // namespace

SaveForm *MyHomePageState::makeSaveForm()
{
    auto *form = new SaveForm(fileNameText);
    connect(form->field(), &QLineEdit::textChanged, this, [this](const QString &text) { fileNameText = text; });
    return form;
}

NoticeCard *MyHomePageState::makeSavePanel()
{
    SaveForm *form = makeSaveForm();
    auto *panel = new NoticeCard(str("type_tips"), form, m_panelHost);
    panel->addButton(str("back"), [this] { _manageFiles(); });
    QPushButton *save = panel->addButton(str("save"), [] {});
    connect(save, &QPushButton::clicked, this, [this, save] {
        [[maybe_unused]] auto t = oneAtATime(save, saveFromPanel());
    });
    // Return or keypad Enter in the name field saves, as in the dialog.
    connect(form->field(), &QLineEdit::returnPressed, save, &QPushButton::click);
    panel->setObjectName(QStringLiteral("savePanel"));
    panel->show();
    return panel;
}

QCoro::Task<> MyHomePageState::saveFromPanel()
{
    QPointer<MyHomePageState> self(this);
    auto saving = saveAndRescan(fileNameText);
    const SaveResult result = co_await saving;
    if (!self)
        co_return;
    // A failed save keeps the panel and its name, so that the user can try again.
    if (result.ok())
        restartInterface(self);
    else
        showSaveFailure(self, result);
}
