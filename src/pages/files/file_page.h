#pragma once

#include "pages/files/file_rows.h"

#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <atomic>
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
// file_delete.cpp, the sync in file_cloud.cpp, the file reads in file_reads.cpp).
// No file is read on the window's thread: the rows show their names at once and their
// texts as they arrive, and a document is opened or shared once it has been read.
class FilePageState : public QWidget
{
    Q_OBJECT
public:
    explicit FilePageState(QWidget *parent = nullptr);
    ~FilePageState() override;

    const QList<FileRow> &rows() const { return m_rows; }
    FileList *list() const { return m_list; }
    QToolButton *cloudButton() const { return m_cloudButton; }

    void initState();
    // Builds the rows from mdFiles as it is now and starts reading their texts, the rows
    // in view first; texts still being read for an earlier list are dropped.
    void addList();
    // Every row's text has been read.
    bool subtitlesComplete() const { return m_unreadSubtitles == 0; }
    // A document is being read to be opened or shared.
    bool readingDocument() const { return m_documentReads > 0; }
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
    QCoro::Task<> readSubtitles(quint64 generation, std::shared_ptr<std::atomic_bool> stop);
    QCoro::Task<> openDocument(QString path);
    QCoro::Task<> shareDocument(QString path);
    void deleteDocument(const QString &path);
    void deleteLocally(int position, const QString &path);
    // The sync's progress dialog, with its stop button (file_cloud.cpp).
    struct SyncProgress;
    void openSyncProgress(SyncProgress &progress);

    QList<FileRow> m_rows;
    FileList *m_list = nullptr;
    QToolButton *m_cloudButton = nullptr;
    bool m_syncRunning = false;
    // Each addList starts a generation; results of an older one are dropped.
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic_bool> m_stopReading;
    qsizetype m_unreadSubtitles = 0;
    int m_documentReads = 0;
    // The newest tap (or long press) wins over one whose read is still running.
    quint64 m_openTaps = 0;
    quint64 m_shareTaps = 0;
};
