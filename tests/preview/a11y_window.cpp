// A preview window for the screen-reader check: the Markdown comes as the first argument.
#include "preview/markdown_view.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("quilvar-a11y-check"));
    markdown::MarkdownView view;
    view.setMarkdown(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    view.resize(500, 400);
    view.show();
    return app.exec();
}
