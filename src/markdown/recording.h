#pragma once

// The md4c events of a parsed text, as the parser records them and the model
// builder reads them back. Private to src/markdown.

#include "markdown/block_model.h"

#include <md4c.h>

#include <cstdint>
#include <string>
#include <vector>

namespace markdown {

// GFM without e-mail autolinks; strikethrough is left off because md4c also strikes
// single tildes: double tildes are paired by the model builder.
constexpr unsigned kDialectFlags = MD_FLAG_TABLES | MD_FLAG_TASKLISTS
        | MD_FLAG_PERMISSIVEURLAUTOLINKS | MD_FLAG_PERMISSIVEWWWAUTOLINKS;

enum class Ev : std::uint8_t { EnterBlock, LeaveBlock, EnterSpan, LeaveSpan, Text };

enum TextFlag : std::uint32_t { FirstCharEscaped = 1 };
// In Event::b of an EnterBlock: spans or links of the block were left as text.
enum BlockFlag : std::uint32_t { BlockSimplified = 1, ListLoose = 2 };

// Spans beyond this many in one leaf block (paragraph, heading, table cell, list item
// text) stay plain text: tens of thousands of spans in one unbreakable run cannot be
// laid out while the user types.
constexpr int kMaxSpansPerBlock = 2000;

// Twelve bytes: a 20 MB text records about six million events.
struct Event
{
    Event() = default;
    Event(Ev ev, std::uint8_t type) : ev(ev), type(type) {}

    Ev ev = Ev::Text;
    std::uint8_t type = 0;  // MD_BLOCKTYPE, MD_SPANTYPE or MD_TEXTTYPE
    std::uint16_t b = 0;    // block flags (BlockFlag), text flags (TextFlag)
    union {
        std::uint32_t a = 0;        // block detail
        std::uint32_t textOffset;   // an event with text (Text, link, image): where it is in the arena
    };
    std::uint32_t textSize = 0;
};
static_assert(sizeof(Event) == 12);

inline bool hasText(const Event &e)
{
    return e.ev == Ev::Text || (e.ev == Ev::EnterSpan && (e.type == MD_SPAN_A || e.type == MD_SPAN_IMG));
}

// What an event's hash covers besides its text: the text's place in the arena is not part of it.
inline std::uint32_t detailOf(const Event &e)
{
    return hasText(e) ? 0 : e.a;
}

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
