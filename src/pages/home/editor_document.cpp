#include "pages/home/editor_document.h"

#include "pages/home/editor_layout.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTextDocument>

namespace {

QPointer<EditorDocumentBuild> &prepared()
{
    static QPointer<EditorDocumentBuild> build;
    return build;
}

} // namespace

EditorDocumentBuild::EditorDocumentBuild(const QString &text, const QFont &font, QObject *parent)
    : QObject(parent)
    , m_source(text)
{
    QThread *home = thread();
    // QTextDocument and QTextCursor are reentrant: a document no other thread sees may be
    // filled anywhere. Nothing here lays text out, so no font is resolved on the worker.
    m_worker.reset(QThread::create([this, home, font] {
        auto document = std::make_unique<QTextDocument>();
        document->setUndoRedoEnabled(false);
        document->setDocumentLayout(new EditorLayout(document.get()));
        document->setDefaultFont(font);
        document->setDocumentMargin(kEditorDocumentMargin);
        document->setPlainText(m_source);
        document->setUndoRedoEnabled(true);
        document->setModified(false);
        m_plain = document->toPlainText();
        document->moveToThread(home);
        m_document = std::move(document);
    }));
    m_worker->setObjectName(QStringLiteral("editor document"));
    // finished() is delivered on this object's thread, after the worker has let go.
    connect(m_worker.get(), &QThread::finished, this, [this] {
        m_ready = true;
        Q_EMIT ready();
    });
    m_worker->start();
}

EditorDocumentBuild::~EditorDocumentBuild()
{
    m_worker->wait();
}

QTextDocument *EditorDocumentBuild::takeDocument()
{
    return m_ready ? m_document.release() : nullptr;
}

void EditorDocumentBuild::discard(std::unique_ptr<EditorDocumentBuild> build)
{
    if (!build || build->isReady())
        return;
    EditorDocumentBuild *running = build.release();
    running->setParent(QCoreApplication::instance());
    connect(running, &EditorDocumentBuild::ready, running, &QObject::deleteLater);
}

void EditorDocumentBuild::prepare(const QString &text, const QFont &font)
{
    discard(take(QString()));
    if (text.size() >= kEditorBuildAside)
        prepared() = new EditorDocumentBuild(text, font, QCoreApplication::instance());
}

std::unique_ptr<EditorDocumentBuild> EditorDocumentBuild::take(const QString &text)
{
    std::unique_ptr<EditorDocumentBuild> build(prepared().data());
    prepared() = nullptr;
    if (!build)
        return nullptr;
    build->setParent(nullptr);
    if (build->source() != text) {
        discard(std::move(build));
        return nullptr;
    }
    return build;
}
