/*
 * Extracts file names from paths and paints the pane's background.
 */
#include "pages/file_page.h"

#include "res/color.h"

#include <QPainter>

QString getFn(const QString &path)
{
    // Without a separator lastIndexOf gives -1, so mid(0) keeps everything; "a/b\c.md" becomes
    // "b\c.md", then "c.md".
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
}

FilePage::FilePage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("filePage"));
}

void FilePage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), QColor::fromRgba(kFilePaneColor));
}
