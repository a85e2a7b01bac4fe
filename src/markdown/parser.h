#pragma once

#include "markdown/block_model.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace markdown {

struct Recording;

// One top-level block of a parsed text: its content hash and where its events are.
struct SourceBlock
{
    std::uint64_t hash = 0;
    std::uint32_t firstEvent = 0;
    std::uint32_t endEvent = 0;
    std::uint32_t textSize = 0;   // bytes of text, for height estimates
    std::shared_ptr<const Recording> recording;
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
