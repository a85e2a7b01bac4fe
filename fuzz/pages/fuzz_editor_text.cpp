// Edits chosen by the input, applied to the editor and to a plain QString: the editor's
// text, the draft it edits and a text rebuilt from the draft's changes must stay the
// QString through cuts, shared blocks and every kind of character.
#include "editor_differential.h"

#include "pages/home/editor_field.h"
#include "pages/home/find_bar.h"
#include "res/i18n/lang.h"
#include "utils/app_state.h"

#include <QApplication>

#include <cstdint>
#include <cstdlib>

// Fontconfig keeps its caches for the life of the process, filled on first use of
// each fallback font: not leaks of ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libfreetype\n";
}

namespace {
EditorField *editor = nullptr;
FindBar *findBar = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: the process ends with the fuzzer, and Qt's caches stay reachable.
    static auto *application = new QApplication(*argc, *argv);
    Q_UNUSED(application);
    app().lang = &englishStringTable();
    auto *pane = new QWidget;
    editor = new EditorField(pane);
    // The editor applies its edits to the draft, as in the window.
    editor->setDraft(&app().previewMds);
    findBar = new FindBar(editor, pane);
    editor->resize(500, 400);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::size_t at = 0;
    // Each choice takes as many bytes as its range needs; past the end every choice is 0.
    const differential::Pick pick = [&](quint32 bound) -> quint32 {
        quint32 value = 0;
        for (quint32 range = 1; range < bound && range < (1u << 24); range <<= 8)
            value = (value << 8) | (at < size ? data[at++] : 0);
        return bound ? value % bound : 0;
    };
    differential::Driver driver(editor, findBar, pick, differential::Options{differential::separators()});
    // A start with shared short lines and, at times, a long line cut in pieces.
    QString start;
    for (int i = 0; i < 80; ++i)
        start += QStringLiteral("- item %1 \u00a0e\u0301\n").arg(i);
    if (pick(2))
        start += QStringLiteral("word ").repeated(1000) + QLatin1Char('\n');
    // At times with the line ends of another system, which then share the blocks.
    if (pick(3) == 0)
        start.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    driver.followDraft(&app().previewMds);
    // The draft's own text, or another that the first edit makes the draft's (never what
    // an input before left: each input is a case of its own).
    app().previewMds = pick(2) ? start : QStringLiteral("# another draft\n");
    driver.load(pick(2) ? app().previewMds.text() : start);
    while (at < size) {
        if (!driver.step()) {
            qFatal("the editor's text differs after %s: %s", qPrintable(driver.lastStep()),
                   qPrintable(driver.difference()));
        }
    }
    return 0;
}
