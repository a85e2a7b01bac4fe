// Typing into a 1 MB document that holds runs without blanks: a pasted image as a 300 KB
// data URI and a 200 KB line without a blank, then the inputs that have too many spans or
// bare links to lay out. Each figure is printed beside a reference measured in the same
// process: Qt's own QPlainTextEdit on the same text.
#include "window_bench.h"
#include "pages/app_theme.h"
#include "pages/home/editor_field.h"
#include "pages/restart_interface.h"
#include "pages/restart_wrapper.h"
#include "preview/markdown_view.h"
#include "system/credential_store.h"
#include "system/preferences.h"
#include "theme/app_font.h"
#include "utils/app_state.h"
#include "utils/preboot.h"

#include <QApplication>
#include <QBuffer>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

struct Figures
{
    std::vector<double> ui, preview;
    double median(std::vector<double> v) const
    {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double worst(const std::vector<double> &v) const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

// A pasted photo: noise does not compress, so the PNG is about as big as its pixels.
QString dataUriImage(qsizetype base64Bytes)
{
    const int side = int(std::sqrt(base64Bytes * 3.0 / 4 / 3));
    QImage image(side, side, QImage::Format_RGB888);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < side; ++y)
        random->fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.bytesPerLine() / 4);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("![pasted](data:image/png;base64,") + QString::fromLatin1(png.toBase64()) + QLatin1Char(')');
}

QString prose(qsizetype bytes)
{
    const QString paragraph = QStringLiteral(
        "A paragraph of ordinary prose with *emphasis*, `code` and a [link](https://example.org), "
        "long enough to wrap over a few lines of the editor and of the preview.\n\n");
    QString text;
    while (text.size() < bytes)
        text += paragraph;
    return text;
}

void typeOne(QWidget *editor, QChar c)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(editor, &press);
}

// Types keys at position, timing the UI-thread keystroke and the wait for the repainted preview.
// The preview is scrolled first so that the text shown (the first place it shows shownText)
// stands two thirds down the pane: the change is on screen.
Figures typeAt(EditorField *editor, markdown::MarkdownView *preview, int position, const QString &shownText, int keys)
{
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(position);
    editor->setTextCursor(cursor);
    editor->centerCursor();
    QTest::qWait(300);
    const QPoint shown = shownText.isEmpty() ? QPoint(-1, -1) : preview->textPosition(shownText);
    if (shown != QPoint(-1, -1)) {
        QScrollBar *bar = preview->verticalScrollBar();
        bar->setValue(bar->value() + shown.y() - preview->viewport()->height() * 2 / 3);
        QTest::qWait(300);
    }
    QElapsedTimer timer;
    bench::PaintProbe probe(preview->viewport(), &timer);
    Figures f;
    for (int i = 0; i < keys; ++i) {
        probe.painted = false;
        probe.paintedMs = -1;
        timer.start();
        typeOne(editor, QChar(u'a' + i % 26));
        f.ui.push_back(timer.nsecsElapsed() / 1e6);
        (void)bench::spinUntil([&] { return probe.painted; }, 10000);
        f.preview.push_back(probe.paintedMs);
        QTest::qWait(5);
    }
    return f;
}

// Notes the first paint of the editor's and the preview's viewports, whoever they are.
class FirstPaints : public QObject
{
public:
    FirstPaints() { qApp->installEventFilter(this); }
    bool editor = false, preview = false;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && o->parent()) {
            editor |= qobject_cast<EditorField *>(o->parent()) != nullptr;
            preview |= qobject_cast<markdown::MarkdownView *>(o->parent()) != nullptr;
        }
        return false;
    }
};

// Replaces the draft as opening a document does and waits for both panes to paint it.
double show(RestartWrapper &window, const QString &text)
{
    QElapsedTimer timer;
    timer.start();
    FirstPaints painted;
    app().previewMds = text;
    restartInterface(window.root());
    (void)QTest::qWaitFor([&] {
        auto *editor = window.findChild<EditorField *>(QStringLiteral("editor"));
        return editor && editor->document()->characterCount() > text.size() / 2 && painted.editor && painted.preview;
    }, 60000);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::useHome(home);
    QApplication application(argc, argv);
    bench::dressApplication();
    Preferences::instance().load(home.filePath(QStringLiteral("settings.json")));
    QCoro::waitFor(preBoot());
    app().showAgreement = false;
    RestartWrapper window;
    window.resize(1080, 720);
    window.show();
    QTest::qWait(200);

    const QString image = dataUriImage(300 * 1024);
    const QString middle = QStringLiteral("MIDDLE");
    const QString blankless = QString(100 * 1024, QLatin1Char('z')) + middle + QString(100 * 1024, QLatin1Char('z'));
    const QString typedInto = QStringLiteral("The paragraph typed into.");
    const QString head = prose(125 * 1024) + typedInto + QStringLiteral("\n\n") + prose(125 * 1024);
    const QString text = head + image + QStringLiteral("\n\n") + blankless + QStringLiteral("\n\n") + prose(250 * 1024);
    std::printf("document: %.2f MB, a %lld KB data URI line and a %lld KB line without blanks\n",
                text.size() / 1048576.0, (long long)image.size() / 1024, (long long)blankless.size() / 1024);

    const double shownMs = show(window, text);
    auto *editor = window.findChild<EditorField *>(QStringLiteral("editor"));
    auto *preview = window.findChild<markdown::MarkdownView *>(QStringLiteral("preview"));
    editor->setFocus();

    const qsizetype blanklessAt = head.size() + image.size() + 2;
    // Bringing the long lines into view lays them out.
    QElapsedTimer timer;
    {
        bench::PaintProbe painted(editor->viewport());
        timer.start();
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(int(blanklessAt + 1000));
        editor->setTextCursor(cursor);
        editor->centerCursor();
        (void)QTest::qWaitFor([&] { return painted.painted; }, 20000);
    }
    const double intoViewMs = timer.nsecsElapsed() / 1e6;
    std::printf("shown: %.1f ms to both panes painted (budget 300 ms); long lines scrolled into view: %.1f ms\n",
                shownMs, intoViewMs);

    struct Place {
        const char *name;
        int position;
        QString shown;      // the image shows just above the blank-less line
    };
    const Place places[] = {
        {"in prose", int(text.indexOf(typedInto) + 4), typedInto},
        {"inside the 300 KB data URI", int(head.size() + image.size() / 2), QStringLiteral("zzzz")},
        {"inside the 200 KB blank-less line", int(blanklessAt + blankless.indexOf(middle)), middle},
    };
    for (const Place &place : places) {
        const Figures f = typeAt(editor, preview, place.position, place.shown, 30);
        std::printf("key %-34s editor (insert + change handler) median %6.2f ms worst %6.2f | to repainted preview "
                    "median %6.2f ms worst %6.2f (budgets 5 / 16 ms)\n",
                    place.name, f.median(f.ui), f.worst(f.ui), f.median(f.preview), f.worst(f.preview));
    }

    // Reference: Qt's own editor, same text, same width, a key inside the blank-less line.
    {
        QPlainTextEdit bare;
        bare.resize(editor->size());
        timer.start();
        bare.setPlainText(text);
        bare.show();
        QTextCursor c = bare.textCursor();
        c.setPosition(int(blanklessAt + blankless.size() / 2));
        bare.setTextCursor(c);
        bare.centerCursor();
        bench::PaintProbe painted(bare.viewport());
        (void)QTest::qWaitFor([&] { return painted.painted; }, 600000);
        const double bareShown = timer.nsecsElapsed() / 1e6;
        std::vector<double> keys;
        for (int i = 0; i < 2; ++i) {
            timer.start();
            typeOne(&bare, u'a');
            keys.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::sort(keys.begin(), keys.end());
        std::printf("reference QPlainTextEdit (word-boundary wrapping): long line shown %.0f ms, key inside it %.0f ms\n",
                    bareShown, keys.front());
    }

    // Inputs with more spans or bare links than can be laid out in time: the longest a
    // keystroke blocks the window, typing at the end.
    const struct {
        const char *name;
        QString text;
    } hostile[] = {
        {"\"~~a\" x 100,000", QStringLiteral("~~a").repeated(100000)},
        {"\"**_\" x 50,000", QStringLiteral("**_").repeated(50000)},
        {"\"www.\" x 200,000", QStringLiteral("www.").repeated(200000)},
        {"\"www.a.com \" x 100,000", QStringLiteral("www.a.com ").repeated(100000)},
    };
    for (const auto &h : hostile) {
        const double shown = show(window, h.text);
        editor = window.findChild<EditorField *>(QStringLiteral("editor"));
        preview = window.findChild<markdown::MarkdownView *>(QStringLiteral("preview"));
        editor->setFocus();
        const Figures f = typeAt(editor, preview, int(h.text.size()), QString(), 10);
        std::printf("%-26s shown %7.1f ms | keystroke: editor median %6.1f ms, to repainted preview median %6.1f ms "
                    "worst %6.1f ms (budget 100 ms)\n",
                    h.name, shown, f.median(f.ui), f.median(f.preview), f.worst(f.preview));
    }
    Preferences::instance().flush();
    return 0;
}
