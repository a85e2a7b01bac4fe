/*
 * Builds the file page: a header with the cloud button above the list, on a pane colour painted by
 * the outer page. Rows are named from the application's path list at once and their subtitles are
 * read separately; a reload replaces the rows, signals the earlier reading to stop through a
 * shared flag and starts a new one. The list reports the path of a tapped, long-pressed or deleted
 * row, and the page hands it to the matching operation.
 */
#include "pages/files/file_page.h"

#include "pages/files/file_list.h"
#include "pages/hap_text.h"
#include "pages/svg_icon.h"
#include "theme/fonts.h"
#include "theme/metrics.h"
#include "theme/palette.h"
#include "theme/style_sheets.h"
#include "utils/app_state.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kHeaderTitleLeft = 16;
constexpr int kCloudIcon = 35;
constexpr int kCloudButton = 43;
constexpr int kCloudInset = 36;

// The header bar in the theme's primary colour.
class HeaderBar : public QWidget
{
public:
    explicit HeaderBar(QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("fileHeader"));
        setFixedHeight(theme::kHeaderHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), theme::color(theme::kPrimary));
    }
};

} // namespace

// Cuts at the last slash and then at the last backslash, so /docs/x\a.md gives a.md. With no
// separator lastIndexOf returns -1 and the whole string stays.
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
    QPainter(this).fillRect(rect(), theme::color(theme::kFilePane));
}

FilePageState::FilePageState(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("FilePageState"));
    // The data comes first: addList passes over the list widget while there is none, and build
    // then hands it m_rows.
    initState();
    build();
}

FilePageState::~FilePageState()
{
    // Held by shared_ptr, the flag can outlive this object, so a reader that still holds it sees
    // the stop.
    if (m_stopReading)
        m_stopReading->store(true);
}

void FilePageState::initState()
{
    addList();
}

void FilePageState::addList()
{
    if (m_stopReading)
        m_stopReading->store(true);
    // A fresh flag, not the old one set back to false: that could let the stopped reading go on.
    m_stopReading = std::make_shared<std::atomic_bool>(false);
    m_rows = namedRows(app().mdFiles);
    m_unreadSubtitles = m_rows.size();
    if (m_list)
        m_list->setRows(m_rows);
    // The raised generation number tells this reading apart from earlier ones.
    [[maybe_unused]] auto reading = readSubtitles(++m_generation, m_stopReading);
}

void FilePageState::build()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new HeaderBar;
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(kHeaderTitleLeft, 0, kCloudInset, 0);
    QLabel *title = hapText(str("main_file"), theme::kHeaderTitleSize, theme::color(theme::kBlack));
    title->setObjectName(QStringLiteral("fileTitle"));
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    m_cloudButton = new QToolButton;
    m_cloudButton->setObjectName(QStringLiteral("cloudButton"));
    // No tool tip; no string-table key names the sync, so the name reads the same in
    // every language.
    m_cloudButton->setAccessibleName(QStringLiteral("\u2601 WebDAV"));
    m_cloudButton->setIcon(svgIcon(QStringLiteral(":/icons/cloud_sync.svg"), theme::color(theme::kCloud), kCloudIcon));
    m_cloudButton->setIconSize({kCloudIcon, kCloudIcon});
    m_cloudButton->setFixedSize(kCloudButton, kCloudButton);
    m_cloudButton->setAutoRaise(true);
    m_cloudButton->setCursor(Qt::PointingHandCursor);
    m_cloudButton->setStyleSheet(theme::headerButtonStyleSheet());
    connect(m_cloudButton, &QToolButton::clicked, this, [this] { [[maybe_unused]] auto task = _cloudSync(); });
    headerRow->addWidget(m_cloudButton);
    column->addWidget(header);

    m_list = new FileList;
    connect(m_list, &FileList::tapped, this, [this](const QString &path) {
        [[maybe_unused]] auto opening = openDocument(path);
    });
    connect(m_list, &FileList::longPressed, this, [this](const QString &path) {
        [[maybe_unused]] auto sharing = shareDocument(path);
    });
    connect(m_list, &FileList::deleteClicked, this, &FilePageState::deleteDocument);
    m_list->setRows(m_rows);
    column->addWidget(m_list, 1);
}

// Schedules a repaint of this widget and leaves m_rows as it is; new rows reach the list through
// addList.
void FilePageState::repaintRows()
{
    update();
}
