#include "markdown/table_check.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace markdown {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::size_t lineStart(const std::string &s, std::size_t offset)
{
    const std::size_t nl = offset == 0 ? std::string::npos : s.rfind('\n', offset - 1);
    return nl == std::string::npos ? 0 : nl + 1;
}

std::size_t lineEnd(const std::string &s, std::size_t start)
{
    const std::size_t nl = s.find('\n', start);
    return nl == std::string::npos ? s.size() : nl;
}

bool escaped(const std::string &s, std::size_t at, std::size_t from)
{
    std::size_t slashes = 0;
    for (std::size_t k = at; k > from && s[k - 1] == '\\'; --k)
        ++slashes;
    return slashes % 2 == 1;
}

std::size_t pastBlanks(const std::string &s, std::size_t k, std::size_t end)
{
    while (k < end && isBlank(s[k]))
        ++k;
    return k;
}

// The end of a list marker at k ("-", "+", "*", or up to nine digits and "." or ")"),
// or k when there is none.
std::size_t listMarkerEnd(const std::string &s, std::size_t k, std::size_t end)
{
    if (k < end && (s[k] == '-' || s[k] == '+' || s[k] == '*'))
        return k + 1;
    std::size_t m = k;
    while (m < end && m < k + 9 && s[m] >= '0' && s[m] <= '9')
        ++m;
    if (m == k || m >= end || (s[m] != '.' && s[m] != ')'))
        return k;
    return m + 1;
}

// A task box after the marker, as md4c takes it off the item's first line.
std::size_t pastTaskBox(const std::string &s, std::size_t k, std::size_t end)
{
    if (k + 3 < end && s[k] == '[' && (s[k + 1] == ' ' || s[k + 1] == 'x' || s[k + 1] == 'X') && s[k + 2] == ']'
        && isBlank(s[k + 3]))
        return k + 3;
    return k;
}

// Past the block quote marks, list markers, task boxes and blanks that open a line.
std::size_t afterContainerMarks(const std::string &s, std::size_t k, std::size_t end)
{
    for (;;) {
        k = pastBlanks(s, k, end);
        if (k < end && s[k] == '>') {
            ++k;
            continue;
        }
        const std::size_t m = listMarkerEnd(s, k, end);
        if (m == k || m >= end || !isBlank(s[m]))
            return k;
        k = pastTaskBox(s, pastBlanks(s, m, end), end);
    }
}

// The lines of one table: where its header row and its delimiter row begin.
struct TableLines
{
    std::size_t header = 0;
    std::size_t headerEnd = 0;
    std::size_t delimiter = 0;       // the first character after the container marks
    std::size_t delimiterEnd = 0;
};

// Where the delimiter row that starts at line k has its first character after the
// container marks, or nullopt when the line cannot be one: pipes, colons and dashes.
std::optional<std::size_t> delimiterRowStart(const std::string &s, std::size_t k)
{
    const std::size_t end = lineEnd(s, k);
    while (k < end && (isBlank(s[k]) || s[k] == '>'))
        ++k;
    const std::string_view rest(s.data() + k, end - k);
    if (rest.find('-') == std::string_view::npos || rest.find_first_not_of("|:- \t") != std::string_view::npos)
        return std::nullopt;
    return k;
}

// A table none of whose cells md4c gave text lies between the text before it (and the
// tables before it) and the text after it, where no other block holds a pipe: its
// header row is the first line there with a pipe above a delimiter row.
std::optional<std::size_t> textlessTableHeader(const std::string &s, std::size_t from, std::size_t to)
{
    for (std::size_t k = from; k < to && k < s.size(); k = lineEnd(s, k) + 1) {
        const std::size_t end = lineEnd(s, k);
        if (end < s.size() && std::string_view(s.data() + k, end - k).find('|') != std::string_view::npos
            && delimiterRowStart(s, end + 1))
            return k;
    }
    return std::nullopt;
}

std::optional<TableLines> findLines(const std::string &s, const SeenTable &t, std::size_t after)
{
    TableLines l;
    if (t.headText < 0 && t.bodyText < 0) {
        const std::size_t from = t.textBefore > 0 ? lineEnd(s, t.textBefore - 1) + 1 : 0;
        const std::size_t to = t.textAfter < s.size() ? lineStart(s, t.textAfter) : s.size();
        const std::optional<std::size_t> header = textlessTableHeader(s, std::max(from, after), to);
        if (!header)
            return std::nullopt;
        l.header = *header;
    } else if (t.headText >= 0) {
        l.header = lineStart(s, std::size_t(t.headText));
    } else if (t.bodyText >= 0) {
        // Each row is one line: the delimiter row and the header row are above.
        l.header = lineStart(s, std::size_t(t.bodyText));
        for (std::uint32_t up = 0; up <= t.bodyRow; ++up) {
            if (l.header == 0)
                return std::nullopt;
            l.header = lineStart(s, l.header - 1);
        }
    }
    l.headerEnd = lineEnd(s, l.header);
    if (l.headerEnd >= s.size())
        return std::nullopt;
    const std::optional<std::size_t> delimiter = delimiterRowStart(s, l.headerEnd + 1);
    if (!delimiter)
        return std::nullopt;
    l.delimiter = *delimiter;
    l.delimiterEnd = lineEnd(s, l.headerEnd + 1);
    return l;
}

// The header's cells as GFM counts them: split at every pipe not escaped by a
// backslash, whatever inline it is in (md4c keeps the pipes of code spans, HTML and
// links, whose meaning can even depend on definitions made by tables found uneven);
// a pipe at either end only closes the row. Zero for a row of a lone pipe.
std::uint32_t headerCells(const std::string &s, const TableLines &l)
{
    const std::size_t from = afterContainerMarks(s, l.header, l.headerEnd);
    std::size_t to = l.headerEnd;
    while (to > from && isBlank(s[to - 1]))
        --to;
    if (to <= from)
        return 0;
    std::uint32_t pipes = 0;
    for (std::size_t k = from; k < to; ++k)
        pipes += s[k] == '|' && !escaped(s, k, from) ? 1 : 0;
    const bool leading = s[from] == '|';
    const bool trailing = s[to - 1] == '|' && !escaped(s, to - 1, from);
    return pipes + 1 - (leading ? 1 : 0) - (trailing ? 1 : 0);
}

} // namespace

std::vector<std::size_t> unevenTables(const std::string &utf8, const std::vector<SeenTable> &tables)
{
    std::vector<std::size_t> rows;
    std::size_t after = 0;   // the end of the last table found
    for (const SeenTable &table : tables) {
        const std::optional<TableLines> lines = findLines(utf8, table, after);
        if (!lines)
            continue;
        after = lines->delimiterEnd;
        if (headerCells(utf8, *lines) != table.columns)
            rows.push_back(lines->delimiter);
    }
    return rows;
}

void breakDelimiterRow(std::string &utf8, std::size_t row, std::vector<InputFix> &fixes)
{
    fixes.push_back({row, utf8[row]});
    utf8[row] = ',';
}

} // namespace markdown
