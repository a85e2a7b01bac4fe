#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <QTextOption>
#include <QThread>

#include <memory>
#include <vector>

class QTextDocument;

// The editor's document for a long text, built on a worker thread: inserting a 1 MB
// draft block by block takes a quarter of a second, which the window must not wait for.
// The document comes out as the editor would have made it (its layout, font and margin,
// no undo step) and lives on the thread that started the build.
class EditorDocumentBuild : public QObject
{
    Q_OBJECT
public:
    EditorDocumentBuild(const QString &text, const QFont &font, QObject *parent = nullptr);
    // Waits for the worker: a build is never left running over freed memory.
    ~EditorDocumentBuild() override;

    // The text the build was started with.
    const QString &source() const { return m_source; }
    bool isReady() const { return m_ready; }
    // Once ready: the document, now the caller's, its text as the editor holds it (see
    // editorPlainText), and the positions of its cuts. Null when taken already.
    QTextDocument *takeDocument();
    const QString &plainText() const { return m_plain; }
    const std::vector<int> &cuts() const { return m_cuts; }
    const std::vector<int> &pairs() const { return m_pairs; }

    // Starts a build for the stored draft as soon as it is known, so that it runs while
    // start-up goes on; the main window takes it by its text. It
    // uses the font the editor will have, so nothing is relaid when the editor takes it.
    static void prepare(const QString &text);
    // The prepared build for exactly this text, handed over; null when there is none.
    // Whatever was prepared is dropped either way.
    static std::unique_ptr<EditorDocumentBuild> take(const QString &text);
    // Lets go of a build without waiting for it: it ends on its own, or with the
    // application.
    static void discard(std::unique_ptr<EditorDocumentBuild> build);

Q_SIGNALS:
    void ready();

private:
    QString m_source;
    QString m_plain;
    std::vector<int> m_cuts;
    std::vector<int> m_pairs;
    std::unique_ptr<QTextDocument> m_document;
    std::unique_ptr<QThread> m_worker;
    bool m_ready = false;
};

// The editor's margin around its text, in pixels.
inline constexpr int kEditorDocumentMargin = 12;
// How the editor wraps its lines.
inline constexpr QTextOption::WrapMode kEditorWrapMode = QTextOption::WrapAtWordBoundaryOrAnywhere;
// From this length on, the editor's document is built on a worker.
inline constexpr qsizetype kEditorBuildAside = 64 * 1024;
