#include "pages/restart_wrapper.h"

#include "pages/dialogs/notice_dialog.h"
#include "pages/myapp.h"
#include "pages/outside_document.h"
#include "pages/restart_interface.h"
#include "utils/app_state.h"
#include "system/preferences.h"
#include "utils/launch_file.h"

#include <QCoreApplication>
#include <QPointer>

#include <QVBoxLayout>

RestartWrapper::RestartWrapper(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("RestartWrapper"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&FileRequests::instance(), &FileRequests::requested, this, &RestartWrapper::openPending);
    // Told on the store's own thread; qApp outlives every window.
    Preferences::instance().setDraftStoredListener([window = QPointer(this)](bool stored) {
        QMetaObject::invokeMethod(qApp, [window, stored] {
            if (window)
                window->draftStoredChanged(stored);
        });
    });
    rebuild();
}

RestartWrapper::~RestartWrapper()
{
    Preferences::instance().setDraftStoredListener({});
}

// Told once each time storing starts to fail, not at every key that fails again.
void RestartWrapper::draftStoredChanged(bool stored)
{
    if (stored || m_draftNotice)
        return;
    NoticeDialog *notice = NoticeDialog::open(m_root, str("draft_fail"));
    notice->setObjectName(QStringLiteral("draftFailed"));
    notice->addButton(str("open_ok"), [notice] { notice->closeDialog(); });
    m_draftNotice = notice;
}

void RestartWrapper::requestRestart()
{
    m_restart.request();
}

void RestartWrapper::rebuild()
{
    if (m_root) {
        // Everything below the wrapper goes: screens, dialogs, fields, focus, scroll positions.
        m_root->hide();
        m_root->deleteLater();
        m_root = nullptr;
    }
    m_root = new MyApp(this);
    layout()->addWidget(m_root);
    if (isVisible())
        m_root->show();
    Q_EMIT rebuilt();
    // A document asked for while the first-run panel stood waits for its acceptance,
    // which restarts the interface.
    openPending();
}

void RestartWrapper::openPending()
{
    // Until the agreement is accepted the program is not in use: the document stays
    // pending rather than changing the editor behind the panel.
    if (app().showAgreement)
        return;
    QString path = FileRequests::instance().takePending();
    if (path.isEmpty())
        return;
    m_openPath = std::move(path);
    [[maybe_unused]] auto task = openDocument();
}

QCoro::Task<> RestartWrapper::openDocument()
{
    // The path comes through a member, not a parameter: with GCC 12 a QString parameter
    // copied from the caller's lvalue was freed twice.
    const quint64 serial = ++m_openSerial;
    QPointer<RestartWrapper> self(this);
    auto reading = readOutsideDocument(m_openPath);
    OutsideDocument document = co_await reading;
    // Only the latest request counts, and only while the window stands.
    if (!self || serial != m_openSerial)
        co_return;
    if (!document.ok()) {
        // The editor and the stored draft stay as they are.
        NoticeDialog *notice = NoticeDialog::open(m_root, outsideDocumentFailureText(document.failure));
        notice->setObjectName(QStringLiteral("openFailed"));
        notice->addButton(str("open_ok"), [notice] { notice->closeDialog(); });
        co_return;
    }
    // What a tap on the document's row does: its text becomes the editor's and the
    // preview's, editor mode, a fresh interface. The draft store is written only when
    // the text is next edited.
    app().previewMds = document.text;
    app().isFileMode = false;
    requestRestart();
}

void restartInterface(QWidget *position)
{
    for (QObject *o = position; o; o = o->parent()) {
        if (auto *wrapper = qobject_cast<RestartWrapper *>(o)) {
            wrapper->requestRestart();
            return;
        }
    }
    Q_ASSERT_X(false, "restartInterface", "no RestartWrapper above the given widget");
}
