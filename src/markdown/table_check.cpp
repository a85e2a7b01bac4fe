#include "markdown/table_check.h"
#include "markdown/recording.h"

#include <md4c.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace markdown {

namespace {

// Stands for the header's last cell in a probe: a byte no header text holds there.
constexpr char kMarker = '\x01';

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

// Past the block quote marks, list markers and blanks that open a line.
std::size_t afterContainerMarks(const std::string &s, std::size_t k, std::size_t end)
{
    for (;;) {
        while (k < end && isBlank(s[k]))
            ++k;
        if (k < end && s[k] == '>') {
            ++k;
            continue;
        }
        std::size_t m = k;
        if (m < end && (s[m] == '-' || s[m] == '+' || s[m] == '*')) {
            ++m;
        } else {
            while (m < end && m < k + 9 && s[m] >= '0' && s[m] <= '9')
                ++m;
            if (m == k || m >= end || (s[m] != '.' && s[m] != ')'))
                return k;
            ++m;
        }
        if (m >= end || !isBlank(s[m]))
            return k;
        k = m;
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

// Whether the line [k, end) can be the header row of a table without text: pipes and
// blanks after the container marks.
bool isEmptyHeaderRow(const std::string &s, std::size_t k, std::size_t end)
{
    k = afterContainerMarks(s, k, end);
    const std::string_view rest(s.data() + k, end - k);
    return rest.find('|') != std::string_view::npos && rest.find_first_not_of("| \t") == std::string_view::npos;
}

// Where the delimiter row that starts at line k has its first character, or nullopt
// when the line cannot be one.
std::optional<std::size_t> delimiterRowStart(const std::string &s, std::size_t k)
{
    const std::size_t end = lineEnd(s, k);
    while (k < end && (isBlank(s[k]) || s[k] == '>'))
        ++k;
    if (k >= end || std::string_view("|:-").find(s[k]) == std::string_view::npos)
        return std::nullopt;
    return k;
}

// A table without text starts at the first line after the text before it (and after
// the tables before it) that can be its header row above a delimiter row.
std::optional<std::size_t> emptyTableHeader(const std::string &s, std::size_t from)
{
    for (std::size_t k = from; k < s.size(); k = lineEnd(s, k) + 1) {
        const std::size_t end = lineEnd(s, k);
        if (end < s.size() && isEmptyHeaderRow(s, k, end) && delimiterRowStart(s, end + 1))
            return k;
    }
    return std::nullopt;
}

std::optional<TableLines> findLines(const std::string &s, const SeenTable &t, std::size_t after)
{
    TableLines l;
    if (t.headText < 0 && t.bodyText < 0) {
        const std::size_t from = t.textBefore > 0 ? lineEnd(s, t.textBefore - 1) + 1 : 0;
        const std::optional<std::size_t> header = emptyTableHeader(s, std::max(from, after));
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

// The header's cells as md4c splits them, when no code span, raw HTML, autolink or
// link (which keep their pipes) can be in it; else nullopt.
std::optional<std::uint32_t> plainHeaderCells(const std::string &s, const TableLines &l)
{
    const std::string_view line(s.data() + l.header, l.headerEnd - l.header);
    if (line.find_first_of("`<[") != std::string_view::npos)
        return std::nullopt;
    const std::size_t from = afterContainerMarks(s, l.header, l.headerEnd);
    std::size_t to = l.headerEnd;
    while (to > from && isBlank(s[to - 1]))
        --to;
    if (to - from < 2)
        return std::nullopt;
    std::uint32_t pipes = 0;
    for (std::size_t k = from; k < to; ++k)
        pipes += s[k] == '|' && !escaped(s, k, from) ? 1 : 0;
    const bool leading = s[from] == '|';
    const bool trailing = s[to - 1] == '|' && !escaped(s, to - 1, from);
    return pipes + 1 - (leading ? 1 : 0) - (trailing ? 1 : 0);
}

// The probe's view of its tables: whether each one's last header cell holds the
// marker where it was put.
struct ProbeReader
{
    const char *input = nullptr;
    std::vector<std::int64_t> markers;   // per table in order: offset of its marker, or -1
    std::vector<std::uint32_t> columns;  // per table: the columns md4c gave it
    std::vector<bool> lastHoldsMarker;
    std::size_t table = 0;
    std::uint32_t headCell = 0;
    bool inHead = false;

    static int enter(MD_BLOCKTYPE type, void *detail, void *userdata)
    {
        auto *p = static_cast<ProbeReader *>(userdata);
        if (type == MD_BLOCK_TABLE) {
            p->columns.push_back(static_cast<MD_BLOCK_TABLE_DETAIL *>(detail)->col_count);
            p->lastHoldsMarker.push_back(false);
            p->headCell = 0;
        } else if (type == MD_BLOCK_THEAD) {
            p->inHead = true;
        } else if (type == MD_BLOCK_TH && p->inHead) {
            ++p->headCell;
        }
        return 0;
    }
    static int leave(MD_BLOCKTYPE type, void *, void *userdata)
    {
        if (type == MD_BLOCK_THEAD)
            static_cast<ProbeReader *>(userdata)->inHead = false;
        return 0;
    }
    static int span(MD_SPANTYPE, void *, void *) { return 0; }
    static int text(MD_TEXTTYPE, const MD_CHAR *text, MD_SIZE, void *userdata)
    {
        auto *p = static_cast<ProbeReader *>(userdata);
        const std::size_t t = p->columns.size();
        if (!p->inHead || t == 0 || t > p->markers.size() || p->markers[t - 1] < 0)
            return 0;
        if (p->headCell == p->columns[t - 1] && text == p->input + p->markers[t - 1])
            p->lastHoldsMarker[t - 1] = true;
        return 0;
    }
};

// Header cells that md4c may split otherwise than by their pipes are counted by md4c
// itself: a copy of the text where each such header row ends in one more cell holding
// a marker and its delimiter row has one more column. The rows match when the marker
// is in the last column. Returns per table whether its rows match; all when unsure.
std::vector<bool> probeRows(const std::string &s, const std::vector<SeenTable> &tables,
                            const std::vector<std::optional<TableLines>> &lines, const std::vector<bool> &probed)
{
    std::string copy;
    copy.reserve(s.size() + 64);
    std::vector<std::int64_t> markers(tables.size(), -1);
    std::size_t done = 0;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        if (!probed[t])
            continue;
        const TableLines &l = *lines[t];
        std::size_t last = l.headerEnd;
        while (last > l.header && isBlank(s[last - 1]))
            --last;
        copy.append(s, done, l.headerEnd - done);
        const std::size_t headerEnd = copy.size();
        if (!(last > l.header && s[last - 1] == '|' && !escaped(s, last - 1, l.header)))
            copy += " |";
        markers[t] = std::int64_t(copy.size());
        copy += kMarker;
        // Both rows grow by whole multiples of 256 bytes with blanks at their ends, so
        // that every other line keeps its offset modulo 256 (see offsetHazard).
        copy.append((256 - (copy.size() - headerEnd) % 256) % 256, ' ');
        copy.append(s, l.headerEnd, l.delimiter - l.headerEnd);
        const std::size_t delimiter = copy.size();
        copy += '|';
        for (std::uint32_t c = 0; c <= tables[t].columns; ++c)
            copy += "---|";
        const std::size_t grown = copy.size() - delimiter;
        const std::size_t old = l.delimiterEnd - l.delimiter;
        copy.append((256 + old % 256 - grown % 256) % 256, ' ');
        done = l.delimiterEnd;
    }
    copy.append(s, done, std::string::npos);

    ProbeReader reader;
    reader.input = copy.data();
    reader.markers = markers;
    MD_PARSER parser{};
    parser.flags = kDialectFlags;
    parser.enter_block = ProbeReader::enter;
    parser.leave_block = ProbeReader::leave;
    parser.enter_span = ProbeReader::span;
    parser.leave_span = ProbeReader::span;
    parser.text = ProbeReader::text;
    md_parse(copy.data(), MD_SIZE(copy.size()), &parser, &reader);

    std::vector<bool> even(tables.size(), true);
    if (reader.columns.size() != tables.size())
        return even;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        if (probed[t])
            even[t] = reader.lastHoldsMarker[t] && reader.columns[t] == tables[t].columns + 1;
    }
    return even;
}

} // namespace

std::vector<std::size_t> unevenTables(const std::string &utf8, const std::vector<SeenTable> &tables)
{
    std::vector<std::size_t> rows;
    std::vector<std::optional<TableLines>> lines(tables.size());
    std::vector<bool> probed(tables.size(), false);
    bool probe = false;
    std::size_t after = 0;   // the end of the last table found
    for (std::size_t t = 0; t < tables.size(); ++t) {
        lines[t] = findLines(utf8, tables[t], after);
        if (!lines[t])
            continue;
        after = lines[t]->delimiterEnd;
        const std::optional<std::uint32_t> cells = plainHeaderCells(utf8, *lines[t]);
        if (!cells) {
            probed[t] = true;
            probe = true;
        } else if (*cells != tables[t].columns) {
            rows.push_back(lines[t]->delimiter);
        }
    }
    if (probe) {
        const std::vector<bool> even = probeRows(utf8, tables, lines, probed);
        for (std::size_t t = 0; t < tables.size(); ++t) {
            if (probed[t] && !even[t])
                rows.push_back(lines[t]->delimiter);
        }
    }
    return rows;
}

void breakDelimiterRow(std::string &utf8, std::size_t row, std::vector<InputFix> &fixes)
{
    fixes.push_back({row, utf8[row]});
    utf8[row] = ',';
}

} // namespace markdown
