#include "markdown/incremental_parser.h"

#include "markdown/splice.h"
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

// Parses t[from, to) into blocks. Unless `to` ends the text, a sentinel line is parsed
// after it: when that line does not come back as a paragraph of its own, something
// open at `to` (a fence, an HTML block) runs on, and the chunk cannot end there.
bool parseChunk(const QString &t, qsizetype from, qsizetype to, std::vector<SourceBlock> &blocks,
                bool *partsEditable)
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
    bool parts = false;
    for (std::size_t b = first; b < blocks.size(); ++b) {
        blocks[b].recording = rec;
        parts = parts || blocks[b].parts;
    }
    *partsEditable = parts && !hasAutolinkTrigger(utf8) && !hasListHazard(QStringView(t).mid(from, to - from));
    return true;
}

// The piece of a chunk from one item on, parsed with the same sentinel line as a chunk
// when it does not end the text: false when the sentinel does not come back alone.
bool recordPiece(std::string utf8, bool sentinel, Recording &rec, std::vector<SourceBlock> &blocks)
{
    if (sentinel)
        utf8 += 'x';
    const std::size_t lastText = record(utf8, rec, blocks, 0);
    if (!sentinel)
        return true;
    if (blocks.empty() || lastText != utf8.size() - 1)
        return false;
    const SourceBlock &b = blocks.back();
    if (b.endEvent - b.firstEvent != 3)
        return false;
    const Event &e = rec.events[b.firstEvent];
    const Event &x = rec.events[b.firstEvent + 1];
    if (e.ev != Ev::EnterBlock || e.type != MD_BLOCK_P || x.ev != Ev::Text || x.type != MD_TEXT_NORMAL
        || x.textSize != 1)
        return false;
    blocks.pop_back();
    return true;
}

} // namespace

IncrementalParser::Update IncrementalParser::reset(const QString &text)
{
    m_chunks.clear();
    return parseWhole(text);
}

IncrementalParser::Update IncrementalParser::adopt(IncrementalParser &&other)
{
    const std::vector<SourceBlock> before = std::move(m_parsed.blocks);
    *this = std::move(other);
    Update u = splice(before, 0, before.size(), m_parsed.blocks.size());
    u.whole = true;
    return u;
}

IncrementalParser::Update IncrementalParser::parseWhole(const QString &text)
{
    const std::vector<SourceBlock> before = std::move(m_parsed.blocks);
    m_size = text.size();
    m_mayDefineLinks = text.contains(QLatin1String("]:"));
    if (m_mayDefineLinks) {
        m_parsed = parseInOneRun(text);
        m_chunks.assign(1, {0, text.size(), m_parsed.blocks.size(), false});
    } else {
        Parsed p = parseFrom(text, 0, m_chunks.size(), 0);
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
IncrementalParser::Parsed IncrementalParser::parseFrom(const QString &t, qsizetype from, std::size_t firstStop,
                                                      qsizetype delta) const
{
    Parsed out;
    std::size_t stop = firstStop;
    for (qsizetype cur = from; cur < t.size();) {
        qsizetype end = nextBoundary(t, cur + 1);
        const std::size_t firstBlock = out.blocks.size();
        bool partsEditable = false;
        for (int tried = 1; !parseChunk(t, cur, end, out.blocks, &partsEditable); ++tried)
            end = nextBoundary(t, tried < kBoundariesTriedOneByOne ? end + 1 : cur + 2 * (end - cur));
        out.chunks.push_back({cur, end - cur, out.blocks.size() - firstBlock, partsEditable});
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

IncrementalParser::Update IncrementalParser::update(const QString &newText, const TextEdit &edit)
{
    const qsizetype position = edit.position;
    const qsizetype removed = edit.removed.size();
    const qsizetype added = edit.added;
    const qsizetype oldSize = m_size;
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

    Update partial;
    if (updateParts(newText, edit, &partial))
        return partial;

    m_size = newText.size();
    Parsed p = parseFrom(newText, m_chunks[a].start, firstStop, delta);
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

    spliceInto(blocks, firstBlock, oldBlocksEnd, std::move(p.blocks));
    if (delta != 0) {
        for (std::size_t c = p.stop; c < m_chunks.size(); ++c)
            m_chunks[c].start += delta;
    }
    spliceInto(m_chunks, a, p.stop, std::move(p.chunks));

    return {first, oldEnd - first, newEnd - first, false};
}

// The items of a list from one that starts on an unchanged line before the edit (s)
// to one that starts after it (e) are parsed on their own, with the first line of e.
// md4c settles which container a line belongs to from the lines above it alone, so
// that line s opens an item as it did, and the lines up to e go as they go in the
// piece; when e still opens an item in the piece, everything from e on goes as before.
// Only whether the list is loose can still depend on the rest, so the piece must be
// as loose as the list was (a tight list stays tight, a loose piece keeps it loose).
// A table row is one line: the piece is the header row, the delimiter row and the
// rows from s to e, which must all stay rows of a table with the same header. In the
// last item the piece runs to the end of the chunk, whose end must stay a chunk end.
// Not in chunks with bare-link triggers (their budget spans whole runs of lines) or
// with lines hasListHazard names; anything else falls back to parsing the chunk.
bool IncrementalParser::updateParts(const QString &newText, const TextEdit &edit, Update *out)
{
    const qsizetype position = edit.position;
    const qsizetype removed = edit.removed.size();
    const qsizetype added = edit.added;
    const auto startsAfter = [](qsizetype pos, const Chunk &c) { return pos < c.start; };
    const std::size_t c = std::size_t(std::upper_bound(m_chunks.begin(), m_chunks.end(), position, startsAfter)
                                      - m_chunks.begin()) - 1;
    if (c >= m_chunks.size() || !m_chunks[c].partsEditable)
        return false;
    const Chunk chunk = m_chunks[c];
    const qsizetype r = position - chunk.start;
    const qsizetype rEnd = r + removed;
    const qsizetype delta = added - removed;
    if (rEnd > chunk.length || (rEnd == chunk.length && c + 1 < m_chunks.size()))
        return false;
    // A new bare-link trigger would change what the budget hides in the whole run.
    {
        const qsizetype from = std::max<qsizetype>(0, position - 4);
        const std::string around = QStringView(newText).mid(from, position + added + 4 - from).toUtf8().toStdString();
        if (hasAutolinkTrigger(around))
            return false;
    }
    {
        // The edited lines and those beside them, as hasListHazard reads them.
        qsizetype from = position;
        for (int lines = 0; from > 0 && lines < 2; --from)
            lines += newText.at(from - 1) == u'\n' ? 1 : 0;
        qsizetype to = position + added;
        for (int lines = 0; to < newText.size() && lines < 2; ++to)
            lines += newText.at(to) == u'\n' ? 1 : 0;
        if (hasListHazard(QStringView(newText).mid(from, to - from)))
            return false;
    }
    std::size_t firstBlock = 0;
    for (std::size_t k = 0; k < c; ++k)
        firstBlock += m_chunks[k].blocks;

    for (std::size_t b = firstBlock; b < firstBlock + chunk.blocks; ++b) {
        const SourceBlock &block = m_parsed.blocks[b];
        if (!block.parts)
            continue;
        const BlockParts &bp = *block.parts;
        const std::vector<BlockPart> &parts = bp.parts;
        const Event &head = block.recording->events[block.firstEvent];
        const bool table = head.type == MD_BLOCK_TABLE;
        if (parts.front().start > r)
            return false;   // before this block: later blocks start later still
        const auto laterHolds = [&] {
            for (std::size_t k = b + 1; k < firstBlock + chunk.blocks; ++k) {
                const SourceBlock &later = m_parsed.blocks[k];
                if (later.parts && later.parts->parts.front().start >= 0)
                    return later.parts->parts.front().start <= r;
            }
            return false;
        };
        if (laterHolds())
            continue;
        std::size_t edited = parts.size();
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if (parts[k].start >= 0 && parts[k].start <= r)
                edited = k;
            else if (parts[k].start > r)
                break;
        }
        if (edited == parts.size())
            continue;
        // s: an item whose first line, line end included, comes before the edit.
        std::size_t s = edited + 1;
        for (std::size_t k = edited + 1, tries = 0; k-- > 0 && tries < 4; ++tries) {
            if (parts[k].start < 0)
                break;
            const qsizetype nl = newText.indexOf(u'\n', chunk.start + parts[k].start);
            if (nl >= 0 && nl < position) {
                s = k;
                break;
            }
        }
        // e: the next item that begins after the edit; in the last item, the piece runs
        // to the end of the chunk instead, whose end must stay where a chunk may end.
        std::size_t e = parts.size();
        for (std::size_t k = edited + 1; k < parts.size(); ++k) {
            if (parts[k].start > rEnd) {
                e = k;
                break;
            }
            if (k >= edited + 8)
                return false;
        }
        if (s > edited || (table && bp.headStart < 0))
            return false;
        const bool toEnd = e == parts.size();
        const qsizetype chunkEnd = chunk.start + chunk.length + delta;
        const bool sentinel = toEnd && chunkEnd < newText.size();
        if (sentinel && !isBoundary(newText, chunkEnd))
            return false;
        const std::size_t following = firstBlock + chunk.blocks - b - 1;   // blocks after it in the chunk

        const qsizetype sAt = chunk.start + parts[s].start;
        const qsizetype eAt = toEnd ? chunkEnd : chunk.start + parts[e].start + delta;
        qsizetype eLineEnd = toEnd ? chunkEnd : newText.indexOf(u'\n', eAt);
        eLineEnd = eLineEnd < 0 ? newText.size() : (toEnd ? eLineEnd : eLineEnd + 1);
        const QStringView piece = QStringView(newText).mid(sAt, eLineEnd - sAt);
        if (piece.contains(u'\r') || piece.contains(QLatin1String("]:")))
            return false;
        // A table piece goes under the header and delimiter rows.
        QString prefix = table ? newText.mid(chunk.start + bp.headStart, parts[0].start - bp.headStart) : QString();
        std::size_t skip = 0;   // items of the prefix
        auto rec = std::make_shared<Recording>();
        std::vector<SourceBlock> got;
        // The piece's own list or table, followed by the blocks that followed it before.
        const auto parsePiece = [&](QStringView text) -> const BlockParts * {
            rec = std::make_shared<Recording>();
            got.clear();
            if (!recordPiece((prefix + text).toUtf8().toStdString(), sentinel, *rec, got))
                return nullptr;
            if (got.size() != 1 + (toEnd ? following : 0) || !got[0].parts)
                return nullptr;
            for (std::size_t k = 1; k < got.size(); ++k) {
                if (got[k].hash != m_parsed.blocks[b + k].hash)
                    return nullptr;
            }
            return got[0].parts.get();
        };
        const BlockParts *wp = parsePiece(piece);
        if (!wp || rec->events[got[0].firstEvent].type != head.type)
            return false;
        if (table ? wp->headHash != bp.headHash
                  : (rec->events[got[0].firstEvent].b & ListLoose) != (head.b & ListLoose)) {
            // A list loose elsewhere: when the piece was tight before the edit too, what
            // makes the list loose lies outside it, and the piece is parsed loose after an
            // item of its own and a blank line.
            if (table || !(head.b & ListLoose))
                return false;
            // The piece as it was: the edit's removed characters in place of its added ones.
            const qsizetype oldEnd = toEnd ? chunk.start + chunk.length : chunk.start + parts[e].start;
            const QString oldPiece = QStringView(newText).mid(sAt, position - sAt) + edit.removed
                    + QStringView(newText).mid(position + added, oldEnd + delta - position - added);
            const QStringView eLine = piece.mid(eAt - sAt);
            if (!parsePiece(QString(oldPiece + eLine)) || (rec->events[got[0].firstEvent].b & ListLoose))
                return false;
            qsizetype marker = 0;
            while (marker < piece.size() && piece.at(marker) == u' ')
                ++marker;
            while (marker < piece.size() && piece.at(marker) != u' ' && piece.at(marker) != u'\t')
                ++marker;
            prefix = piece.left(marker) + QStringLiteral(" x\n\n");
            skip = 1;
            wp = parsePiece(piece);
            if (!wp || rec->events[got[0].firstEvent].type != head.type
                || !(rec->events[got[0].firstEvent].b & ListLoose))
                return false;
        }
        // The piece's items, less that of e.
        const std::size_t pieceEnd = toEnd ? wp->parts.size() : wp->parts.size() - 1;
        if (wp->parts.size() < skip + (toEnd ? 1 : 2))
            return false;
        for (const BlockPart &p : wp->parts) {
            if (p.start < 0)
                return false;
        }
        if (wp->parts[skip].start != prefix.size()
            || (!toEnd && wp->parts.back().start != prefix.size() + (eAt - sAt)))
            return false;

        // Whether a block has parts depends on how many it has.
        const std::size_t pieceParts = pieceEnd - skip;
        if (parts.size() - (e - s) + pieceParts < kMinParts)
            return false;

        // Splice the items of the piece in.
        auto nbp = std::make_shared<BlockParts>();
        nbp->headEnd = bp.headEnd;
        nbp->tailBegin = bp.tailBegin;
        nbp->headHash = bp.headHash;
        nbp->tailHash = bp.tailHash;
        nbp->headStart = bp.headStart;
        nbp->parts.reserve(parts.size() - (e - s) + pieceParts);
        nbp->parts.insert(nbp->parts.end(), parts.begin(), parts.begin() + std::ptrdiff_t(s));
        std::uint32_t textSize = block.textSize;
        for (std::size_t k = s; k < e; ++k)
            textSize -= parts[k].textSize;
        for (std::size_t k = skip; k < pieceEnd; ++k) {
            BlockPart p = wp->parts[k];
            p.recording = rec;
            p.start = p.start - prefix.size() + parts[s].start;
            textSize += p.textSize;
            nbp->parts.push_back(std::move(p));
        }
        for (std::size_t k = e; k < parts.size(); ++k) {
            BlockPart p = parts[k];
            if (p.start >= 0)
                p.start += delta;
            nbp->parts.push_back(std::move(p));
        }
        SourceBlock changed = block;
        changed.hash = hashParts(*nbp);
        changed.textSize = textSize;
        changed.parts = std::move(nbp);
        const bool same = changed.hash == block.hash;
        m_parsed.blocks[b] = std::move(changed);

        // Later blocks of the chunk moved with the edit.
        for (std::size_t k = b + 1; k < firstBlock + chunk.blocks; ++k) {
            SourceBlock &later = m_parsed.blocks[k];
            if (!later.parts)
                continue;
            auto shifted = std::make_shared<BlockParts>(*later.parts);
            if (shifted->headStart >= 0)
                shifted->headStart += delta;
            for (BlockPart &p : shifted->parts) {
                if (p.start >= 0)
                    p.start += delta;
            }
            later.parts = std::move(shifted);
        }
        m_chunks[c].length += delta;
        for (std::size_t k = c + 1; k < m_chunks.size(); ++k)
            m_chunks[k].start += delta;
        m_size = newText.size();
        *out = {b, same ? 0u : 1u, same ? 0u : 1u, false, true};
        return true;
    }
    return false;
}

} // namespace markdown
