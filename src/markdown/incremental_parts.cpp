#include "markdown/incremental_parser.h"

#include "markdown/chunk_text.h"
#include "markdown/recorder.h"

#include <md4c.h>

#include <algorithm>
#include <memory>
#include <optional>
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

// An edit inside one chunk, with its places from the chunk's start.
struct ChunkEdit
{
    ChunkEdit(const QString &text, const TextEdit &edit, qsizetype chunkStart, qsizetype chunkLength)
        : text(text), edit(edit), position(edit.position), added(edit.added),
          delta(edit.added - edit.removed.size()), chunkStart(chunkStart), chunkLength(chunkLength),
          r(edit.position - chunkStart), rEnd(edit.position - chunkStart + edit.removed.size())
    {
    }

    const QString &text;   // the new text
    const TextEdit &edit;
    qsizetype position;
    qsizetype added;
    qsizetype delta;
    qsizetype chunkStart;
    qsizetype chunkLength;   // before the edit
    qsizetype r;             // where the edit begins in the chunk
    qsizetype rEnd;          // where the removed text ended in the chunk
};

// The lines the edit touched and so many beside them on each side.
QStringView linesAround(const ChunkEdit &x, int lines)
{
    qsizetype from = x.position;
    for (int n = 0; from > 0 && n < lines; --from)
        n += x.text.at(from - 1) == u'\n' ? 1 : 0;
    qsizetype to = x.position + x.added;
    for (int n = 0; to < x.text.size() && n < lines; ++to)
        n += x.text.at(to) == u'\n' ? 1 : 0;
    return QStringView(x.text).mid(from, to - from);
}

// A new bare-link trigger would change what the budget hides in the whole run.
bool addsAutolinkTrigger(const ChunkEdit &x)
{
    const qsizetype from = std::max<qsizetype>(0, x.position - 4);
    const std::string around = QStringView(x.text).mid(from, x.position + x.added + 4 - from).toUtf8().toStdString();
    return hasAutolinkTrigger(around);
}

// The edited lines and those beside them, as hasListHazard reads them.
bool nearListHazard(const ChunkEdit &x)
{
    return hasListHazard(linesAround(x, 2));
}

// No line around the edit may have an offset md4c can misread.
bool nearOffsetHazard(const ChunkEdit &x)
{
    const QStringView around = linesAround(x, 3);
    return around.contains(u'\r') || x.edit.removed.contains(u'\r') || offsetHazard(around.toUtf8().toStdString(), true);
}

std::uint32_t utf8Delta(const ChunkEdit &x)
{
    return std::uint32_t(QStringView(x.text).mid(x.position, x.added).toUtf8().size() - x.edit.removed.toUtf8().size());
}

// The item the edit begins in, or parts.size() when that cannot be told.
std::size_t editedItem(const std::vector<BlockPart> &parts, qsizetype r)
{
    std::size_t edited = parts.size();
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (parts[k].start >= 0 && parts[k].start <= r)
            edited = k;
        else if (parts[k].start > r)
            break;
    }
    return edited;
}

// s: an item whose first line, line end included, comes before the edit (edited + 1:
// none near it).
std::size_t firstPieceItem(const ChunkEdit &x, const std::vector<BlockPart> &parts, std::size_t edited)
{
    for (std::size_t k = edited + 1, tries = 0; k-- > 0 && tries < 4; ++tries) {
        if (parts[k].start < 0)
            break;
        const qsizetype nl = x.text.indexOf(u'\n', x.chunkStart + parts[k].start);
        if (nl >= 0 && nl < x.position)
            return k;
    }
    return edited + 1;
}

// e: the next item that begins after the edit, or parts.size() in the last item; false
// when it lies too far on.
bool itemAfterEdit(const std::vector<BlockPart> &parts, std::size_t edited, qsizetype rEnd, std::size_t *e)
{
    *e = parts.size();
    for (std::size_t k = edited + 1; k < parts.size(); ++k) {
        if (parts[k].start > rEnd) {
            *e = k;
            return true;
        }
        if (k >= edited + 8)
            return false;
    }
    return true;
}

// md4c 0.4.8 reads an item's task box against the innermost container left open by the
// item before: one that ends in a block quote takes the box for text.
bool taskBoxHolds(const ChunkEdit &x, const std::vector<BlockPart> &parts, std::size_t s)
{
    if (s == 0)
        return true;
    if (parts[s - 1].start < 0)
        return false;
    return !QStringView(x.text)
                    .mid(x.chunkStart + parts[s - 1].start, parts[s].start - parts[s - 1].start)
                    .contains(u'>');
}

// Where a definition may be made or lost, the chunk is parsed again whole.
bool mayChangeDefinitions(const ChunkEdit &x, QStringView piece)
{
    const QString aroundEdit = x.text.mid(x.position - 1, x.position > 0 ? 1 : 0) + x.edit.removed
            + x.text.mid(x.position + x.added, 1);
    return piece.contains(u'\r') || mayDefine(piece) || mayDefine(aroundEdit);
}

// The items [s, e) of a long list or table parsed again, and the text parsed for them:
// from the first line of s through the first line of e, or to the end of the chunk.
struct Piece
{
    std::size_t s = 0;
    std::size_t e = 0;
    bool toEnd = false;      // from s to the end of the chunk
    bool sentinel = false;   // parsed with the sentinel line: the chunk does not end the text
    qsizetype sAt = 0;
    qsizetype eAt = 0;
    QStringView text;
};

// Replaces the items an edit reaches in one long list or table of a chunk with those of
// the piece parsed on its own.
class PartsSplice
{
public:
    PartsSplice(const ChunkEdit &edit, std::vector<SourceBlock> &blocks, LinkTable &links,
                std::size_t firstBlock, std::size_t endBlock)
        : m_edit(edit), m_blocks(blocks), m_links(links), m_first(firstBlock), m_end(endBlock)
    {
    }

    // The block whose items were replaced, or npos when that cannot be done.
    std::size_t run()
    {
        for (std::size_t b = m_first; b < m_end; ++b) {
            if (!m_blocks[b].parts)
                continue;
            const Outcome o = tryBlock(b);
            if (o == Outcome::Fail)
                return std::size_t(-1);
            if (o == Outcome::Done)
                return b;
        }
        return std::size_t(-1);
    }

    // The replaced block hashes as before.
    bool same() const { return m_same; }

private:
    enum class Outcome { NotHere, Fail, Done };

    Outcome tryBlock(std::size_t b)
    {
        const SourceBlock &block = m_blocks[b];
        const std::vector<BlockPart> &parts = block.parts->parts;
        if (parts.front().start > m_edit.r)
            return Outcome::Fail;   // before this block: later blocks start later still
        if (laterBlockHolds(b))
            return Outcome::NotHere;
        const std::size_t edited = editedItem(parts, m_edit.r);
        if (edited == parts.size())
            return Outcome::NotHere;
        Piece piece;
        if (!choosePiece(block, edited, &piece) || mayChangeDefinitions(m_edit, piece.text))
            return Outcome::Fail;
        const BlockParts *wp = parseEditedPiece(b, piece);
        if (!wp || !pieceItemsFit(*wp, piece, parts.size()))
            return Outcome::Fail;
        SourceBlock changed = spliced(block, piece, *wp);
        m_same = changed.hash == block.hash;
        m_blocks[b] = std::move(changed);
        shiftLaterBlocks(b);
        return Outcome::Done;
    }

    // Whether a later block of the chunk holds the edit.
    bool laterBlockHolds(std::size_t b) const
    {
        for (std::size_t k = b + 1; k < m_end; ++k) {
            const SourceBlock &later = m_blocks[k];
            if (later.parts && later.parts->parts.front().start >= 0)
                return later.parts->parts.front().start <= m_edit.r;
        }
        return false;
    }

    static bool isTable(const SourceBlock &block)
    {
        return block.recording->events[block.firstEvent].type == MD_BLOCK_TABLE;
    }

    // Finds the items the edit reaches: false when they cannot be parsed on their own.
    bool choosePiece(const SourceBlock &block, std::size_t edited, Piece *piece) const
    {
        const BlockParts &bp = *block.parts;
        const bool table = isTable(block);
        std::size_t s = firstPieceItem(m_edit, bp.parts, edited);
        std::size_t e = 0;
        if (!itemAfterEdit(bp.parts, edited, m_edit.rEnd, &e))
            return false;
        // A table row is a row under the header whatever the rows above it hold: the
        // edited row may begin the piece, the first one too.
        if (table)
            s = std::min(s, edited);
        if (s > edited || (table && bp.headStart < 0))
            return false;
        if (!table && !taskBoxHolds(m_edit, bp.parts, s))
            return false;
        piece->s = s;
        piece->e = e;
        return placePiece(bp, piece);
    }

    // The piece's text: in the last item it runs to the end of the chunk, whose end must
    // stay where a chunk may end.
    bool placePiece(const BlockParts &bp, Piece *piece) const
    {
        const ChunkEdit &x = m_edit;
        piece->toEnd = piece->e == bp.parts.size();
        const qsizetype chunkEnd = x.chunkStart + x.chunkLength + x.delta;
        piece->sentinel = piece->toEnd && chunkEnd < x.text.size();
        if (piece->sentinel && !isBoundary(x.text, chunkEnd))
            return false;
        piece->sAt = x.chunkStart + bp.parts[piece->s].start;
        piece->eAt = piece->toEnd ? chunkEnd : x.chunkStart + bp.parts[piece->e].start + x.delta;
        qsizetype eLineEnd = piece->toEnd ? chunkEnd : x.text.indexOf(u'\n', piece->eAt);
        eLineEnd = eLineEnd < 0 ? x.text.size() : (piece->toEnd ? eLineEnd : eLineEnd + 1);
        piece->text = QStringView(x.text).mid(piece->sAt, eLineEnd - piece->sAt);
        return true;
    }

    const Event &pieceHead() const { return m_rec->events[m_got[0].firstEvent]; }

    // The piece parsed as a list or table like the block: a table piece goes under the
    // header and delimiter rows; a list piece must be as loose as the list.
    const BlockParts *parseEditedPiece(std::size_t b, const Piece &piece)
    {
        const SourceBlock &block = m_blocks[b];
        const BlockParts &bp = *block.parts;
        const Event &head = block.recording->events[block.firstEvent];
        const bool table = head.type == MD_BLOCK_TABLE;
        m_prefix = table ? m_edit.text.mid(m_edit.chunkStart + bp.headStart, bp.parts[0].start - bp.headStart)
                         : QString();
        m_skip = 0;
        const BlockParts *wp = parsePiece(b, piece, piece.text);
        if (!wp || pieceHead().type != head.type)
            return nullptr;
        if (table ? wp->headHash == bp.headHash : (pieceHead().b & ListLoose) == (head.b & ListLoose))
            return wp;
        if (table || !(head.b & ListLoose))
            return nullptr;
        return retryLoosePiece(b, piece);
    }

    // A list loose elsewhere: when the piece was tight before the edit too, what makes
    // the list loose lies outside it, and the piece is parsed loose after an item of its
    // own and a blank line.
    const BlockParts *retryLoosePiece(std::size_t b, const Piece &piece)
    {
        const ChunkEdit &x = m_edit;
        const std::vector<BlockPart> &parts = m_blocks[b].parts->parts;
        // The piece as it was: the edit's removed characters in place of its added ones.
        const qsizetype oldEnd = piece.toEnd ? x.chunkStart + x.chunkLength : x.chunkStart + parts[piece.e].start;
        const QString oldPiece = QStringView(x.text).mid(piece.sAt, x.position - piece.sAt) + x.edit.removed
                + QStringView(x.text).mid(x.position + x.added, oldEnd + x.delta - x.position - x.added);
        const QStringView eLine = piece.text.mid(piece.eAt - piece.sAt);
        if (!parsePiece(b, piece, QString(oldPiece + eLine)) || (pieceHead().b & ListLoose))
            return nullptr;
        const QStringView text = piece.text;
        qsizetype marker = 0;
        while (marker < text.size() && text.at(marker) == u' ')
            ++marker;
        while (marker < text.size() && text.at(marker) != u' ' && text.at(marker) != u'\t')
            ++marker;
        m_prefix = text.left(marker) + QStringLiteral(" x\n\n");
        m_skip = 1;
        const BlockParts *wp = parsePiece(b, piece, text);
        const Event &head = m_blocks[b].recording->events[m_blocks[b].firstEvent];
        if (!wp || pieceHead().type != head.type || !(pieceHead().b & ListLoose))
            return nullptr;
        return wp;
    }

    // The piece's own list or table, followed by the blocks that followed it before.
    const BlockParts *parsePiece(std::size_t b, const Piece &piece, QStringView text)
    {
        m_rec = std::make_shared<Recording>();
        m_got.clear();
        const QString whole = m_prefix + text;
        std::optional<std::string> prelude = std::string();
        if (!m_links.empty())
            prelude = m_links.prelude(scanLabels(whole));
        if (!prelude
            || !recordPiece(*prelude + whole.toUtf8().toStdString(), prelude->size(), piece.sentinel, *m_rec, m_got))
            return nullptr;
        const std::size_t following = m_end - b - 1;   // blocks after it in the chunk
        if (m_got.size() != 1 + (piece.toEnd ? following : 0) || !m_got[0].parts)
            return nullptr;
        for (std::size_t k = 1; k < m_got.size(); ++k) {
            if (m_got[k].hash != m_blocks[b + k].hash)
                return nullptr;
        }
        return m_got[0].parts.get();
    }

    // The piece's items, less that of e.
    std::size_t pieceEnd(const BlockParts &wp, const Piece &piece) const
    {
        return piece.toEnd ? wp.parts.size() : wp.parts.size() - 1;
    }

    // The piece's items begin where the piece and e begin, and the block keeps its parts.
    bool pieceItemsFit(const BlockParts &wp, const Piece &piece, std::size_t blockParts) const
    {
        if (wp.parts.size() < m_skip + (piece.toEnd ? 1 : 2))
            return false;
        for (const BlockPart &p : wp.parts) {
            if (p.start < 0)
                return false;
        }
        if (wp.parts[m_skip].start != m_prefix.size()
            || (!piece.toEnd && wp.parts.back().start != m_prefix.size() + (piece.eAt - piece.sAt)))
            return false;
        // Whether a block has parts depends on how many it has.
        return blockParts - (piece.e - piece.s) + (pieceEnd(wp, piece) - m_skip) >= kMinParts;
    }

    // The block with the items of the piece in place of [s, e).
    SourceBlock spliced(const SourceBlock &block, const Piece &piece, const BlockParts &wp) const
    {
        const BlockParts &bp = *block.parts;
        const std::vector<BlockPart> &parts = bp.parts;
        const std::size_t end = pieceEnd(wp, piece);
        auto nbp = std::make_shared<BlockParts>();
        nbp->headEnd = bp.headEnd;
        nbp->tailBegin = bp.tailBegin;
        nbp->headHash = bp.headHash;
        nbp->tailHash = bp.tailHash;
        nbp->headStart = bp.headStart;
        nbp->parts.reserve(parts.size() - (piece.e - piece.s) + end - m_skip);
        nbp->parts.insert(nbp->parts.end(), parts.begin(), parts.begin() + std::ptrdiff_t(piece.s));
        std::uint32_t textSize = block.textSize;
        for (std::size_t k = piece.s; k < piece.e; ++k)
            textSize -= parts[k].textSize;
        for (std::size_t k = m_skip; k < end; ++k) {
            BlockPart p = wp.parts[k];
            p.recording = m_rec;
            p.start = p.start - m_prefix.size() + parts[piece.s].start;
            textSize += p.textSize;
            nbp->parts.push_back(std::move(p));
        }
        for (std::size_t k = piece.e; k < parts.size(); ++k) {
            BlockPart p = parts[k];
            if (p.start >= 0)
                p.start += m_edit.delta;
            nbp->parts.push_back(std::move(p));
        }
        SourceBlock changed = block;
        changed.hash = hashParts(*nbp);
        changed.textSize = textSize;
        changed.parts = std::move(nbp);
        return changed;
    }

    // Later blocks of the chunk moved with the edit.
    void shiftLaterBlocks(std::size_t b)
    {
        for (std::size_t k = b + 1; k < m_end; ++k) {
            SourceBlock &later = m_blocks[k];
            if (!later.parts)
                continue;
            auto shifted = std::make_shared<BlockParts>(*later.parts);
            if (shifted->headStart >= 0)
                shifted->headStart += m_edit.delta;
            for (BlockPart &p : shifted->parts) {
                if (p.start >= 0)
                    p.start += m_edit.delta;
            }
            later.parts = std::move(shifted);
        }
    }

    const ChunkEdit &m_edit;
    std::vector<SourceBlock> &m_blocks;
    LinkTable &m_links;   // remembers what the piece's labels match
    std::size_t m_first;
    std::size_t m_end;
    // The piece as last parsed: what went before it, and how many items of that.
    QString m_prefix;
    std::size_t m_skip = 0;
    std::shared_ptr<Recording> m_rec;
    std::vector<SourceBlock> m_got;
    bool m_same = false;
};

} // namespace

std::size_t IncrementalParser::partsEditableChunk(const TextEdit &edit) const
{
    const auto startsAfter = [](qsizetype pos, const Chunk &c) { return pos < c.start; };
    const std::size_t c = std::size_t(std::upper_bound(m_chunks.begin(), m_chunks.end(), edit.position, startsAfter)
                                      - m_chunks.begin()) - 1;
    if (c >= m_chunks.size() || !m_chunks[c].partsEditable)
        return std::size_t(-1);
    const qsizetype rEnd = edit.position + edit.removed.size() - m_chunks[c].start;
    if (rEnd > m_chunks[c].length || (rEnd == m_chunks[c].length && c + 1 < m_chunks.size()))
        return std::size_t(-1);
    return c;
}

bool IncrementalParser::laterChunksKeepOffsets(std::size_t chunk, std::uint32_t byteDelta) const
{
    for (std::size_t k = chunk + 1; k < m_chunks.size(); ++k) {
        const Chunk &later = m_chunks[k];
        const unsigned align = (later.align + byteDelta) & 255;
        if (later.hazard && align != later.align && ((*later.hazard)[later.align] || (*later.hazard)[align]))
            return false;
    }
    return true;
}

void IncrementalParser::moveChunksAfterEdit(std::size_t chunk, qsizetype delta, std::uint32_t byteDelta)
{
    m_chunks[chunk].length += delta;
    m_chunks[chunk].bytes += byteDelta;
    m_chunks[chunk].labels.reset();
    for (std::size_t k = chunk + 1; k < m_chunks.size(); ++k) {
        m_chunks[k].start += delta;
        m_chunks[k].align = std::uint8_t((m_chunks[k].align + byteDelta) & 255);
    }
}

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
    const std::size_t c = partsEditableChunk(edit);
    if (c == std::size_t(-1))
        return false;
    const Chunk &chunk = m_chunks[c];
    const ChunkEdit x(newText, edit, chunk.start, chunk.length);
    if (addsAutolinkTrigger(x) || nearListHazard(x) || nearOffsetHazard(x))
        return false;
    // The chunks after the edit must read their offsets as before at their new ones.
    const std::uint32_t byteDelta = utf8Delta(x);
    if (!laterChunksKeepOffsets(c, byteDelta))
        return false;
    std::size_t firstBlock = 0;
    for (std::size_t k = 0; k < c; ++k)
        firstBlock += m_chunks[k].blocks;
    PartsSplice splice(x, m_parsed.blocks, m_links, firstBlock, firstBlock + chunk.blocks);
    const std::size_t b = splice.run();
    if (b == std::size_t(-1))
        return false;
    moveChunksAfterEdit(c, x.delta, byteDelta);
    m_size = newText.size();
    const std::size_t changed = splice.same() ? 0 : 1;
    *out = {b, changed, changed, false, true};
    return true;
}

} // namespace markdown
