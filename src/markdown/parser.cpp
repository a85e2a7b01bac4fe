/*
 * Turns Markdown text into parsed blocks, through a new incremental parser or in one recorded run,
 * and builds model blocks from them, one at a time by index or in order for a whole document.
 */
#include "markdown/parser.h"
#include "markdown/incremental_parser.h"
#include "markdown/recorder.h"

#include <string>

namespace markdown {

ParsedText parseBlocks(const QString &text)
{
    IncrementalParser parser;
    parser.reset(text);
    return parser.parsed();
}

ParsedText parseInOneRun(const QString &text)
{
    auto rec = std::make_shared<Recording>();
    std::string utf8 = text.toStdString();
    rec->events.reserve(utf8.size() / 8 + 16);
    rec->arena.reserve(utf8.size() + 16);
    ParsedText parsed;
    record(utf8, *rec, parsed.blocks);
    // The blocks hold just event positions, so each shares ownership of the recording, which then
    // lives on after this function returns.
    for (SourceBlock &b : parsed.blocks)
        b.recording = rec;
    return parsed;
}

Block buildBlock(const ParsedText &parsed, std::size_t index)
{
    const SourceBlock &src = parsed.blocks.at(index);
    if (src.parts)
        return buildBlockParts(src, 0, src.parts->parts.size());
    return buildFromEvents(*src.recording, src.firstEvent, src.endEvent);
}

Document parseDocument(const QString &text)
{
    const ParsedText parsed = parseBlocks(text);
    Document doc;
    doc.blocks.reserve(parsed.blocks.size());
    for (std::size_t n = 0; n < parsed.blocks.size(); ++n)
        doc.blocks.push_back(buildBlock(parsed, n));
    return doc;
}

} // namespace markdown
