#pragma once

// The md4c events of a parsed text, as the parser records them and the model
// builder reads them back. Private to src/markdown.

#include "markdown/block_model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace markdown {

enum class Ev : std::uint8_t { EnterBlock, LeaveBlock, EnterSpan, LeaveSpan, Text };

enum TextFlag : std::uint32_t { FirstCharEscaped = 1 };
// In Event::b of an EnterBlock: spans or links of the block were left as text.
enum BlockFlag : std::uint32_t { BlockSimplified = 1, ListLoose = 2 };

// Spans beyond this many in one leaf block (paragraph, heading, table cell, list item
// text) stay plain text: tens of thousands of spans in one unbreakable run cannot be
// laid out while the user types.
constexpr int kMaxSpansPerBlock = 2000;

struct Event
{
    Ev ev;
    std::uint8_t type;      // MD_BLOCKTYPE, MD_SPANTYPE or MD_TEXTTYPE
    std::uint32_t a = 0;    // block or span detail, text flags
    std::uint32_t b = 0;
    std::uint32_t textOffset = 0;
    std::uint32_t textSize = 0;
};

struct Recording
{
    std::vector<Event> events;
    std::string arena;
};

// Builds the block whose EnterBlock event is at first.
Block buildFromEvents(const Recording &recording, std::uint32_t first, std::uint32_t end);

// A hash of events [first, end) and their text.
std::uint64_t hashEvents(const Recording &recording, std::uint32_t first, std::uint32_t end);

} // namespace markdown
