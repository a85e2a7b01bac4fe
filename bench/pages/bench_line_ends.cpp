// What CR LF line ends cost the editor against LF ones, over the same lines: loading a
// draft of short lines (built aside, as the window does) with the memory it takes, and
// a key in its middle. A CR LF is a block end of its own, where LF lines share blocks.
#include "pages/home/editor_field.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QSignalSpy>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// The line end counts towards the size, which is in UTF-16 units, and whole lines are added until
// it is reached, so the result can run past it by less than one line.
QString lines(qsizetype bytes, const QString &lineEnd)
{
    const QStringList pieces = {QStringLiteral("- an item of a list"), QStringLiteral("Some prose, with *a word* set apart."),
                                QString(), QStringLiteral("# A heading"), QStringLiteral("| a | b |")};
    QString text;
    for (int i = 0; text.size() < bytes; ++i)
        text += pieces.at(i % pieces.size()) + lineEnd;
    return text;
}

double residentMB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field counts resident pages, so 25,600 pages of 4,096 bytes give 100 MB.
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

struct Figures
{
    double loadMs;
    // Growth in resident memory over the load, which can come out as zero or negative.
    double memoryMB;
    double keyMs;
};

Figures measure(const QString &text)
{
    Figures out{};
    auto *editor = new EditorField;
    editor->resize(539, 680);
    editor->show();
    // The empty editor is shown and its events handled first, so its own set-up stays out of the
    // memory and time taken below.
    QApplication::processEvents();
    const double before = residentMB();
    QElapsedTimer clock;
    clock.start();
    // The spy must exist before the load starts, or a signal sent during the call would be missed
    // and the loop below would wait on.
    QSignalSpy loaded(editor, &EditorField::loaded);
    editor->load(text);
    while (loaded.isEmpty())
        loaded.wait(60000);
    QApplication::processEvents();
    out.loadMs = double(clock.nsecsElapsed()) / 1e6;
    out.memoryMB = residentMB() - before;
    // Both ends are the same position, so nothing is selected and each key inserts.
    editor->setTextCursor(editor->cursorFor(TextPosition{text.size() / 2}, TextPosition{text.size() / 2}));
    std::vector<double> keys;
    for (int i = 0; i < 21; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        clock.restart();
        QApplication::sendEvent(editor, &press);
        // Work the key leaves posted, such as a repaint, is counted in its time.
        QApplication::processEvents();
        keys.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(keys.begin(), keys.end());
    // With 21 sorted times this is index 10, the median, so a few slow keys do not shift it.
    out.keyMs = keys[keys.size() / 2];
    delete editor;
    QApplication::processEvents();
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    for (const qsizetype bytes : {qsizetype(1) << 20, qsizetype(5) << 20}) {
        const Figures lf = measure(lines(bytes, QStringLiteral("\n")));
        const Figures crlf = measure(lines(bytes, QStringLiteral("\r\n")));
        // The floor of 1 MB keeps the memory ratio finite when the LF load shows no growth.
        std::printf("%lld MB of short lines: load CR LF %.0f ms, LF %.0f ms (ratio %.2f); memory CR LF %.0f MB, LF %.0f MB "
                    "(ratio %.2f); key CR LF %.2f ms, LF %.2f ms (ratio %.2f)\n",
                    static_cast<long long>(bytes >> 20), crlf.loadMs, lf.loadMs, crlf.loadMs / lf.loadMs, crlf.memoryMB,
                    lf.memoryMB, crlf.memoryMB / std::max(1.0, lf.memoryMB), crlf.keyMs, lf.keyMs, crlf.keyMs / lf.keyMs);
    }
    return 0;
}
