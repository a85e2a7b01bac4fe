#include "markdown/incremental_parser.h"

#include "markdown/chunk_text.h"
#include "markdown/recorder.h"

#include <md4c.h>

#include <algorithm>
#include <string>

namespace markdown {

namespace {

// The piece of a chunk from one item on (the bytes from origin on; link definitions
// before), parsed with the same sentinel line as a chunk when it does not end the text:
// false when the sentinel does not come back alone.
bool recordPiece(std::string utf8, std::size_t origin, bool sentinel, Recording &rec, std::vector<SourceBlock> &blocks)
{
    if (sentinel)
        utf8 += 'x';
    const std::size_t lastText = record(utf8, rec, blocks, 0, origin);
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

// The items of a list from one that starts on an unchanged line before the edit (s)
// to one that starts after it (e) are parsed on their own, with the first line of e.
// md4c settles which container a line belongs to from the lines above it alone, so
// that line s opens an item as it did, and the lines up to e go as they go in the
// piece; when e still opens an item in the piece, everything from e on goes as before.
// Only whether the list is loose can still depend on the rest, so the piece must be
// as loose as the list was (a tight list stays tight, a loose piece keeps it loose).
// A table row is one line: the piece is the header row, the delimiter row and the
// rows from s to e, which must all stay rows of a table with the same header; s may be
// the edited row itself. In the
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
    // No line around the edit may have an offset md4c can misread, and the chunks after
    // it must read theirs as before at their new offsets.
    std::uint32_t byteDelta = 0;
    {
        qsizetype from = position;
        for (int lines = 0; from > 0 && lines < 3; --from)
            lines += newText.at(from - 1) == u'\n' ? 1 : 0;
        qsizetype to = position + added;
        for (int lines = 0; to < newText.size() && lines < 3; ++to)
            lines += newText.at(to) == u'\n' ? 1 : 0;
        const QStringView around = QStringView(newText).mid(from, to - from);
        if (around.contains(u'\r') || edit.removed.contains(u'\r')
            || offsetHazard(around.toUtf8().toStdString(), true))
            return false;
        byteDelta = std::uint32_t(QStringView(newText).mid(position, added).toUtf8().size() - edit.removed.toUtf8().size());
        for (std::size_t k = c + 1; k < m_chunks.size(); ++k) {
            const Chunk &later = m_chunks[k];
            const unsigned align = (later.align + byteDelta) & 255;
            if (later.hazard && align != later.align && ((*later.hazard)[later.align] || (*later.hazard)[align]))
                return false;
        }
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
        // A table row is a row under the header whatever the rows above it hold: the
        // edited row may begin the piece, the first one too.
        if (table)
            s = std::min(s, edited);
        if (s > edited || (table && bp.headStart < 0))
            return false;
        // md4c 0.4.8 reads an item's task box against the innermost container left open
        // by the item before: one that ends in a block quote takes the box for text.
        if (!table && s > 0
            && (parts[s - 1].start < 0
                || QStringView(newText)
                           .mid(chunk.start + parts[s - 1].start, parts[s].start - parts[s - 1].start)
                           .contains(u'>')))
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
        // Where a definition may be made or lost, the chunk is parsed again whole.
        const QString aroundEdit = newText.mid(position - 1, position > 0 ? 1 : 0) + edit.removed
                + newText.mid(position + added, 1);
        if (piece.contains(u'\r') || mayDefine(piece) || mayDefine(aroundEdit))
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
            const QString whole = prefix + text;
            std::optional<std::string> prelude = std::string();
            if (!m_links.empty())
                prelude = m_links.prelude(scanLabels(whole));
            if (!prelude || !recordPiece(*prelude + whole.toUtf8().toStdString(), prelude->size(), sentinel, *rec, got))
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
        m_chunks[c].bytes += byteDelta;
        m_chunks[c].labels.reset();
        for (std::size_t k = c + 1; k < m_chunks.size(); ++k) {
            m_chunks[k].start += delta;
            m_chunks[k].align = std::uint8_t((m_chunks[k].align + byteDelta) & 255);
        }
        m_size = newText.size();
        *out = {b, same ? 0u : 1u, same ? 0u : 1u, false, true};
        return true;
    }
    return false;
}

} // namespace markdown
