#include "markdown/chunk_text.h"

#include <QHashFunctions>

#include <algorithm>

namespace markdown {

namespace {

// A line starting with this character at the left margin, after a blank line, can only
// begin a paragraph (or link reference definitions) or a heading: it closes every list,
// quote and indented code above.
bool opensParagraph(QChar c)
{
    const char16_t u = c.unicode();
    if (u == u'#' || u == u'[' || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'))
        return true;
    return u >= 0x80 && c.isLetter();
}

} // namespace

// A line at the left margin that is a block of its own and interrupts whatever comes
// before: an ATX heading, or a thematic break of "*" or "_" (one of "-" may underline a
// heading). When what is above does not run on into a new line (the sentinel of
// parseChunk), it closes that too, blank line before it or not.
bool standsAlone(const QString &t, qsizetype q)
{
    const QChar c = t.at(q);
    qsizetype k = q;
    if (c == u'#') {
        while (k < t.size() && k < q + 7 && t.at(k) == u'#')
            ++k;
        return k - q <= 6 && (k == t.size() || t.at(k) == u' ' || t.at(k) == u'\t' || isLineEnd(t.at(k)));
    }
    if (c != u'*' && c != u'_')
        return false;
    int marks = 0;
    for (; k < t.size() && !isLineEnd(t.at(k)); ++k) {
        if (t.at(k) == c)
            ++marks;
        else if (t.at(k) != u' ' && t.at(k) != u'\t')
            return false;
    }
    return marks >= 3;
}

// Whether a chunk may begin at q: a line opening a paragraph after a blank line, or one
// that stands alone.
bool isBoundary(const QString &t, qsizetype q)
{
    if (q <= 0 || q >= t.size() || !isLineEnd(t.at(q - 1)))
        return false;
    if (standsAlone(t, q))
        return true;
    if (!opensParagraph(t.at(q)))
        return false;
    qsizetype k = q - 1;
    if (t.at(k) == u'\n' && k > 0 && t.at(k - 1) == u'\r')
        --k;
    for (--k; k >= 0 && (t.at(k) == u' ' || t.at(k) == u'\t'); --k) {
    }
    return k < 0 || isLineEnd(t.at(k));
}

// From `from`, the starts of up to `most` lines that stand alone, one after another,
// and the start of the line after the last of them.
std::vector<qsizetype> linesStandingAlone(const QString &t, qsizetype from, std::size_t most)
{
    std::vector<qsizetype> starts;
    qsizetype q = from;
    while (q < t.size() && starts.size() < most && standsAlone(t, q)) {
        starts.push_back(q);
        while (q < t.size() && !isLineEnd(t.at(q)))
            ++q;
        q = std::min(t.size(), q + (q + 1 < t.size() && t.at(q) == u'\r' && t.at(q + 1) == u'\n' ? 2 : 1));
    }
    if (!starts.empty())
        starts.push_back(q);
    return starts;
}

// The bytes md4c reads for a piece of text: its UTF-8 with every line end as one LF.
std::uint32_t normalizedBytes(QStringView text)
{
    std::uint32_t bytes = std::uint32_t(text.toUtf8().size());
    for (qsizetype k = 0; k + 1 < text.size(); ++k)
        bytes -= text.at(k) == u'\r' && text.at(k + 1) == u'\n' ? 1 : 0;
    return bytes;
}

qsizetype nextLineEnd(QStringView t, qsizetype from)
{
    qsizetype end = t.indexOf(u'\n', from);
    if (end < 0)
        end = t.size();
    const qsizetype cr = t.mid(from, end - from).indexOf(u'\r');
    return cr < 0 ? end : from + cr;
}

qsizetype nextBoundary(const QString &t, qsizetype from)
{
    qsizetype q = std::max<qsizetype>(from, 1);
    if (q < t.size() && !isLineEnd(t.at(q - 1)))
        q = nextLineEnd(t, q) + 1;
    for (; q < t.size(); q = nextLineEnd(t, q) + 1) {
        if (isBoundary(t, q))
            return q;
    }
    return t.size();
}

namespace {

qsizetype pastBlanks(QStringView line, qsizetype k)
{
    while (k < line.size() && (line.at(k) == u' ' || line.at(k) == u'\t'))
        ++k;
    return k;
}

// Past the label and colon that open a line ("[label]:"), or -1 when it has none.
qsizetype afterLabel(QStringView line)
{
    const qsizetype n = line.size();
    qsizetype k = 1;
    for (; k < n && line.at(k) != u']'; ++k) {
        const QChar c = line.at(k);
        if (c == u'[' || c == u'\\' || c.unicode() < 0x20 || c == u'\x7f')
            return -1;
    }
    const QChar first = line.at(1);
    if (k >= n || k == 1 || k > 500 || first.isSpace() || line.at(k - 1).isSpace() || k + 1 >= n
        || line.at(k + 1) != u':')
        return -1;
    return k + 2;
}

// The end of a destination without angle brackets at k; k when there is none.
qsizetype destinationEnd(QStringView line, qsizetype k)
{
    while (k < line.size() && line.at(k).unicode() > 0x20 && line.at(k).unicode() < 0x7f && line.at(k) != u'<'
           && line.at(k) != u'(' && line.at(k) != u')' && line.at(k) != u'\\')
        ++k;
    return k;
}

// Past a title at k and the blanks after it; -1 when there is none.
qsizetype afterTitle(QStringView line, qsizetype k)
{
    const qsizetype n = line.size();
    const QChar open = line.at(k);
    const QChar close = open == u'(' ? u')' : open;
    if (open != u'"' && open != u'\'' && open != u'(')
        return -1;
    for (++k; k < n && line.at(k) != close; ++k) {
        const QChar c = line.at(k);
        if (c == u'\\' || c == open || c.unicode() < 0x20)
            return -1;
    }
    return k >= n ? -1 : pastBlanks(line, k + 1);
}

// Whether [from, to) is a link reference definition that md4c takes whole from its one
// line: "[label]: destination", perhaps a title in quotes or parentheses, then blanks.
// Conservative: labels without brackets, backslashes or blanks at their ends, plain
// destinations.
bool isOneLineDefinition(QStringView line)
{
    const qsizetype n = line.size();
    if (n < 5 || line.at(0) != u'[')
        return false;
    const qsizetype label = afterLabel(line);
    if (label < 0)
        return false;
    const qsizetype dest = pastBlanks(line, label);
    const qsizetype k = destinationEnd(line, dest);
    if (k == dest)
        return false;
    if (k == n)
        return true;
    const qsizetype title = pastBlanks(line, k);
    if (title == k)
        return false;
    return title == n || afterTitle(line, title) == n;
}

// The line starting at q, without its line end; `next` is set to the next line's start.
QStringView lineAt(const QString &t, qsizetype q, qsizetype *next)
{
    const qsizetype end = nextLineEnd(t, q);
    *next = end < t.size() ? end + (t.at(end) == u'\r' && end + 1 < t.size() && t.at(end + 1) == u'\n' ? 2 : 1)
                           : t.size();
    return QStringView(t).mid(q, end - q);
}

// About one definition line in so many ends a chunk.
constexpr std::size_t kDefinitionsPerChunk = 16;
// Lines looked at past the chunk's start for an end.
constexpr int kDefinitionLinesLooked = 4096;

} // namespace

qsizetype definitionRunEnd(const QString &t, qsizetype from)
{
    qsizetype next = 0;
    if (from < 0 || from >= t.size() || !isOneLineDefinition(lineAt(t, from, &next)))
        return -1;
    for (int looked = 0; looked < kDefinitionLinesLooked && next < t.size(); ++looked) {
        const qsizetype q = next;
        const QStringView line = lineAt(t, q, &next);
        if (!isOneLineDefinition(line))
            return -1;
        if (qHash(line) % kDefinitionsPerChunk != 0)
            continue;
        qsizetype after = 0;
        const QStringView following = next < t.size() ? lineAt(t, next, &after) : QStringView();
        if (following.trimmed().isEmpty() || isOneLineDefinition(following))
            return q;
    }
    return -1;
}

// Lines md4c 0.4.8 reads with state that can reach far down a list: a blank line
// after a blank line, and an item with nothing on its first line (its rule that an
// item begins with at most one blank line looks at the blocks recorded so far).
bool hasListHazard(QStringView t)
{
    bool previousBlank = false;
    for (qsizetype k = 0; k <= t.size();) {
        qsizetype end = k;
        while (end < t.size() && t.at(end) != u'\n' && t.at(end) != u'\r')
            ++end;
        const QStringView line = t.mid(k, end - k).trimmed();
        const bool blank = line.isEmpty();
        if (blank && previousBlank && end < t.size())
            return true;
        if (!blank) {
            qsizetype m = 0;
            while (m < line.size() && line.at(m).isDigit())
                ++m;
            if ((m == 0 && line.size() == 1 && (line.at(0) == u'-' || line.at(0) == u'+' || line.at(0) == u'*'))
                || (m > 0 && m + 1 == line.size() && (line.at(m) == u'.' || line.at(m) == u')'))
                || line.endsWith(QLatin1String("[ ]")) || line.endsWith(QLatin1String("[x]"))
                || line.endsWith(QLatin1String("[X]")))
                return true;
        }
        previousBlank = blank;
        if (end >= t.size())
            break;
        k = end + 1;
    }
    return false;
}

} // namespace markdown
