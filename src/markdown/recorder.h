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
// of at least minParts items get parts. utf8 may be changed on the way: see
// limitAutolinks. Returns the input offset of the last text given, or npos.
std::size_t record(std::string &utf8, Recording &rec, std::vector<SourceBlock> &blocks,
                   std::size_t minParts = kMinParts);

// Whether utf8 holds anything limitAutolinks counts.
bool hasAutolinkTrigger(std::string_view utf8);

// md4c 0.4.8 scans for bare links in time that grows with the square of the links in
// a paragraph and of the unbroken run after each "www.": beyond a budget per run of
// non-blank lines, the rest of the triggers are hidden from it (same-length stand-in
// bytes that the recorder turns back), so those addresses stay plain text. Returns
// whether anything was hidden.
bool limitAutolinks(std::string &utf8);

} // namespace markdown
