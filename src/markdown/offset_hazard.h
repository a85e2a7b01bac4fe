#pragma once

// md4c 0.4.8 checks, at some blank lines inside a list item (after a blank line, or
// after a block that ends on its own line: a fence, a heading, HTML), whether the item
// is still empty by reading the last record it stored as a block header. When that
// record is a line of the block before, its start offset (or a code line's end offset)
// is read instead, and the list ends early when its lowest byte is that of
// MD_BLOCK_LI. A piece of text parsed alone must therefore sit at the same byte offset,
// modulo 256, as in a parse of the whole text. Private to src/markdown.

#include <bitset>
#include <memory>
#include <string_view>

namespace markdown {

// Offsets modulo 256 of a text's first byte.
using Alignments = std::bitset<256>;

// The alignments at which md4c may read one of utf8's line offsets as MD_BLOCK_LI, a
// superset; null when none can (utf8 has LF line ends only). Unless inList, a text
// without list items has none.
std::shared_ptr<const Alignments> offsetHazard(std::string_view utf8, bool inList = false);

} // namespace markdown
