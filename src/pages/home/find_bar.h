#pragma once

#include "pages/next_turn.h"

#include <QWidget>

class EditorField;
class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QPushButton;

// The find and replace bar under the editor. It takes its own rows below the editor, so
// the editor shrinks and never hides the text being typed.
class FindBar : public QWidget
{
    Q_OBJECT
public:
    explicit FindBar(EditorField *editor, QWidget *parent = nullptr);

    // Shows the bar with the find field focused; a selection within one line becomes the
    // text to find.
    void openFind();
    // Shows the bar with the replace field focused.
    void openReplace();
    // Hides the bar and gives the focus back to the editor.
    void closeBar();

    // Selects the next or previous match, wrapping round; false when there is none.
    bool findNext();
    bool findPrevious();
    // Replaces the selected match, then selects the next one.
    void replaceOne();
    // Replaces every match as one undo step; gives the number replaced.
    int replaceAll();

    QLineEdit *findField() const { return m_find; }
    QLineEdit *replaceField() const { return m_replace; }
    QCheckBox *matchCase() const { return m_case; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void open(QLineEdit *focus);
    void searchAsTyped();
    bool selectMatch(qsizetype at);
    void showFound(bool found);
    // Marks the matches that are in view; a big document is never searched whole for it.
    void highlight();

    EditorField *m_editor;
    QLineEdit *m_find = nullptr;
    QLineEdit *m_replace = nullptr;
    QCheckBox *m_case = nullptr;
    QLabel *m_status = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QToolButton *m_close = nullptr;
    QPushButton *m_replaceOne = nullptr;
    QPushButton *m_replaceAll = nullptr;
    NextTurn m_highlight{this, [this] { highlight(); }};
};
