// Developer tool: shows the preview of a Markdown file in a window, as the main
// window does (page colour over a light background), for looking at the result.
#include "preview/markdown_view.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QVBoxLayout>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("HarmonyOS_Sans"), QStringLiteral("Noto Sans"));
    QFile file(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    const QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();

    QWidget window;
    window.setStyleSheet(QStringLiteral("background: #FAFAFA"));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new markdown::MarkdownView;
    view->setStyleSheet(QString());
    view->setPageColor(QColor::fromRgba(0xC8B8C4AB));
    view->setMarkdown(text);
    layout->addWidget(view);
    window.resize(argc > 3 ? atoi(argv[2]) : 640, argc > 3 ? atoi(argv[3]) : 980);
    window.move(0, 0);
    window.show();
    return app.exec();
}
