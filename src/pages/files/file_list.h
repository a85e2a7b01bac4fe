#pragma once

#include "pages/files/file_rows.h"

#include <QHash>
#include <QScrollArea>
#include <QTimer>

#include <utility>

class QToolButton;

inline constexpr int kFileRowHeight = 72;

// One visible row: the surface with the picture and the two texts, and the delete
// button. Rows are recycled while the list scrolls, so a row widget shows whichever
// document its slot holds at the moment.
class FileRowWidget : public QWidget
{
    Q_OBJECT
public:
    explicit FileRowWidget(QWidget *parent = nullptr);

    void setRow(const FileRow &row);
    // The row's text has been read; a press in progress goes on.
    void setSubtitle(const QString &subtitle);
    const FileRow &row() const { return m_row; }
    // Opens the row's document, as a tap does.
    void open();
    QToolButton *deleteButton() const { return m_delete; }
    // The rounded surface inside the row's margins.
    QRect surfaceRect() const;
    // While the mouse button is down on it, the row keeps its widget even out of view.
    bool isHeld() const { return m_held; }

Q_SIGNALS:
    void tapped(const QString &path);
    void longPressed(const QString &path);
    void deleteClicked(const QString &path);
    // A drag on the row: the pointer moved by dy since the last report.
    void dragged(int dy);
    void released();
    // A key that moves the focus to another row: arrows, Home, End, Page Up, Page Down.
    void navigationKey(int key);
    void focused();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    FileRow m_row;
    QToolButton *m_delete = nullptr;
    QTimer m_longPress;
    QPoint m_pressPos;
    int m_lastGlobalY = 0;
    bool m_pressed = false;
    bool m_held = false;
    bool m_dragging = false;
    bool m_hovered = false;
};

// The scrolling list of rows, each exactly kFileRowHeight high. Only the rows in view
// exist as widgets, so a list of thousands of documents enters at once. It scrolls with
// the wheel, the scroll bar and by dragging a row.
class FileList : public QScrollArea
{
    Q_OBJECT
public:
    explicit FileList(QWidget *parent = nullptr);

    void setRows(const QList<FileRow> &rows);
    // Fills in the text of row index once it has been read.
    void setSubtitle(int index, const QString &subtitle);
    // The first and last row indexes the view covers (last < first when there are none).
    std::pair<int, int> rowsInView() const;
    // The row widgets in view, top to bottom.
    QList<FileRowWidget *> visibleRows() const;
    // Scrolls row index into view and gives its widget.
    FileRowWidget *showRow(int index);
    // The row the keyboard is on: it takes the focus when Tab enters the list.
    int currentRow() const { return m_current; }

Q_SIGNALS:
    void tapped(const QString &path);
    void longPressed(const QString &path);
    void deleteClicked(const QString &path);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void placeRows();
    void navigate(FileRowWidget *from, int key);
    FileRowWidget *takeRowWidget();

    QWidget *m_canvas = nullptr;
    QList<FileRow> m_rows;
    QHash<int, FileRowWidget *> m_shown;
    QList<FileRowWidget *> m_spare;
    int m_current = 0;
};
