// Random edits to arbitrary text: the incremental parse must give the blocks of one
// md4c run over the whole text after every edit.
#include "markdown/incremental_parser.h"
#include "markdown/parser.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

const char16_t *const kPieces[] = {
    u"\n", u"\n\n", u"\r\n", u"\r", u"```\n", u"~~~\n", u"- ", u"1. ", u"> ", u"<!--", u"-->", u"<div>\n",
    u"<script>\n", u"[a]: /u\n", u"===\n", u"| a |\n|---|\n", u"    ", u"\t", u"x", u"Word ",
    u"|", u"\\|", u"`", u"\n- ", u"\n| b |",
    // Link reference definitions and labels: brackets, colons, case and blanks that make
    // labels meet or not, titles on the next line.
    u"[", u"]", u":", u"]:", u"[A]", u"[a][]", u"[b][a]", u"[ß]: /s\n", u"[SS]", u" \"t\"", u"\n'title'",
    // Runs of one-line definitions, which are cut between lines.
    u"[d1]: /a\n[d2]: /b\n[d3]: /c 't'\n[d4]: /d\n[d5]: /e\n[d6]: /f\n[d7]: /g\n[d8]: /h\n", u"[d2]: /x\n",
    u"[D3]", u"|-|\n", u"---\n",
    // Tables whose rows have other numbers of cells.
    u"| a | b |\n| --- |\n", u"|---|---|", u"`\\|`",
    // Lines that stand alone without a blank line before them.
    u"# h\n", u"***\n", u"___",
    // Runs of entities and double tildes, whose events and strike pairs are joined.
    u"&amp;", u"&", u";", u"~~", u"~", u"&#126;", u"~~a",
};

bool sameBlocks(const markdown::ParsedText &a, const markdown::ParsedText &b)
{
    if (a.blocks.size() != b.blocks.size())
        return false;
    for (std::size_t i = 0; i < a.blocks.size(); ++i) {
        if (a.blocks[i].hash != b.blocks[i].hash)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The first half is the text, the second half drives the edits.
    const std::size_t half = size / 2;
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(half));
    markdown::IncrementalParser parser;
    parser.reset(text);
    for (std::size_t k = half; k + 3 < size; k += 4) {
        const qsizetype pos = text.isEmpty() ? 0 : qsizetype((data[k] | data[k + 1] << 8) % (text.size() + 1));
        const qsizetype removed = std::min<qsizetype>(text.size() - pos, data[k + 2] % 8 == 0 ? data[k + 3] : 0);
        const QString added = data[k + 2] % 8 == 1 ? QString() : QString::fromUtf16(kPieces[data[k + 3] % std::size(kPieces)]);
        const QString gone = text.mid(pos, removed);
        text.replace(pos, removed, added);
        parser.update(text, markdown::TextEdit{pos, gone, added.size()});
        if (!sameBlocks(parser.parsed(), markdown::parseInOneRun(text)))
            std::abort();
    }
    return 0;
}
