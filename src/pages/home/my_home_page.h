#pragma once

#include "pages/next_turn.h"
#include "preview/markdown_view.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <optional>

class BottomBar;
class EditorField;
class FilePage;
class FindBar;
class NoticeCard;
class QStackedLayout;
class QToolButton;
class SaveButton;
class SaveForm;

// The main window: preview or file manager on the left, editor, save panel or
// first-run panel on the right, the bottom bar and the round save button.
class MyHomePage : public QWidget
{
    Q_OBJECT
public:
    explicit MyHomePage(QWidget *parent = nullptr);
};

// The main window's state: its two texts and its handlers. Created anew at every
// interface restart; a rebuild keeps it. The handlers of the dialogs live beside their
// dialogs in pages/dialogs/, those of the panels beside the panels here.
class MyHomePageState : public QWidget
{
    Q_OBJECT
public:
    explicit MyHomePageState(QWidget *parent = nullptr);

    // The name typed in the save dialog or panel; the editor's document is editorText.
    QString fileNameText;
    EditorField *editor() const { return m_editor; }
    markdown::MarkdownView *preview() const { return m_preview; }
    FindBar *findBar() const { return m_findBar; }

    // Builds the screen again from the state at the next event-loop turn.
    void rebuild();

    void _manageFiles();
    void _typeFilename();
    void viewUser();
    void showSettings();
    void _changeTheme();
    QCoro::Task<> _changeLang();
    void showGood();
    void showAboutApp();
    void showUserAgreement();
    void showPrivacyPolicy();
    void showContactUs();
    void showBind();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void onEditorChanged();
    void placeSaveButton();
    void placePanels();
    void addShortcuts();
    // The editor is what the right pane shows: editor mode, no first-run panel.
    bool editorShown() const;
    // The name form of the save dialog and panel, writing into fileNameText.
    SaveForm *makeSaveForm();
    NoticeCard *makeSavePanel();
    NoticeCard *makeAgreementPanel();
    QCoro::Task<> saveFromPanel();
    QCoro::Task<> acceptAgreement();

    NextTurn m_rebuild{this, [this] { build(); }, NextTurn::AfterPaint};
    std::optional<bool> m_shownFileMode;
    QWidget *m_left = nullptr;
    QWidget *m_leftRing = nullptr;
    QWidget *m_right = nullptr;
    QStackedLayout *m_rightStack = nullptr;
    EditorField *m_editor = nullptr;
    QWidget *m_editorPane = nullptr;
    FindBar *m_findBar = nullptr;
    QPointer<markdown::MarkdownView> m_preview;
    QPointer<FilePage> m_filePage;
    QPointer<NoticeCard> m_savePanel;
    QPointer<NoticeCard> m_agreementPanel;
    QWidget *m_panelHost = nullptr;
    BottomBar *m_bottomBar = nullptr;
    QToolButton *m_modeButton = nullptr;
    QToolButton *m_userButton = nullptr;
    SaveButton *m_saveButton = nullptr;
};
