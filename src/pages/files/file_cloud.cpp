// The file manager's cloud sync: check, upload, download, rescan, restart.
#include "pages/files/file_page.h"

#include "pages/dialogs/notice_dialog.h"
#include "pages/files/cloud_account.h"
#include "pages/hap_text.h"
#include "pages/restart_interface.h"
#include "system/bound_password.h"
#include "utils/app_state.h"
#include "utils/read_data.h"
#include "webdav/connection.h"
#include "webdav/operations.h"
#include "webdav/sync.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <stop_token>

namespace {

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
    return where + QLatin1Char('\n') + cloudFailureText(result.failure);
}

// How often the progress may show anew: fast enough to look live, seldom enough that
// showing it costs little beside the transfers.
constexpr int kProgressPaceMs = 50;

// Shows the sync's progress at a human pace rather than per document. The bar paints at
// once whenever its text changes, and the dialog lets the rows under it show through, so
// a paint per document and direction cost more CPU than the document's five requests.
// The first report shows at once, later ones at most every kProgressPaceMs, the latest
// always, and the final one (no document) at once.
class ProgressPace : public QObject
{
public:
    ProgressPace(QProgressBar *bar, QLabel *current)
        : QObject(bar)
        , m_bar(bar)
        , m_current(current)
    {
        m_pace.setSingleShot(true);
        m_pace.setInterval(kProgressPaceMs);
        connect(&m_pace, &QTimer::timeout, this, [this] {
            if (m_waiting)
                show();
        });
    }

    void report(const webdav::Progress &p)
    {
        m_latest = p;
        m_waiting = true;
        if (!m_pace.isActive() || p.document.isEmpty())
            show();
    }

private:
    void show()
    {
        m_waiting = false;
        m_bar->setRange(0, qMax(1, m_latest.total));
        m_bar->setValue(m_latest.done);
        if (m_current)
            m_current->setText(m_latest.document);
        m_pace.start();
    }

    QProgressBar *m_bar;  // the parent
    QPointer<QLabel> m_current;
    QTimer m_pace;
    webdav::Progress m_latest;
    bool m_waiting = false;
};

// The failure of a sync: the progress dialog, if one shows, gives way to the failure's.
void showSyncFailure(QWidget *parent, NoticeDialog *progress, const QString &detail)
{
    if (progress)
        progress->closeDialog();
    NoticeDialog *dialog = NoticeDialog::open(parent, str("cloud_fail"), cloudDetailLabel(detail));
    dialog->setObjectName(QStringLiteral("cloudFailDialog"));
    dialog->addButton(str("cloud_back"), [dialog] { dialog->closeDialog(); });
}

QList<webdav::Upload> uploadsOf(const QStringList &paths)
{
    QList<webdav::Upload> uploads;
    for (const QString &path : paths)
        uploads.append({path, webdav::kRemoteFolder + getFn(path)});
    return uploads;
}

} // namespace

// While the transfers run: documents done of all, and the one in transfer.
struct FilePageState::SyncProgress
{
    QPointer<NoticeDialog> dialog;
    QPointer<QProgressBar> bar;
    QPointer<QLabel> current;
    // A long sync can be stopped; what was transferred stays, as after a failure.
    std::shared_ptr<std::stop_source> stopping = std::make_shared<std::stop_source>();
    std::shared_ptr<bool> waitingForPassword = std::make_shared<bool>(false);
};

void FilePageState::openSyncProgress(SyncProgress &progress)
{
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
    progress.dialog = NoticeDialog::open(this, str("cloud_tips"), content);
    progress.dialog->setObjectName(QStringLiteral("cloudProgressDialog"));
    QPointer<FilePageState> self(this);
    QPointer<NoticeDialog> dialog = progress.dialog;
    progress.dialog->addButton(str("cloud_stop"), [self, dialog, stopping = progress.stopping,
                                                   waitingForPassword = progress.waitingForPassword] {
        stopping->request_stop();
        // Nothing has been sent yet: the sync ends at once; the keyring's answer, when
        // it comes, is kept for the next one.
        if (*waitingForPassword && self) {
            self->m_syncRunning = false;
            if (dialog)
                dialog->closeDialog();
        }
    });
    progress.bar = bar;
    progress.current = current;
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
    SyncProgress progress;

    // The first sync of a run reads the password from the credential store: its dialog
    // shows meanwhile, since a locked keyring may be asking the user to unlock it.
    if (!BoundPassword::instance().isKnown()) {
        openSyncProgress(progress);
        *progress.waitingForPassword = true;
        auto reading = BoundPassword::instance().whenKnown();
        co_await reading;
        *progress.waitingForPassword = false;
        if (!self || progress.stopping->stop_requested())
            co_return;
    }
    std::shared_ptr<webdav::Connection> connection = boundConnection();

    auto checking = webdav::check(*connection);
    const webdav::Result checked = co_await checking;
    if (!self)
        co_return;
    if (!checked.ok) {
        m_syncRunning = false;
        showSyncFailure(this, progress.dialog, cloudFailureText(checked));
        co_return;
    }
    if (!progress.dialog)
        openSyncProgress(progress);
    // The bar goes with its dialog, and the pace with the bar.
    QPointer<ProgressPace> pace(progress.bar ? new ProgressPace(progress.bar, progress.current) : nullptr);

    const QList<webdav::Upload> uploads = uploadsOf(app().mdFiles);
    auto syncing = webdav::sync(*connection, uploads, app().docDir, [pace](const webdav::Progress &p) {
        if (pace)
            pace->report(p);
    }, progress.stopping->get_token());
    const webdav::SyncResult result = co_await syncing;
    if (!self)
        co_return;
    if (!result.ok) {
        m_syncRunning = false;
        showSyncFailure(this, progress.dialog, describeFailure(result));
        co_return;
    }

    auto scan = readData();
    co_await scan;
    if (!self)
        co_return;
    m_syncRunning = false;
    restartInterface(this);
    repaintRows();
}
