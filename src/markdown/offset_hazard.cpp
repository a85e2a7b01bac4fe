#include "markdown/offset_hazard.h"

#include <md4c.h>

#include <vector>

namespace markdown {

namespace {

struct Line
{
    std::size_t start = 0;
    std::size_t end = 0;   // its line end, or the end of the text
    bool blank = false;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A list marker at k: "-", "+", "*" or one to nine digits and "." or ")", then a
// blank or the line end. Returns where it ends, or k.
std::size_t afterListMarker(std::string_view s, std::size_t k, std::size_t end)
{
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
    return m >= end || isBlank(s[m]) ? m : k;
}

// One step past blanks, a quote mark, a list marker and a task box.
std::size_t pastPrefixStep(std::string_view s, std::size_t k, std::size_t end)
{
    while (k < end && isBlank(s[k]))
        ++k;
    if (k < end && s[k] == '>')
        ++k;
    k = afterListMarker(s, k, end);
    if (k + 3 <= end && s[k] == '[' && (s[k + 1] == ' ' || s[k + 1] == 'x' || s[k + 1] == 'X') && s[k + 2] == ']')
        k += 3;
    return k;
}

// Past blanks, quote marks, list markers and task boxes.
std::size_t contentStart(std::string_view s, const Line &l)
{
    std::size_t k = l.start;
    for (bool moved = true; moved && k < l.end;) {
        const std::size_t before = k;
        k = pastPrefixStep(s, k, l.end);
        moved = k != before;
    }
    return k;
}

// How many block quote marks open the line.
int quoteMarks(std::string_view s, const Line &l)
{
    int marks = 0;
    for (std::size_t k = l.start; k < l.end && (isBlank(s[k]) || s[k] == '>'); ++k)
        marks += s[k] == '>' ? 1 : 0;
    return marks;
}

// Whether a line after a blank line ends a list opened inside `marks` quote marks: it
// has fewer of them, or starts right after them with anything but a list marker.
bool closesList(std::string_view s, const Line &l, int marks)
{
    std::size_t k = l.start;
    for (int m = 0; m < marks; ++m) {
        while (k < l.end && isBlank(s[k]))
            ++k;
        if (k >= l.end || s[k] != '>')
            return true;
        ++k;
        if (k < l.end && isBlank(s[k]))
            ++k;
    }
    return k < l.end && !isBlank(s[k]) && afterListMarker(s, k, l.end) == k;
}

bool opensListItem(std::string_view s, const Line &l)
{
    std::size_t k = l.start;
    while (k < l.end && (isBlank(s[k]) || s[k] == '>'))
        ++k;
    return afterListMarker(s, k, l.end) != k;
}

// A line that may end a block on its own (a fence, an ATX heading, a setext underline
// or a thematic break, an HTML end), after which one blank line is already enough.
bool mayEndBlockAlone(std::string_view s, const Line &l)
{
    const std::size_t k = contentStart(s, l);
    const std::string_view rest = s.substr(k, l.end - k);
    if (rest.starts_with("```") || rest.starts_with("~~~") || rest.starts_with('#'))
        return true;
    if (rest.find_first_not_of("-*_= \t") == std::string_view::npos)
        return true;
    return s.substr(l.start, l.end - l.start).find('>') != std::string_view::npos;
}

// Where md4c may take the line to start (past blanks, quote marks, list markers, task
// boxes and heading marks, step by step) or to end (its line end, or before blanks).
void addOffsets(std::string_view s, const Line &l, std::vector<std::size_t> &out)
{
    std::size_t k = l.start;
    out.push_back(k);
    for (bool moved = true; moved && k < l.end;) {
        const std::size_t before = k;
        k = pastPrefixStep(s, k, l.end);
        while (k < l.end && s[k] == '#')
            ++k;
        moved = k != before;
        out.push_back(k);
    }
    std::size_t e = l.end;
    while (e > l.start && isBlank(s[e - 1]))
        --e;
    for (; e <= l.end; ++e)
        out.push_back(e);
}

} // namespace

namespace {

// The text's lines, and whether a list may be open at each: from a line that opens an
// item until one after a blank line starts at the list's margin with anything else.
struct ListLines
{
    std::vector<Line> lines;
    std::vector<bool> inItem;
    std::vector<int> itemMarks;   // the quote marks of the line that opened the list
};

ListLines listLines(std::string_view s, bool inList)
{
    ListLines out;
    bool open = inList;
    int marks = 0;
    for (std::size_t k = 0; k < s.size();) {
        Line l;
        l.start = k;
        l.end = s.find('\n', k);
        if (l.end == std::string_view::npos)
            l.end = s.size();
        // Lines of quote marks only are blank inside the quote.
        l.blank = s.substr(l.start, l.end - l.start).find_first_not_of(" \t>") == std::string_view::npos;
        if (!l.blank && opensListItem(s, l)) {
            open = true;
            marks = quoteMarks(s, l);
        } else if (!l.blank && !out.lines.empty() && out.lines.back().blank && closesList(s, l, marks)) {
            open = false;
        }
        out.lines.push_back(l);
        out.inItem.push_back(open);
        out.itemMarks.push_back(marks);
        k = l.end + 1;
    }
    return out;
}

// Whether the blank line i is one where md4c reads the record of the block before it
// while the list goes on after it.
bool readsRecordAt(std::string_view s, const ListLines &ll, std::size_t i)
{
    const std::vector<Line> &lines = ll.lines;
    if (!lines[i].blank || lines[i - 1].blank || !ll.inItem[i])
        return false;
    const bool twoBlank = i + 1 < lines.size() && lines[i + 1].blank;
    if (!twoBlank && !mayEndBlockAlone(s, lines[i - 1]))
        return false;
    std::size_t next = i + 1;
    while (next < lines.size() && lines[next].blank)
        ++next;
    return next != lines.size() && !closesList(s, lines[next], ll.itemMarks[i]);
}

} // namespace

std::shared_ptr<const Alignments> offsetHazard(std::string_view s, bool inList)
{
    const ListLines ll = listLines(s, inList);
    // The record read at a blank line is the last line of the block before it: the
    // line above the blank ones, or above a closing fence or setext underline. It only
    // matters when the next line would still be in the list.
    std::vector<std::size_t> offsets;
    for (std::size_t i = 1; i < ll.lines.size(); ++i) {
        if (!readsRecordAt(s, ll, i))
            continue;
        addOffsets(s, ll.lines[i - 1], offsets);
        if (i >= 2 && !ll.lines[i - 2].blank)
            addOffsets(s, ll.lines[i - 2], offsets);
    }
    if (offsets.empty())
        return nullptr;
    auto bad = std::make_shared<Alignments>();
    for (const std::size_t p : offsets)
        bad->set((std::size_t(MD_BLOCK_LI) - p) & 255);
    return bad;
}

} // namespace markdown
