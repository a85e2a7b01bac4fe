/*
 * Puts a document's text on the clipboard and, when there is a parent, shows a short-lived label
 * over it. The label belongs to the parent, and a static guarded pointer remembers it between
 * calls.
 */
#include "pages/files/file_share.h"

#include "theme/fonts.h"
#include "theme/style_sheets.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {
constexpr int kConfirmationMs = 1500;
}

void shareText(QWidget *parent, const QPoint &at, const QString &fileName, const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    if (!parent)
        return;
    // Not a QToolTip: that one vanishes with the release that ends the long press.
    static QPointer<QLabel> shown;
    // The pointer turns null once the timer or the parent has deleted the label, so this removes
    // only a confirmation still showing.
    delete shown;
    auto *label = new QLabel(fileName + QStringLiteral("  \u2713"), parent);
    label->setObjectName(QStringLiteral("shareConfirmation"));
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setFont(theme::appFont(theme::kConfirmationTextSize));
    label->setStyleSheet(theme::confirmationStyleSheet());
    label->adjustSize();
    const QRect area = parent->rect();
    QRect box(QPoint(), label->size());
    box.moveCenter(at);
    // The inner qMax keeps the bounds in order when the label is wider than the parent, which pins
    // it to the left edge.
    box.moveLeft(qBound(area.left(), box.left(), qMax(area.left(), area.right() - box.width())));
    box.moveTop(qBound(area.top(), box.top(), qMax(area.top(), area.bottom() - box.height())));
    label->setGeometry(box);
    label->show();
    label->raise();
    shown = label;
    QTimer::singleShot(kConfirmationMs, label, &QObject::deleteLater);
}
