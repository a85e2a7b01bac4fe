#include "pages/file_page.h"

#include "pages/file_list.h"
#include "pages/file_share.h"
#include "pages/hap_text.h"
#include "pages/myapp.h"
#include "pages/notice_dialog.h"
#include "pages/svg_icon.h"
#include "res/color.h"
#include "utils/app_state.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

constexpr int kHeaderHeight = 56;
constexpr int kHeaderTitleLeft = 16;
constexpr int kCloudIcon = 35;
constexpr int kCloudButton = 43;
constexpr int kCloudInset = 36;
constexpr QRgb kCloudColor = 0xFF448AFF;

// The header bar in the theme's primary colour.
class HeaderBar : public QWidget
{
public:
    explicit HeaderBar(QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("fileHeader"));
        setFixedHeight(kHeaderHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), QColor::fromRgba(kPrimaryColor));
    }
};

} // namespace

QString getFn(const QString &path)
{
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
}

FilePage::FilePage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("filePage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_state = new FilePageState(this);
    layout->addWidget(m_state);
}

void FilePage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), QColor::fromRgba(kFilePaneColor));
}

FilePageState::FilePageState(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("FilePageState"));
    initState();
    build();
}

void FilePageState::initState()
{
    addList();
}

void FilePageState::addList()
{
    m_rows = buildRows(app().mdFiles);
}

void FilePageState::build()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new HeaderBar;
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(kHeaderTitleLeft, 0, kCloudInset, 0);
    QLabel *title = hapText(str("main_file"), 23, Qt::black);
    title->setObjectName(QStringLiteral("fileTitle"));
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    m_cloudButton = new QToolButton;
    m_cloudButton->setObjectName(QStringLiteral("cloudButton"));
    // No tool tip; no string-table key names the sync, so the name reads the same in
    // every language.
    m_cloudButton->setAccessibleName(QStringLiteral("\u2601 WebDAV"));
    m_cloudButton->setIcon(svgIcon(QStringLiteral(":/icons/cloud_sync.svg"), QColor::fromRgba(kCloudColor), kCloudIcon));
    m_cloudButton->setIconSize({kCloudIcon, kCloudIcon});
    m_cloudButton->setFixedSize(kCloudButton, kCloudButton);
    m_cloudButton->setAutoRaise(true);
    m_cloudButton->setCursor(Qt::PointingHandCursor);
    m_cloudButton->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; border-radius: 21px; background: transparent; }"
        "QToolButton:hover { background: rgba(255,255,255,0.16); }"
        "QToolButton:pressed { background: rgba(255,255,255,0.28); }"
        "QToolButton:focus { background: rgba(255,255,255,0.22); }"));
    connect(m_cloudButton, &QToolButton::clicked, this, [this] { [[maybe_unused]] auto task = _cloudSync(); });
    headerRow->addWidget(m_cloudButton);
    column->addWidget(header);

    m_list = new FileList;
    connect(m_list, &FileList::tapped, this, &FilePageState::openDocument);
    connect(m_list, &FileList::longPressed, this, &FilePageState::shareDocument);
    connect(m_list, &FileList::deleteClicked, this, &FilePageState::deleteDocument);
    m_list->setRows(m_rows);
    column->addWidget(m_list, 1);
}

void FilePageState::rebuild()
{
    // The rows are built only when the pane is created; showing them again is a repaint.
    update();
}

void FilePageState::openDocument(const QString &path)
{
    const qsizetype position = app().mdFiles.indexOf(path);
    if (position < 0)
        return;
    // A document that cannot be read or is not UTF-8 leaves the editor as it is.
    const std::optional<QString> text = readDocument(app().mdFiles.at(position));
    if (!text)
        return;
    app().previewMds = *text;
    restartInterface(this);
    app().isFileMode = !app().isFileMode;
    rebuild();
}

void FilePageState::shareDocument(const QString &path)
{
    const qsizetype position = app().mdFiles.indexOf(path);
    if (position < 0)
        return;
    const QString document = app().mdFiles.at(position);
    const std::optional<QString> text = readDocument(document);
    if (!text)
        return;
    // The confirmation shows over the row, or over the list when the row scrolled away.
    QPoint at = m_list->geometry().center();
    for (FileRowWidget *row : m_list->visibleRows()) {
        if (row->row().path == path)
            at = row->mapTo(this, row->surfaceRect().center());
    }
    shareText(this, at, getFn(document), *text);
}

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
    rebuild();
}

void FilePageState::_deleteLocalFile(int position)
{
    if (position < 0 || position >= app().mdFiles.size())
        return;
    const QString path = app().mdFiles.at(position);
    NoticeDialog *dialog = NoticeDialog::open(this, str("delete_local_tips"));
    dialog->setObjectName(QStringLiteral("deleteLocalDialog"));
    dialog->addButton(str("yep"), [this, position, path] { deleteLocally(position, path); });
    dialog->addButton(str("ohno"), [dialog] { dialog->closeDialog(); });
}

