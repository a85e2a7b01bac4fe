#pragma once

// md4c run over one piece of text, recorded as events. Private to src/markdown.

#include "markdown/parser.h"
#include "markdown/recording.h"

#include <string>
#include <string_view>
#include <vector>

namespace markdown {

// Parses utf8 and appends its events to rec and its top-level blocks to blocks (their
// recording pointer, and that of their parts, left for the caller). Lists and tables
// of at least minParts items get parts. The bytes before origin (link definitions or
// probes given ahead of the text, without line ends other than LF) are parsed with it
// but left out of limitAutolinks, and the parts' starts count from origin. utf8 may be
// changed on the way: see limitAutolinks and the table check. Returns the input offset
// of the last text given, or npos; hidden tells whether limitAutolinks hid anything.
std::size_t record(std::string &utf8, Recording &rec, std::vector<SourceBlock> &blocks,
                   std::size_t minParts = kMinParts, std::size_t origin = 0, bool *hidden = nullptr);

// For record's minParts: no block gets parts.
constexpr std::size_t kNoParts = std::size_t(1) << 40;

// Whether utf8 holds anything limitAutolinks counts.
bool hasAutolinkTrigger(std::string_view utf8);

// md4c 0.4.8 scans for bare links in time that grows with the square of the links in
// a paragraph and of the unbroken run after each "www.": beyond a budget per run of
// non-blank lines, the rest of the triggers are hidden from it (same-length stand-in
// bytes that the recorder turns back), so those addresses stay plain text. Only the
// runs from `from` on, which must start a line, count. Returns whether anything was
// hidden.
bool limitAutolinks(std::string &utf8, std::size_t from = 0);

} // namespace markdown
