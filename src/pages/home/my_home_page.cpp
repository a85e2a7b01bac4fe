#include "pages/home/my_home_page.h"

#include "pages/dialogs/notice_dialog.h"
#include "pages/files/file_page.h"
#include "pages/home/bottom_bar.h"
#include "pages/home/editor_field.h"
#include "pages/home/find_bar.h"
#include "pages/svg_icon.h"
#include "theme/metrics.h"
#include "theme/palette.h"
#include "utils/app_state.h"
#include "utils/draft_store.h"

#include <QApplication>
#include <QPainter>
#include <QShortcut>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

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
        // Every key rebuilds the page: an update here would repaint the whole preview
        // above the pane.
        const QColor next = QColor::fromRgba(color);
        if (next == m_color)
            return;
        m_color = next;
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

// A ring in the focus colour laid over a pane while the keyboard is in it; it lets every
// click through.
class FocusRing : public QWidget
{
public:
    explicit FocusRing(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const qreal inset = theme::kFocusRingWidth / 2.0;
        p.setPen(QPen(theme::color(theme::kFocusRing), theme::kFocusRingWidth));
        p.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    }
};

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
    m_leftRing = new FocusRing(m_left);
    m_left->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        const bool inPreview = m_preview && now && (now == m_preview || m_preview->isAncestorOf(now));
        m_leftRing->setVisible(inPreview);
        if (inPreview) {
            m_leftRing->setGeometry(m_left->rect());
            m_leftRing->raise();
        }
    });
    m_right = new QWidget;
    m_right->setObjectName(QStringLiteral("rightPane"));
    m_rightStack = new QStackedLayout(m_right);
    paneRow->addWidget(m_left, 1);
    paneRow->addWidget(m_right, 1);
    column->addLayout(paneRow, 1);

    // The editor lives as long as this state: switching modes keeps its text and selection.
    m_editor = new EditorField;
    // The editor applies its edits to the draft; the preview and the store follow it.
    // While this page lives the draft changes only through the editor: other changes
    // restart the interface.
    m_editor->setDraft(&app().previewMds);
    DraftStore::of(app().previewMds);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &MyHomePageState::onEditorChanged);
    // The find bar takes its own row under the editor: the editor shrinks, nothing covers it.
    m_editorPane = new QWidget;
    m_editorPane->setObjectName(QStringLiteral("editorPane"));
    auto *editorColumn = new QVBoxLayout(m_editorPane);
    editorColumn->setContentsMargins(0, 0, 0, 0);
    editorColumn->setSpacing(0);
    editorColumn->addWidget(m_editor, 1);
    m_findBar = new FindBar(m_editor);
    editorColumn->addWidget(m_findBar);
    m_rightStack->addWidget(m_editorPane);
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
    addShortcuts();

    build();
    // Nothing is focused when the window opens; without this the toolkit would hand the
    // focus to the editor.
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);
}

void MyHomePageState::rebuild()
{
    m_rebuild.request();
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
            m_preview->follow(state.previewMds);
        }
        // The pane paints the page colour once, under the scroll bar too.
        m_preview->setPageColor(Qt::transparent);
    }

    static_cast<ColorPane *>(m_left)->setColor(state.isFileMode ? 0 : state.textBgColor);

    // Right pane: the first-run panel, the save panel, or the editor.
    m_editor->setFill(QColor::fromRgba(state.editBgColor));
    if (state.showAgreement) {
        delete m_savePanel;
        if (!m_agreementPanel)
            m_agreementPanel = makeAgreementPanel();
        m_rightStack->setCurrentWidget(m_panelHost);
    } else if (state.isFileMode) {
        delete m_agreementPanel;
        if (!m_savePanel)
            m_savePanel = makeSavePanel();
        m_rightStack->setCurrentWidget(m_panelHost);
    } else {
        delete m_agreementPanel;
        delete m_savePanel;
        m_rightStack->setCurrentWidget(m_editorPane);
    }
    placePanels();

    // Bottom bar and the save button; the mode button changes only with the mode.
    if (m_shownFileMode != state.isFileMode) {
        m_shownFileMode = state.isFileMode;
        const QString modeTip = state.isFileMode ? str("main_edit") : str("main_file");
        m_modeButton->setIcon(svgIcon(state.isFileMode ? QStringLiteral(":/icons/note_edit.svg")
                                                       : QStringLiteral(":/icons/folder_star.svg"),
                                      theme::color(theme::kIcon), theme::kIconSize));
        m_modeButton->setToolTip(modeTip);
        m_modeButton->setAccessibleName(modeTip);
    }
    m_bottomBar->setNotched(!state.isFileMode);
    m_saveButton->setVisible(!state.isFileMode);
    placeSaveButton();
}

bool MyHomePageState::editorShown() const
{
    return !app().isFileMode && !app().showAgreement;
}

void MyHomePageState::addShortcuts()
{
    // The keys work wherever the focus is in the window, but not while a dialog is open:
    // dialogs stand beside this state, not inside it.
    auto add = [this](const QKeySequence &keys, auto action) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    add(QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
        // What the round save button does, and only where it is shown.
        if (!app().isFileMode)
            _typeFilename();
    });
    add(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        if (editorShown())
            m_findBar->openFind();
    });
    add(QKeySequence(Qt::CTRL | Qt::Key_H), [this] {
        if (editorShown())
            m_findBar->openReplace();
    });
    add(QKeySequence(Qt::Key_F3), [this] {
        if (!editorShown())
            return;
        if (m_findBar->isHidden())
            m_findBar->openFind();
        else
            m_findBar->findNext();
    });
    add(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] {
        if (!editorShown())
            return;
        if (m_findBar->isHidden())
            m_findBar->openFind();
        else
            m_findBar->findPrevious();
    });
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
    // raise() repaints the button and the panes under it even when no widget is above it
    // (any later child object counts), and the page is rebuilt on every key.
    const QObjectList &siblings = children();
    if (std::any_of(siblings.begin() + siblings.indexOf(m_saveButton) + 1, siblings.end(),
                    [](const QObject *o) { return o->isWidgetType(); }))
        m_saveButton->raise();
}

bool MyHomePageState::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panelHost && event->type() == QEvent::Resize)
        placePanels();
    if (watched == m_left && event->type() == QEvent::Resize)
        m_leftRing->setGeometry(m_left->rect());
    return QWidget::eventFilter(watched, event);
}

void MyHomePageState::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layout()->activate();
    placePanels();
    placeSaveButton();
}

void MyHomePageState::_manageFiles()
{
    app().isFileMode = !app().isFileMode;
    rebuild();
}

void MyHomePageState::onEditorChanged()
{
    rebuild();
}
