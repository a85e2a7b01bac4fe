#pragma once

// GFM's rule that a table's header row and delimiter row have as many cells, which
// md4c 0.4.8 does not keep (it takes the delimiter row's count and drops or pads
// header cells). Private to src/markdown.

#include <cstdint>
#include <string>
#include <vector>

namespace markdown {

// A table md4c made, as the recorder saw it: where its text starts, to find its lines.
struct SeenTable
{
    std::uint32_t columns = 0;
    std::int64_t headText = -1;   // input offset of the first header text
    std::int64_t bodyText = -1;   // of the first body text, when the header has none
    std::uint32_t bodyRow = 0;    // the body row of bodyText, from 1
    std::size_t textBefore = 0;   // the end of the last text before it
    std::size_t textAfter = std::size_t(-1);   // where the first text after it starts
};

// A byte of the input changed before md4c ran again; text is shown as written.
struct InputFix
{
    std::size_t offset = 0;
    char original = 0;
};

// The delimiter rows (offsets of their first character after the container marks)
// of the tables whose header row has another number of cells, as GFM counts them,
// than md4c gave them (from their delimiter row).
std::vector<std::size_t> unevenTables(const std::string &utf8, const std::vector<SeenTable> &tables);

// Turns the delimiter row starting at row into paragraph text for md4c: its first
// character becomes a ",", which is punctuation like it and starts no block.
void breakDelimiterRow(std::string &utf8, std::size_t row, std::vector<InputFix> &fixes);

} // namespace markdown
