#pragma once

// Double-tilde strikethrough, which md4c cannot give without also striking single
// tildes. Private to src/markdown.

#include "markdown/block_model.h"

#include <vector>

namespace markdown {

// Turns paired "~~" runs among the text nodes of one span (or block) into Strike
// spans, pairing like emphasis: exactly two tildes, left- or right-flanking, never
// across the span's edge. At most `budget` Strike spans are made; the rest of the
// delimiters stay text.
struct StrikePairing
{
    int made = 0;
    bool overBudget = false;
};
StrikePairing pairTildes(std::vector<Inline> &nodes, int budget);

} // namespace markdown
