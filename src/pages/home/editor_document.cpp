#include "pages/home/editor_document.h"

#include "pages/home/editor_layout.h"

#include "theme/fonts.h"

#include "io/process.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

constexpr int kBuildNice = 10;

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
        // At start-up the font database is being filled on another worker; waiting for
        // it here leaves the cores to it and the UI thread, which needs it first.
        QFontDatabase::families();
        // The editor shows the text's beginning meanwhile; the UI thread and the preview's
        // parse come first.
        if (!io::lowerThreadPriority(kBuildNice))
            QThread::currentThread()->setPriority(QThread::LowPriority);
        auto document = std::make_unique<QTextDocument>();
        document->setUndoRedoEnabled(false);
        document->setDocumentLayout(new EditorLayout(document.get()));
        document->setDefaultFont(font);
        document->setDocumentMargin(kEditorDocumentMargin);
        // The wrapping the editor sets at once; changing it later relays every block.
        QTextOption option = document->defaultTextOption();
        option.setWrapMode(kEditorWrapMode);
        document->setDefaultTextOption(option);
        const bool crLf = endsFirstLineInCrLf(m_source);
        setSharesCrLf(document.get(), crLf);
        const EditorBlocks blocks = editorBlocks(m_source, EditorText::Whole, crLf);
        document->setPlainText(blocks.text);
        markLineCuts(document.get(), blocks);
        // The editor's first relayout makes a QTextLayout for every line, 100 ms for a
        // 1 MB draft on the UI thread: make them here.
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            block.layout();
        document->setUndoRedoEnabled(true);
        document->setModified(false);
        m_cuts = lineCuts(document.get());
        m_pairs = lineEndPairs(document.get());
        m_plain = editorPlainText(document.get(), m_cuts);
        // Most texts come back as they went in: then one copy of a long text is enough.
        if (m_plain == m_source)
            m_plain = m_source;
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

void EditorDocumentBuild::prepare(const QString &text)
{
    discard(take(QString()));
    if (text.size() < kEditorBuildAside)
        return;
    // The editor's font as the widget resolves it against the application's.
    const QFont font = theme::appFont(theme::kEditorTextSize).resolve(QGuiApplication::font());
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
