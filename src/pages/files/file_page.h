#pragma once

#include "pages/files/file_rows.h"

#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <memory>

class FileList;
class FilePageState;
class QToolButton;
namespace webdav {
class Connection;
}

// A path's file name: after its last "/", then after its last "\".
QString getFn(const QString &path);

// The file manager pane shown on the left in file mode.
class FilePage : public QWidget
{
    Q_OBJECT
public:
    explicit FilePage(QWidget *parent = nullptr);
    FilePageState *state() const { return m_state; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    FilePageState *m_state = nullptr;
};

// The pane's state: the rows built when the pane is created, the header bar and list
// built from them, and the handlers of the rows and the cloud button (deleting in
// file_delete.cpp, the sync in file_cloud.cpp).
class FilePageState : public QWidget
{
    Q_OBJECT
public:
    explicit FilePageState(QWidget *parent = nullptr);

    const QList<FileRow> &rows() const { return m_rows; }
    FileList *list() const { return m_list; }
    QToolButton *cloudButton() const { return m_cloudButton; }

    void initState();
    // Builds the rows from mdFiles as it is now.
    void addList();
    // Paints the pane again; the rows are built only when the pane is created, so this
    // never reads the folder or a file.
    void repaintRows();

    // Asks to delete the document at position in mdFiles, after a confirmation.
    QCoro::Task<> _deleteFile(int position);
    void _deleteLocalFile(int position);
    // The connection has just passed its check; the removal goes through it.
    void _deleteCloudFile(int position, std::shared_ptr<webdav::Connection> connection);
    QCoro::Task<> _cloudSync();

private:
    void build();
    void openDocument(const QString &path);
    void shareDocument(const QString &path);
    void deleteDocument(const QString &path);
    void deleteLocally(int position, const QString &path);

    QList<FileRow> m_rows;
    FileList *m_list = nullptr;
    QToolButton *m_cloudButton = nullptr;
    bool m_syncRunning = false;
};
