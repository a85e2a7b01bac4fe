// Developer tool: Markdown on standard input, our block model as HTML on standard output.
#include "markdown/html_writer.h"
#include "markdown/parser.h"

#include <QFile>

int main()
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return 1;
    const QString text = QString::fromUtf8(in.readAll());
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    out.write(markdown::toHtml(markdown::parseDocument(text)).toUtf8());
    return 0;
}
