// The file manager's cloud handlers: the sync and the deletion of remote copies.
#include "pages/file_page.h"

#include "pages/hap_text.h"
#include "pages/myapp.h"
#include "pages/notice_dialog.h"
#include "utils/app_state.h"
#include "utils/read_data.h"
#include "webdav/connection.h"
#include "webdav/operations.h"
#include "webdav/sync.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

std::shared_ptr<webdav::Connection> boundConnection()
{
    return std::make_shared<webdav::Connection>(webdav::Account{app().davUrl, app().davAccount, app().davPassword});
}

QLabel *detailLabel(const QString &text)
{
    QLabel *label = hapLongText(text);
    label->setObjectName(QStringLiteral("cloudDetail"));
    return label;
}

// Names the step, the document and the status or error, in symbols and protocol terms
// that read the same in both languages.
QString describeFailure(const webdav::SyncResult &result)
{
    QString where;
    switch (result.step) {
    case webdav::SyncResult::Step::Upload:
        where = QStringLiteral("\u2191 ") + result.document;
        break;
    case webdav::SyncResult::Step::Download:
        where = QStringLiteral("\u2193 ") + result.document;
        break;
    default:
        where = result.document;
        break;
    }
    return where + QLatin1Char('\n') + result.failure.describe();
}

} // namespace

QCoro::Task<> FilePageState::_deleteFile(int position)
{
    if (!app().isBound) {
        _deleteLocalFile(position);
        co_return;
    }
    QPointer<FilePageState> self(this);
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
                    dialog->setContent(detailLabel(removed.describe()));
                co_return;
            }
            self->deleteLocally(position, path);
        }(this, dialog, position, path, connection, removing);
    });
    dialog->addButton(str("ohno"), [dialog] { dialog->closeDialog(); });
}

QCoro::Task<> FilePageState::_cloudSync()
{
    // Two syncs never run at once: a press during the check or the transfers is ignored.
    if (m_syncRunning)
        co_return;
    if (!app().isBound) {
        NoticeDialog *dialog = NoticeDialog::open(this, str("cloud_bind"));
        dialog->setObjectName(QStringLiteral("cloudBindDialog"));
        dialog->addButton(str("cloud_back"), [dialog] { dialog->closeDialog(); });
        co_return;
    }
    // A restart may delete this pane during any co_await, hence self.
    QPointer<FilePageState> self(this);
    m_syncRunning = true;
    std::shared_ptr<webdav::Connection> connection = boundConnection();

    auto checking = webdav::check(*connection);
    const webdav::Result checked = co_await checking;
    if (!self)
        co_return;
    if (!checked.ok) {
        m_syncRunning = false;
        NoticeDialog *dialog = NoticeDialog::open(this, str("cloud_fail"));
        dialog->setObjectName(QStringLiteral("cloudFailDialog"));
        dialog->addButton(str("cloud_back"), [dialog] { dialog->closeDialog(); });
        co_return;
    }

    // While the transfers run: documents done of all, and the one in transfer.
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("syncProgress"));
    bar->setRange(0, qMax(1, int(app().mdFiles.size())));
    bar->setValue(0);
    bar->setFormat(QStringLiteral("%v / %m"));
    QLabel *current = hapText(QString());
    current->setObjectName(QStringLiteral("syncDocument"));
    layout->addWidget(bar);
    layout->addWidget(current);
    QPointer<NoticeDialog> progress = NoticeDialog::open(this, str("cloud_tips"), content);
    progress->setObjectName(QStringLiteral("cloudProgressDialog"));
    QPointer<QProgressBar> barGuard(bar);
    QPointer<QLabel> currentGuard(current);

    QList<webdav::Upload> uploads;
    for (const QString &path : std::as_const(app().mdFiles))
        uploads.append({path, webdav::kRemoteFolder + getFn(path)});
    auto syncing = webdav::sync(*connection, uploads, app().docDir, [barGuard, currentGuard](const webdav::Progress &p) {
        if (barGuard) {
            barGuard->setRange(0, qMax(1, p.total));
            barGuard->setValue(p.done);
        }
        if (currentGuard)
            currentGuard->setText(p.document);
    });
    const webdav::SyncResult result = co_await syncing;
    if (!self)
        co_return;
    if (!result.ok) {
        m_syncRunning = false;
        if (progress)
            progress->closeDialog();
        NoticeDialog *dialog = NoticeDialog::open(this, str("cloud_fail"), detailLabel(describeFailure(result)));
        dialog->setObjectName(QStringLiteral("cloudFailDialog"));
        dialog->addButton(str("cloud_back"), [dialog] { dialog->closeDialog(); });
        co_return;
    }

    auto scan = readData();
    co_await scan;
    if (!self)
        co_return;
    m_syncRunning = false;
    restartInterface(this);
    rebuild();
}
