// The HTML5 named character references (those written with a semicolon), sorted by
// name for a binary search; the table is made by scripts/make_entity_table.py.
#include "markdown/entities.h"

#include <algorithm>
#include <iterator>

namespace markdown {

namespace {

struct Entity
{
    const char *name;
    const char *utf8;
};

const Entity kEntities[] = {
#include "markdown/entity_table.inc"
};

} // namespace

const char *namedEntity(std::string_view name)
{
    const auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                                     [](const Entity &e, std::string_view n) { return std::string_view(e.name) < n; });
    if (it == std::end(kEntities) || std::string_view(it->name) != name)
        return nullptr;
    return it->utf8;
}

} // namespace markdown

namespace markdown {

namespace {

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

int digitValue(char d, bool hex)
{
    if (d >= '0' && d <= '9')
        return d - '0';
    if (hex && d >= 'a' && d <= 'f')
        return d - 'a' + 10;
    if (hex && d >= 'A' && d <= 'F')
        return d - 'A' + 10;
    return -1;
}

// The character a numeric reference's body ("#35", "#x41") names, U+FFFD for one that
// is no character; false when the body is not a number.
bool numericReference(std::string_view body, char32_t *out)
{
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty())
        return false;
    // md4c accepts at most 7 decimal or 6 hex digits, so this cannot overflow.
    char32_t c = 0;
    for (const char d : digits) {
        const int v = digitValue(d, hex);
        if (v < 0 || c > 0x10FFFF)
            return false;
        c = c * (hex ? 16 : 10) + char32_t(v);
    }
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    *out = c;
    return true;
}

} // namespace

void appendDecodedEntity(std::string &out, std::string_view ref)
{
    if (ref.size() < 3 || ref.front() != '&' || ref.back() != ';') {
        out += ref;
        return;
    }
    const std::string_view body = ref.substr(1, ref.size() - 2);
    if (body.front() != '#') {
        const char *text = namedEntity(body);
        out += text ? std::string_view(text) : ref;
        return;
    }
    char32_t c = 0;
    if (numericReference(body, &c))
        appendUtf8(out, c);
    else
        out += ref;
}

} // namespace markdown
