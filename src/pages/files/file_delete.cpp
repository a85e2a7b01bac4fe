// Deleting a document: the confirmation, the local file and, when the server answers, its
// remote copy.
#include "pages/files/file_page.h"

#include "pages/dialogs/notice_dialog.h"
#include "pages/files/cloud_account.h"
#include "pages/restart_interface.h"
#include "system/bound_password.h"
#include "utils/app_state.h"
#include "webdav/connection.h"
#include "webdav/operations.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QtConcurrent>

void FilePageState::deleteDocument(const QString &path)
{
    const qsizetype position = app().mdFiles.indexOf(path);
    if (position < 0)
        return;
    [[maybe_unused]] auto task = _deleteFile(int(position));
}

void FilePageState::deleteLocally(int position, const QString &path)
{
    QStringList &files = app().mdFiles;
    // The list may have been rescanned while the dialog was open: never let the
    // position name another document.
    qsizetype p = position;
    if (p >= files.size() || files.at(p) != path)
        p = files.indexOf(path);
    if (p >= 0) {
        // A file that is locked or already gone is not reported; its row goes anyway.
        [[maybe_unused]] auto removal = QtConcurrent::run([path] { QFile::remove(path); });
        files.removeAt(p);
    }
    restartInterface(this);
    repaintRows();
}

void FilePageState::_deleteLocalFile(int position)
{
    if (position < 0 || position >= app().mdFiles.size())
        return;
    const QString path = app().mdFiles.at(position);
    NoticeDialog *dialog = NoticeDialog::open(this, str("delete_local_tips"));
    dialog->setObjectName(QStringLiteral("deleteLocalDialog"));
    dialog->addButton(str("yep"), [this, position, path] { deleteLocally(position, path); });
    // The first focus keeps the document: Return on an opened confirmation deletes nothing.
    dialog->addButton(str("ohno"), [dialog] { dialog->closeDialog(); })->setFocus(Qt::PopupFocusReason);
}

QCoro::Task<> FilePageState::_deleteFile(int position)
{
    if (!app().isBound) {
        _deleteLocalFile(position);
        co_return;
    }
    QPointer<FilePageState> self(this);
    // The first use of the account in a run reads the password from the credential store.
    auto reading = BoundPassword::instance().whenKnown();
    co_await reading;
    if (!self)
        co_return;
    std::shared_ptr<webdav::Connection> connection = boundConnection();
    auto checking = webdav::check(*connection);
    const webdav::Result checked = co_await checking;
    if (!self)
        co_return;
    // The user learns of a failed check only from the local confirmation's wording.
    if (checked.ok)
        _deleteCloudFile(position, std::move(connection));
    else
        _deleteLocalFile(position);
}

void FilePageState::_deleteCloudFile(int position, std::shared_ptr<webdav::Connection> connection)
{
    if (position < 0 || position >= app().mdFiles.size())
        return;
    const QString path = app().mdFiles.at(position);
    NoticeDialog *dialog = NoticeDialog::open(this, str("delete_cloud_tips"));
    dialog->setObjectName(QStringLiteral("deleteCloudDialog"));
    auto removing = std::make_shared<bool>(false);
    dialog->addButton(str("yep"), [this, position, path, connection, dialog, removing] {
        if (*removing)
            return;
        *removing = true;
        [[maybe_unused]] auto task = [](QPointer<FilePageState> self, QPointer<NoticeDialog> dialog, int position,
                                        QString path, std::shared_ptr<webdav::Connection> connection,
                                        std::shared_ptr<bool> removing) -> QCoro::Task<> {
            auto removal = webdav::remove(*connection, webdav::kRemoteFolder + getFn(path));
            const webdav::Result removed = co_await removal;
            *removing = false;
            if (!self)
                co_return;
            if (!removed.ok) {
                // Nothing after the removal runs; the confirmation stays with both buttons.
                if (dialog)
                    dialog->setContent(cloudDetailLabel(cloudFailureText(removed)));
                co_return;
            }
            self->deleteLocally(position, path);
        }(this, dialog, position, path, connection, removing);
    });
    // The first focus keeps the document: Return on an opened confirmation deletes nothing.
    dialog->addButton(str("ohno"), [dialog] { dialog->closeDialog(); })->setFocus(Qt::PopupFocusReason);
}
