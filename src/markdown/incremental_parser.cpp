#include "markdown/incremental_parser.h"
#include "markdown/recorder.h"

#include <md4c.h>

#include <algorithm>
#include <string>

namespace markdown {

namespace {

// A chunk that cannot end at the next boundary (a fence or an HTML block runs on) tries
// so many boundaries one by one, then twice as far each time.
constexpr int kBoundariesTriedOneByOne = 16;

bool isLineEnd(QChar c) { return c == u'\n' || c == u'\r'; }

// A line starting with this character at the left margin, after a blank line, can only
// begin a paragraph or a heading: it closes every list, quote and indented code above.
bool opensParagraph(QChar c)
{
    const char16_t u = c.unicode();
    if (u == u'#' || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'))
        return true;
    return u >= 0x80 && c.isLetter();
}

// Whether a chunk may begin at q: a line opening a paragraph after a blank line.
bool isBoundary(const QString &t, qsizetype q)
{
    if (q <= 0 || q >= t.size() || !opensParagraph(t.at(q)) || !isLineEnd(t.at(q - 1)))
        return false;
    qsizetype k = q - 1;
    if (t.at(k) == u'\n' && k > 0 && t.at(k - 1) == u'\r')
        --k;
    for (--k; k >= 0 && (t.at(k) == u' ' || t.at(k) == u'\t'); --k) {
    }
    return k < 0 || isLineEnd(t.at(k));
}

qsizetype nextBoundary(const QString &t, qsizetype from)
{
    for (qsizetype q = std::max<qsizetype>(from, 1); q < t.size(); ++q) {
        if (isLineEnd(t.at(q - 1)) && isBoundary(t, q))
            return q;
    }
    return t.size();
}

// Parses t[from, to) into blocks. Unless `to` ends the text, a sentinel line is parsed
// after it: when that line does not come back as a paragraph of its own, something
// open at `to` (a fence, an HTML block) runs on, and the chunk cannot end there.
bool parseChunk(const QString &t, qsizetype from, qsizetype to, std::vector<SourceBlock> &blocks)
{
    auto rec = std::make_shared<Recording>();
    std::string utf8 = QStringView(t).mid(from, to - from).toUtf8().toStdString();
    const bool sentinel = to < t.size();
    if (sentinel)
        utf8 += 'x';
    const std::size_t first = blocks.size();
    const std::size_t lastText = record(utf8, *rec, blocks);
    if (sentinel) {
        const bool clean = blocks.size() > first && lastText == utf8.size() - 1 && [&] {
            const SourceBlock &b = blocks.back();
            if (b.endEvent - b.firstEvent != 3)
                return false;
            const Event &e = rec->events[b.firstEvent];
            const Event &x = rec->events[b.firstEvent + 1];
            return e.ev == Ev::EnterBlock && e.type == MD_BLOCK_P && x.ev == Ev::Text && x.type == MD_TEXT_NORMAL
                    && x.textSize == 1;
        }();
        if (!clean) {
            blocks.resize(first);
            return false;
        }
        rec->arena.resize(rec->events[blocks.back().firstEvent + 1].textOffset);
        rec->events.resize(blocks.back().firstEvent);
        blocks.pop_back();
    }
    rec->events.shrink_to_fit();
    rec->arena.shrink_to_fit();
    for (std::size_t b = first; b < blocks.size(); ++b)
        blocks[b].recording = rec;
    return true;
}

} // namespace

IncrementalParser::Update IncrementalParser::reset(const QString &text)
{
    m_chunks.clear();
    return parseWhole(text);
}

IncrementalParser::Update IncrementalParser::parseWhole(const QString &text)
{
    const std::vector<SourceBlock> before = std::move(m_parsed.blocks);
    m_text = text;
    m_mayDefineLinks = text.contains(QLatin1String("]:"));
    if (m_mayDefineLinks) {
        m_parsed = parseInOneRun(text);
        m_chunks.assign(1, {0, text.size(), m_parsed.blocks.size()});
    } else {
        Parsed p = parseFrom(0, m_chunks.size(), 0);
        m_chunks = std::move(p.chunks);
        m_parsed.blocks = std::move(p.blocks);
    }
    Update u = splice(before, 0, before.size(), m_parsed.blocks.size());
    u.whole = true;
    return u;
}

// Chunks end at the first boundary where the parse is stable, tried in a fixed order,
// so that the chunks of a text do not depend on where an earlier parse of it began:
// md4c 0.4.8 carries some list state across blank lines, and a parse in other pieces
// could differ there.
IncrementalParser::Parsed IncrementalParser::parseFrom(qsizetype from, std::size_t firstStop, qsizetype delta) const
{
    const QString &t = m_text;
    Parsed out;
    std::size_t stop = firstStop;
    for (qsizetype cur = from; cur < t.size();) {
        qsizetype end = nextBoundary(t, cur + 1);
        const std::size_t firstBlock = out.blocks.size();
        for (int tried = 1; !parseChunk(t, cur, end, out.blocks); ++tried)
            end = nextBoundary(t, tried < kBoundariesTriedOneByOne ? end + 1 : cur + 2 * (end - cur));
        out.chunks.push_back({cur, end - cur, out.blocks.size() - firstBlock});
        // Where a chunk ends on a chunk start of the previous parse after the edit, the
        // rest of the text gives the same chunks as before.
        while (stop < m_chunks.size() && m_chunks[stop].start + delta < end)
            ++stop;
        if (stop < m_chunks.size() && m_chunks[stop].start + delta == end) {
            out.stop = stop;
            return out;
        }
        cur = end;
    }
    out.stop = m_chunks.size();
    return out;
}

IncrementalParser::Update IncrementalParser::splice(const std::vector<SourceBlock> &before, std::size_t first,
                                                    std::size_t oldEnd, std::size_t newEnd) const
{
    const std::vector<SourceBlock> &after = m_parsed.blocks;
    while (first < oldEnd && first < newEnd && before[first].hash == after[first].hash)
        ++first;
    while (oldEnd > first && newEnd > first && before[oldEnd - 1].hash == after[newEnd - 1].hash) {
        --oldEnd;
        --newEnd;
    }
    return {first, oldEnd - first, newEnd - first, false};
}

IncrementalParser::Update IncrementalParser::update(const QString &newText, qsizetype position, qsizetype removed,
                                                    qsizetype added)
{
    const qsizetype oldSize = m_text.size();
    if (position < 0 || removed < 0 || added < 0 || position + removed > oldSize
        || newText.size() != oldSize - removed + added || m_mayDefineLinks || m_chunks.empty())
        return parseWhole(newText);

    // From the chunk holding the character before the edit: the edit may change
    // whether the line it sits on can start a chunk.
    const auto startsAfter = [](qsizetype pos, const Chunk &c) { return pos < c.start; };
    const std::size_t a = position == 0
            ? 0
            : std::size_t(std::upper_bound(m_chunks.begin(), m_chunks.end(), position - 1, startsAfter)
                          - m_chunks.begin() - 1);
    // The parse may join the previous one at a chunk that starts after the edit.
    const std::size_t firstStop = std::max<std::size_t>(
            a + 1, std::size_t(std::upper_bound(m_chunks.begin(), m_chunks.end(), position + removed - 1, startsAfter)
                               - m_chunks.begin()));
    const qsizetype delta = added - removed;

    m_text = newText;
    Parsed p = parseFrom(m_chunks[a].start, firstStop, delta);
    const qsizetype regionStart = m_chunks[a].start;
    const qsizetype regionEnd = p.chunks.empty() ? regionStart : p.chunks.back().start + p.chunks.back().length;
    if (QStringView(newText).mid(regionStart, regionEnd - regionStart).contains(QLatin1String("]:")))
        return parseWhole(newText);

    std::size_t firstBlock = 0;
    for (std::size_t c = 0; c < a; ++c)
        firstBlock += m_chunks[c].blocks;
    std::size_t oldBlocksEnd = firstBlock;
    for (std::size_t c = a; c < p.stop; ++c)
        oldBlocksEnd += m_chunks[c].blocks;

    std::vector<SourceBlock> &blocks = m_parsed.blocks;
    // The changed range, found before the old blocks go.
    std::size_t first = firstBlock;
    std::size_t oldEnd = oldBlocksEnd;
    std::size_t newEnd = firstBlock + p.blocks.size();
    for (std::size_t k = 0; first < oldEnd && k < p.blocks.size() && blocks[first].hash == p.blocks[k].hash; ++k)
        ++first;
    for (std::size_t k = p.blocks.size(); oldEnd > first && newEnd > first && k > 0
         && blocks[oldEnd - 1].hash == p.blocks[k - 1].hash; --k) {
        --oldEnd;
        --newEnd;
    }

    const auto replaced = blocks.erase(blocks.begin() + std::ptrdiff_t(firstBlock),
                                       blocks.begin() + std::ptrdiff_t(oldBlocksEnd));
    blocks.insert(replaced, std::make_move_iterator(p.blocks.begin()), std::make_move_iterator(p.blocks.end()));

    for (std::size_t c = p.stop; c < m_chunks.size(); ++c)
        m_chunks[c].start += delta;
    const auto gone = m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(a), m_chunks.begin() + std::ptrdiff_t(p.stop));
    m_chunks.insert(gone, p.chunks.begin(), p.chunks.end());

    return {first, oldEnd - first, newEnd - first, false};
}

IncrementalParser::Update IncrementalParser::update(const QString &newText)
{
    const qsizetype common = std::min(m_text.size(), newText.size());
    qsizetype prefix = 0;
    while (prefix < common && m_text.at(prefix) == newText.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < common - prefix && m_text.at(m_text.size() - 1 - suffix) == newText.at(newText.size() - 1 - suffix))
        ++suffix;
    return update(newText, prefix, m_text.size() - prefix - suffix, newText.size() - prefix - suffix);
}

} // namespace markdown
