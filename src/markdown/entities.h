#pragma once

// Character references, decoded where our dialect asks for it (link and image
// destinations). Private to src/markdown.

#include <string>
#include <string_view>

namespace markdown {

// The UTF-8 text of a named reference given without "&" and ";", or null.
const char *namedEntity(std::string_view name);

// Appends the UTF-8 text of one reference ("&amp;", "&#35;", "&#x41;") to out; an
// unknown name stays as written, a number that is no character gives U+FFFD.
void appendDecodedEntity(std::string &out, std::string_view reference);

} // namespace markdown
