#pragma once

#include "markdown/block_model.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace markdown {

struct Recording;

// Lists and tables of at least so many items (body rows) are kept item by item, so
// that an edit inside one parses, builds and lays out again only the items near it.
constexpr std::size_t kMinParts = 16;

// One item of a long list or one body row of a long table: its hash and events.
struct BlockPart
{
    std::uint64_t hash = 0;
    std::uint32_t firstEvent = 0;
    std::uint32_t endEvent = 0;
    std::uint32_t textSize = 0;
    std::shared_ptr<const Recording> recording;   // null: the block's own
    // Where its first line begins, in UTF-16 units from the start of the piece of
    // text md4c parsed; -1 when that could not be told for sure.
    qsizetype start = -1;
};

struct BlockParts
{
    std::vector<BlockPart> parts;
    // In the block's own recording: the events before the first part (the list, or
    // the table with its header row) and those after the last.
    std::uint32_t headEnd = 0;
    std::uint32_t tailBegin = 0;
    std::uint64_t headHash = 0;
    std::uint64_t tailHash = 0;
    // Tables: where the header row begins, as BlockPart::start.
    qsizetype headStart = -1;
};

// One top-level block of a parsed text: its content hash and where its events are.
struct SourceBlock
{
    std::uint64_t hash = 0;
    std::uint32_t firstEvent = 0;
    std::uint32_t endEvent = 0;
    std::uint32_t textSize = 0;   // bytes of text, for height estimates
    std::shared_ptr<const Recording> recording;
    // Long lists and tables: their items; the events between headEnd and tailBegin
    // of the block's own recording may be stale then.
    std::shared_ptr<const BlockParts> parts;
};

// A whole text parsed into top-level blocks. The block models are built on demand,
// so that blocks that did not change since the last text cost only their hash.
struct ParsedText
{
    std::vector<SourceBlock> blocks;
};

// The text in chunks, as IncrementalParser keeps it (one md4c run when the text may
// define link references).
ParsedText parseBlocks(const QString &text);
// One md4c run over the whole text.
ParsedText parseInOneRun(const QString &text);
Block buildBlock(const ParsedText &parsed, std::size_t index);
// A long list or table with only its parts [from, to): the list's numbering goes on
// from the parts before; a table part shows body rows only.
Block buildBlockParts(const SourceBlock &block, std::size_t from, std::size_t to);
// The hash of a block with parts, from the hashes of its head, parts and tail.
std::uint64_t hashParts(const BlockParts &parts);

Document parseDocument(const QString &text);

// "address#WIDTHxHEIGHT": the size suffix, when it is two decimal numbers.
struct ImageSource
{
    QString address;
    double width = -1;
    double height = -1;
};
ImageSource splitImageSource(const QString &source);

} // namespace markdown
