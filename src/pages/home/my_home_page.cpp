#include "pages/my_home_page.h"

#include "preview/markdown_view.h"
#include "pages/bottom_bar.h"
#include "pages/editor_field.h"
#include "pages/file_page.h"
#include "pages/hap_text.h"
#include "pages/myapp.h"
#include "pages/notice_dialog.h"
#include "pages/svg_icon.h"
#include "res/color.h"
#include "system/preferences.h"
#include "utils/app_state.h"
#include "utils/platform.h"
#include "utils/read_data.h"
#include "utils/save_file.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kPaneGap = 2;
constexpr int kAgreementHeight = 400;
constexpr int kPanelMaxWidth = 480;

// A pane that paints one colour, translucent over the window background.
class ColorPane : public QWidget
{
public:
    explicit ColorPane(QWidget *parent = nullptr) : QWidget(parent) {}
    void setColor(QRgb color)
    {
        m_color = QColor::fromRgba(color);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_color.alpha())
            QPainter(this).fillRect(rect(), m_color);
    }

private:
    QColor m_color = Qt::transparent;
};

QFont appFont(int pixelSize)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    return font;
}

QString agreementText()
{
    return str("user_pop_content") + QStringLiteral("\n\n\n") + str("user_agreement_content") + QStringLiteral("\n\n\n")
        + str("user_privacy_content");
}

// Writes the text under the name, then rescans once the write has ended.
QCoro::Task<> saveAndRescan(QString name)
{
    // Tasks are named before co_await: g++ 12 destroys temporaries of a co_await twice.
    auto write = saveFile(name);
    co_await write;
    auto scan = readData();
    co_await scan;
}

} // namespace

MyHomePage::MyHomePage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("MyHomePage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MyHomePageState(this));
}

MyHomePageState::MyHomePageState(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("MyHomePageState"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *paneRow = new QHBoxLayout;
    paneRow->setContentsMargins(0, 0, 0, 0);
    paneRow->setSpacing(kPaneGap);
    m_left = new ColorPane;
    m_left->setObjectName(QStringLiteral("leftPane"));
    auto *leftLayout = new QVBoxLayout(m_left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    m_right = new QWidget;
    m_right->setObjectName(QStringLiteral("rightPane"));
    m_rightStack = new QStackedLayout(m_right);
    paneRow->addWidget(m_left, 1);
    paneRow->addWidget(m_right, 1);
    column->addLayout(paneRow, 1);

    // The editor lives as long as this state: switching modes keeps its text and selection.
    m_editor = new EditorField;
    m_editor->setPlainText(app().previewMds);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &MyHomePageState::onEditorChanged);
    m_rightStack->addWidget(m_editor);
    m_panelHost = new QWidget;
    m_panelHost->setObjectName(QStringLiteral("panelHost"));
    m_panelHost->installEventFilter(this);
    m_rightStack->addWidget(m_panelHost);

    m_bottomBar = new BottomBar;
    m_modeButton = m_bottomBar->makeIconButton(QStringLiteral(":/icons/folder_star.svg"), str("main_file"));
    m_modeButton->setObjectName(QStringLiteral("modeButton"));
    m_userButton = m_bottomBar->makeIconButton(QStringLiteral(":/icons/user_settings.svg"), str("main_user"));
    m_userButton->setObjectName(QStringLiteral("userButton"));
    m_bottomBar->setButtons(m_modeButton, m_userButton);
    connect(m_modeButton, &QToolButton::clicked, this, &MyHomePageState::_manageFiles);
    connect(m_userButton, &QToolButton::clicked, this, &MyHomePageState::viewUser);
    column->addWidget(m_bottomBar);

    m_saveButton = new SaveButton(this);
    m_saveButton->setToolTip(str("main_save"));
    m_saveButton->setAccessibleName(str("main_save"));
    connect(m_saveButton, &SaveButton::clicked, this, &MyHomePageState::_typeFilename);

    build();
    // Nothing is focused when the window opens; without this the toolkit would hand the
    // focus to the editor.
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);
}

void MyHomePageState::rebuild()
{
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        build();
    });
}

void MyHomePageState::build()
{
    const AppState &state = app();

    // Left pane: the preview, or the file manager. Each is created when its mode is
    // entered and discarded when it is left.
    if (state.isFileMode) {
        delete m_preview;
        if (!m_filePage) {
            m_filePage = new FilePage(m_left);
            m_left->layout()->addWidget(m_filePage);
        }
    } else {
        delete m_filePage;
        if (!m_preview) {
            m_preview = new markdown::MarkdownView(m_left);
            m_preview->setObjectName(QStringLiteral("preview"));
            m_left->layout()->addWidget(m_preview);
        }
        // The pane paints the page colour once, under the scroll bar too.
        m_preview->setPageColor(Qt::transparent);
        m_preview->setMarkdown(state.previewMds);
    }

    static_cast<ColorPane *>(m_left)->setColor(state.isFileMode ? 0 : state.textBgColor);

    // Right pane: the first-run panel, the save panel, or the editor.
    m_editor->setFill(QColor::fromRgba(state.editBgColor));
    if (state.showAgreement) {
        delete m_savePanel;
        if (!m_agreementPanel) {
            m_agreementPanel = new NoticeCard(str("user_pop_title"), hapLongText(agreementText()), m_panelHost);
            m_agreementPanel->setObjectName(QStringLiteral("agreementPanel"));
            m_agreementPanel->setAccessibleName(str("user_pop_title"));
            m_agreementPanel->addButton(str("user_accept"), [this] { [[maybe_unused]] auto t = acceptAgreement(); });
            m_agreementPanel->addButton(str("user_refuse"), [] { QApplication::exit(0); });
            m_agreementPanel->show();
        }
        m_rightStack->setCurrentWidget(m_panelHost);
    } else if (state.isFileMode) {
        delete m_agreementPanel;
        if (!m_savePanel) {
            m_savePanel = new NoticeCard(str("type_tips"), makeSaveContent(), m_panelHost);
            m_savePanel->addButton(str("back"), [this] { _manageFiles(); });
            m_savePanel->addButton(str("save"), [this] { [[maybe_unused]] auto t = saveFromPanel(); });
            m_savePanel->setObjectName(QStringLiteral("savePanel"));
            m_savePanel->show();
        }
        m_rightStack->setCurrentWidget(m_panelHost);
    } else {
        delete m_agreementPanel;
        delete m_savePanel;
        m_rightStack->setCurrentWidget(m_editor);
    }
    placePanels();

    // Bottom bar and the save button; the mode button changes only with the mode.
    if (m_shownFileMode != state.isFileMode) {
        m_shownFileMode = state.isFileMode;
        const QString modeTip = state.isFileMode ? str("main_edit") : str("main_file");
        m_modeButton->setIcon(svgIcon(state.isFileMode ? QStringLiteral(":/icons/note_edit.svg")
                                                       : QStringLiteral(":/icons/folder_star.svg"),
                                      QColor::fromRgba(kIconColor), 24));
        m_modeButton->setToolTip(modeTip);
        m_modeButton->setAccessibleName(modeTip);
    }
    m_bottomBar->setNotched(!state.isFileMode);
    m_saveButton->setVisible(!state.isFileMode);
    placeSaveButton();
}

QWidget *MyHomePageState::makeSaveContent()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    if (isDesktop()) {
        QLabel *hint = hapText(str("locate_tips"), 12, QColor(0xFF5F6B73));
        hint->setObjectName(QStringLiteral("locateTips"));
        hint->setWordWrap(true);
        layout->addWidget(hint);
    }
    auto *field = new QLineEdit(fileNameText);
    field->setObjectName(QStringLiteral("fileNameField"));
    field->setAccessibleName(str("type_tips").trimmed());
    field->setFont(appFont(16));
    field->setMinimumHeight(36);
    connect(field, &QLineEdit::textChanged, this, [this](const QString &text) { fileNameText = text; });
    layout->addWidget(field);
    return content;
}

void MyHomePageState::placePanels()
{
    const QSize area = m_panelHost->size();
    const int width = qMin(kPanelMaxWidth, qMax(160, area.width() - 32));
    if (m_agreementPanel)
        m_agreementPanel->setGeometry((area.width() - width) / 2, (area.height() - kAgreementHeight) / 2, width,
                                      kAgreementHeight);
    if (m_savePanel) {
        const int height = qMin(m_savePanel->preferredHeight(width), area.height());
        m_savePanel->setGeometry((area.width() - width) / 2, (area.height() - height) / 2, width, height);
    }
}

void MyHomePageState::placeSaveButton()
{
    const QPoint centre(width() / 2, m_bottomBar->geometry().top());
    m_saveButton->move(centre - QPoint(m_saveButton->width() / 2, m_saveButton->height() / 2));
    m_saveButton->raise();
}

bool MyHomePageState::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panelHost && event->type() == QEvent::Resize)
        placePanels();
    return QWidget::eventFilter(watched, event);
}

void MyHomePageState::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layout()->activate();
    placePanels();
    placeSaveButton();
}

void MyHomePageState::onEditorChanged()
{
    app().previewMds = m_editor->text();
    rebuild();
    // The draft survives a restart and a crash; the store writes it off the UI thread.
    Preferences::instance().setText(QStringLiteral("mds"), app().previewMds);
}

void MyHomePageState::_manageFiles()
{
    app().isFileMode = !app().isFileMode;
    rebuild();
}

void MyHomePageState::_typeFilename()
{
    NoticeDialog *dialog = NoticeDialog::open(this, str("type_tips"), makeSaveContent());
    dialog->setObjectName(QStringLiteral("saveDialog"));
    dialog->addButton(str("cancel"), [dialog] { dialog->closeDialog(); });
    dialog->addButton(str("save"), [this, dialog] {
        // The write and the rescan go on after the dialog has closed.
        [[maybe_unused]] auto task = saveAndRescan(fileNameText);
        dialog->closeDialog();
    });
    if (auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameField")))
        field->setFocus(Qt::PopupFocusReason);
}

QCoro::Task<> MyHomePageState::saveFromPanel()
{
    QPointer<MyHomePageState> self(this);
    auto saving = saveAndRescan(fileNameText);
    co_await saving;
    if (self)
        restartInterface(self);
}

QCoro::Task<> MyHomePageState::acceptAgreement()
{
    Preferences::instance().setBool(QStringLiteral("first_boot_user"), false);
    app().showAgreement = false;
    restartInterface(this);
    co_return;
}
