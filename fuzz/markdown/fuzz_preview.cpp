// Arbitrary bytes through the md4c adapter, the block model and the layout.
#include "preview/block_layout.h"
#include "markdown/html_writer.h"
#include "markdown/parser.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>

// Fontconfig keeps its caches for the life of the process, filled on first use of
// each fallback font: not leaks of ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libfreetype\n";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: the process ends with the fuzzer, and Qt's caches stay reachable.
    static auto *app = new QGuiApplication(*argc, *argv);
    Q_UNUSED(app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    static const markdown::StyleSheet style = markdown::StyleSheet::make(1);
    const markdown::ParsedText parsed = markdown::parseBlocks(text);
    markdown::Document doc;
    for (std::size_t i = 0; i < parsed.blocks.size(); ++i) {
        doc.blocks.push_back(markdown::buildBlock(parsed, i));
        // A narrow width as well, to reach the clamping of tiny cells and columns.
        (void)markdown::layoutBlock(doc.blocks.back(), style, i % 2 ? 300 : 20);
    }
    (void)markdown::toHtml(doc);
    return 0;
}
