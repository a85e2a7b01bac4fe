#include "markdown/incremental_parser.h"

#include "markdown/chunk_text.h"
#include "markdown/recorder.h"
#include "markdown/splice.h"

#include <md4c.h>

#include <QSet>

#include <algorithm>
#include <string>

namespace markdown {

namespace {

// A chunk that cannot end at the next boundary (a fence or an HTML block runs on) tries
// so many boundaries one by one, then twice as far each time.
constexpr int kBoundariesTriedOneByOne = 16;
// Lines that stand alone are parsed in runs of so many, twice as many each time.
constexpr std::size_t kFirstBatch = 4;
constexpr std::size_t kLastBatch = 4096;

// Parses t[from, to) into blocks, after prelude (link definitions) and as many blank
// lines as put its first byte at offset `align` modulo 256 (see offsetHazard). Unless
// `to` ends the text, a sentinel line is parsed after it: when that line does not come
// back as a paragraph of its own, something open at `to` (a fence, an HTML block) runs
// on, and the chunk cannot end there.
bool parseChunkAfter(const std::string &prelude, const QString &t, qsizetype from, qsizetype to, unsigned align,
                     std::vector<SourceBlock> &blocks, ChunkParse *out)
{
    auto rec = std::make_shared<Recording>();
    std::string utf8 = prelude;
    utf8.append((align + 256 - prelude.size() % 256) % 256, '\n');
    const std::size_t origin = utf8.size();
    utf8 += QStringView(t).mid(from, to - from).toUtf8().toStdString();
    const bool sentinel = to < t.size();
    if (sentinel)
        utf8 += 'x';
    rec->events.reserve(utf8.size() / 8 + 16);
    rec->arena.reserve(utf8.size() + 16);
    const std::size_t first = blocks.size();
    const std::size_t lastText = record(utf8, *rec, blocks, kMinParts, origin);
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
    const std::string_view own = std::string_view(utf8).substr(origin, utf8.size() - origin - (sentinel ? 1 : 0));
    out->bytes = std::uint32_t(own.size());
    out->hazard = offsetHazard(own);
    out->partsEditable = parts && !out->hazard && !hasAutolinkTrigger(own)
            && !hasListHazard(QStringView(t).mid(from, to - from));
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

IncrementalParser::Update IncrementalParser::parseWhole(const QString &text, std::size_t changed)
{
    const std::vector<SourceBlock> before = std::move(m_parsed.blocks);
    m_size = text.size();
    m_links.assign({});
    m_oneRun = false;
    Parsed p = parseFrom(text, 0, 0, m_chunks.size(), 0);
    m_chunks = std::move(p.chunks);
    m_parsed.blocks = std::move(p.blocks);
    std::size_t first = 0;
    std::size_t end = 0;
    if (p.unsure || !followDefinitions(text, &first, &end)) {
        m_oneRun = true;
        m_links.assign({});
        m_parsed = parseInOneRun(text);
        Chunk whole;
        whole.length = text.size();
        whole.blocks = m_parsed.blocks.size();
        m_chunks.assign(1, whole);
    }
    if (changed != std::size_t(-1))
        return {0, changed, m_parsed.blocks.size(), true};
    Update u = splice(before, 0, before.size(), m_parsed.blocks.size());
    u.whole = true;
    return u;
}

bool IncrementalParser::parseChunk(const QString &t, qsizetype from, qsizetype to, unsigned align,
                                   std::vector<SourceBlock> &blocks, ChunkParse *out, bool *unsure)
{
    std::optional<std::string> prelude = std::string();
    if (!m_links.empty())
        prelude = m_links.prelude(scanLabels(QStringView(t).mid(from, to - from)));
    if (!prelude) {
        *unsure = true;
        return false;
    }
    return parseChunkAfter(*prelude, t, from, to, align, blocks, out);
}

bool IncrementalParser::reparseChunks(const QString &text, const std::vector<std::size_t> &chunks, std::size_t *first,
                                      std::size_t *end)
{
    *first = m_parsed.blocks.size();
    *end = 0;
    std::size_t block = 0;
    std::size_t c = 0;
    for (const std::size_t target : chunks) {
        for (; c < target; ++c)
            block += m_chunks[c].blocks;
        Chunk &chunk = m_chunks[target];
        std::vector<SourceBlock> fresh;
        ChunkParse parse;
        bool unsure = false;
        if (!parseChunk(text, chunk.start, chunk.start + chunk.length, chunk.align, fresh, &parse, &unsure))
            return false;
        if (fresh.size() == chunk.blocks) {
            for (std::size_t k = 0; k < fresh.size(); ++k) {
                if (m_parsed.blocks[block + k].hash != fresh[k].hash) {
                    *first = std::min(*first, block + k);
                    *end = std::max(*end, block + k + 1);
                }
            }
        } else {
            *first = std::min(*first, block);
            *end = std::max(*end, block + fresh.size());
        }
        const std::size_t count = fresh.size();
        spliceInto(m_parsed.blocks, block, block + chunk.blocks, std::move(fresh));
        chunk.blocks = count;
        chunk.partsEditable = parse.partsEditable;
        chunk.hazard = std::move(parse.hazard);
    }
    return true;
}

bool IncrementalParser::followDefinitions(const QString &text, std::size_t *first, std::size_t *end)
{
    *first = m_parsed.blocks.size();
    *end = 0;
    LinkDefinitions next;
    for (const Chunk &c : m_chunks) {
        if (c.definitions)
            next.insert(next.end(), c.definitions->begin(), c.definitions->end());
    }
    if (next == m_links.definitions())
        return true;
    // What each label matched and matches now; chunks with a label whose destination
    // changed are parsed again, and those that any definition may reach.
    std::vector<QString> all;
    std::vector<QString> fragile;
    for (std::size_t c = 0; c < m_chunks.size(); ++c) {
        const Labels &labels = labelsOf(text, c).labels;
        all.insert(all.end(), labels.labels.begin(), labels.labels.end());
        fragile.insert(fragile.end(), labels.fragile.begin(), labels.fragile.end());
    }
    // A fragile label that meets a definition of its own cannot be followed.
    if (const std::optional<std::vector<int>> met = matchLabels(next, fragile);
        !met || std::any_of(met->begin(), met->end(), [](int k) { return k >= 0; }))
        return false;
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    const std::optional<std::vector<int>> before = matchLabels(m_links.definitions(), all);
    const std::optional<std::vector<int>> after = matchLabels(next, all);
    if (!before || !after)
        return false;
    QSet<QString> changed;
    for (std::size_t n = 0; n < all.size(); ++n) {
        const int b = (*before)[n];
        const int a = (*after)[n];
        if ((b < 0) != (a < 0) || (a >= 0 && m_links.definitions()[std::size_t(b)].href != next[std::size_t(a)].href))
            changed.insert(all[n]);
    }
    m_links.assign(std::move(next), all, *after);

    std::vector<std::size_t> reached;
    for (std::size_t c = 0; c < m_chunks.size(); ++c) {
        const Labels &labels = m_chunks[c].labels->labels;
        if (labels.anyLabel || std::any_of(labels.labels.begin(), labels.labels.end(),
                                           [&](const QString &l) { return changed.contains(l); }))
            reached.push_back(c);
    }
    return reparseChunks(text, reached, first, end);
}

const IncrementalParser::ChunkLabels &IncrementalParser::labelsOf(const QString &text, std::size_t chunk)
{
    Chunk &c = m_chunks[chunk];
    if (!c.labels) {
        auto scanned = std::make_shared<ChunkLabels>();
        scanned->labels = scanLabels(QStringView(text).mid(c.start, c.length));
        scanned->keys.reserve(scanned->labels.labels.size());
        for (const QString &l : scanned->labels.labels)
            scanned->keys.push_back(labelKeyHash(l));
        c.labels = std::move(scanned);
    }
    return *c.labels;
}

namespace {

// The label keys of the definitions on both sides; false when one has none (it is not
// all ASCII).
bool definitionKeys(const LinkDefinitions &removed, const LinkDefinitions &added, QSet<std::size_t> *keys)
{
    for (const LinkDefinitions *side : {&removed, &added}) {
        for (const LinkDefinition &d : *side) {
            const std::size_t key = labelKeyHash(d.label);
            if (key == 0)
                return false;
            keys->insert(key);
        }
    }
    return true;
}

// The labels whose match changed, between the matches before and after (indices into
// the definitions given before and after).
QSet<QString> changedMatches(const std::vector<QString> &candidates, const std::vector<int> &before,
                             const LinkDefinitions &beforeDefs, const std::vector<int> &after,
                             const LinkDefinitions &afterDefs)
{
    QSet<QString> changed;
    for (std::size_t n = 0; n < candidates.size(); ++n) {
        const int b = before[n];
        const int a = after[n];
        if ((b < 0) != (a < 0) || (a >= 0 && beforeDefs[std::size_t(b)].href != afterDefs[std::size_t(a)].href))
            changed.insert(candidates[n]);
    }
    return changed;
}

} // namespace

// A label can match otherwise only where it may match a changed definition: where
// their keys meet, or where either is not all ASCII. False when a fragile label makes
// that depend on all definitions.
bool IncrementalParser::collectCandidates(const QString &text, const QSet<std::size_t> &keys, Candidates *out)
{
    for (std::size_t c = 0; c < m_chunks.size(); ++c) {
        const ChunkLabels &labels = labelsOf(text, c);
        if (!labels.labels.fragile.empty())
            return false;
        for (std::size_t n = 0; n < labels.keys.size(); ++n) {
            const std::size_t key = labels.keys[n];
            if (key == 0 || keys.contains(key)) {
                out->labels.push_back(labels.labels.labels[n]);
                out->anyKey = out->anyKey || key == 0;
                out->keys.insert(key);
            }
        }
    }
    std::sort(out->labels.begin(), out->labels.end());
    out->labels.erase(std::unique(out->labels.begin(), out->labels.end()), out->labels.end());
    return true;
}

// Only definitions that may match a candidate can be what it matches; md4c takes the
// first of those either way. Their indices among all go to *indices.
LinkDefinitions IncrementalParser::narrowedDefinitions(const Candidates &candidates,
                                                       std::vector<std::size_t> *indices) const
{
    LinkDefinitions out;
    const std::vector<std::size_t> &hashes = m_links.keyHashes();
    for (std::size_t k = 0; k < hashes.size(); ++k) {
        if (candidates.anyKey || hashes[k] == 0 || candidates.keys.contains(hashes[k])) {
            indices->push_back(k);
            out.push_back(m_links.definitions()[k]);
        }
    }
    return out;
}

// The chunks with a label that may be one of `changed`.
std::vector<std::size_t> IncrementalParser::chunksWithLabels(const QSet<QString> &changed) const
{
    QSet<std::size_t> changedKeys;
    for (const QString &label : changed)
        changedKeys.insert(labelKeyHash(label));
    std::vector<std::size_t> reached;
    for (std::size_t c = 0; c < m_chunks.size(); ++c) {
        const ChunkLabels &labels = *m_chunks[c].labels;
        bool reaches = labels.labels.anyLabel;
        for (std::size_t n = 0; !reaches && n < labels.keys.size(); ++n)
            reaches = changedKeys.contains(labels.keys[n]) && changed.contains(labels.labels.labels[n]);
        if (reaches)
            reached.push_back(c);
    }
    return reached;
}

bool IncrementalParser::followChangedDefinitions(const QString &text, std::size_t at, const LinkDefinitions &removed,
                                                 const LinkDefinitions &added, std::size_t *first, std::size_t *end)
{
    *first = m_parsed.blocks.size();
    *end = 0;
    m_followedChanged = false;
    const LinkDefinitions &old = m_links.definitions();
    if (at + removed.size() > old.size()
        || !std::equal(removed.begin(), removed.end(), old.begin() + std::ptrdiff_t(at)))
        return followDefinitions(text, first, end);
    QSet<std::size_t> keys;
    Candidates candidates;
    if (!definitionKeys(removed, added, &keys) || !collectCandidates(text, keys, &candidates))
        return followDefinitions(text, first, end);
    std::vector<std::size_t> beforeAt;
    const LinkDefinitions beforeDefs = narrowedDefinitions(candidates, &beforeAt);
    const std::optional<std::vector<int>> before = matchLabels(beforeDefs, candidates.labels);
    if (!before)
        return followDefinitions(text, first, end);
    m_links.replace(at, removed.size(), added);
    std::vector<std::size_t> afterAt;
    const LinkDefinitions afterDefs = narrowedDefinitions(candidates, &afterAt);
    const std::optional<std::vector<int>> after = matchLabels(afterDefs, candidates.labels);
    if (!after) {
        m_links.replace(at, added.size(), removed);
        return followDefinitions(text, first, end);
    }
    const QSet<QString> changed = changedMatches(candidates.labels, *before, beforeDefs, *after, afterDefs);
    for (std::size_t n = 0; n < candidates.labels.size(); ++n) {
        const int a = (*after)[n];
        m_links.remember(candidates.labels[n], a < 0 ? -1 : int(afterAt[std::size_t(a)]));
    }
    m_followedChanged = true;
    return reparseChunks(text, chunksWithLabels(changed), first, end);
}

struct IncrementalParser::ParseRun
{
    ParseRun(const QString &t, qsizetype from, unsigned align, std::size_t firstStop, qsizetype delta)
        : t(t), cur(from), align(align), stop(firstStop), delta(delta)
    {
    }

    const QString &t;
    qsizetype cur;
    unsigned align;      // of cur
    std::size_t stop;    // the first old chunk the parse may still join
    qsizetype delta;     // how far the edit moved the old chunks after it
    std::size_t batch = kFirstBatch;
    Parsed out;
};

// Chunks end at the first boundary where the parse is stable, tried in a fixed order,
// so that the chunks of a text do not depend on where an earlier parse of it began:
// md4c 0.4.8 carries some list state across blank lines, and a parse in other pieces
// could differ there.
IncrementalParser::Parsed IncrementalParser::parseFrom(const QString &t, qsizetype from, unsigned align,
                                                      std::size_t firstStop, qsizetype delta)
{
    ParseRun run(t, from, align, firstStop, delta);
    while (run.cur < t.size()) {
        Step step = parseLinesStandingAlone(run);
        if (step == Step::Elsewhere)
            step = parseNextChunk(run);
        if (step == Step::Done)
            return std::move(run.out);
    }
    run.out.stop = m_chunks.size();
    return std::move(run.out);
}

namespace {

bool allHeadingsOrBreaks(const std::vector<SourceBlock> &blocks, std::size_t from)
{
    for (std::size_t b = from; b < blocks.size(); ++b) {
        const Event &e = blocks[b].recording->events[blocks[b].firstEvent];
        if (e.type != MD_BLOCK_H && e.type != MD_BLOCK_HR)
            return false;
    }
    return true;
}

} // namespace

// Lines that stand alone are a chunk each, many of them parsed in one md4c run.
IncrementalParser::Step IncrementalParser::parseLinesStandingAlone(ParseRun &run)
{
    const std::vector<qsizetype> lines = linesStandingAlone(run.t, run.cur, run.batch);
    if (lines.size() <= 2)
        return Step::Elsewhere;
    Parsed &out = run.out;
    const std::size_t firstBlock = out.blocks.size();
    ChunkParse parse;
    if (!parseChunk(run.t, run.cur, lines.back(), run.align, out.blocks, &parse, &out.unsure)
        || out.blocks.size() - firstBlock != lines.size() - 1 || !allHeadingsOrBreaks(out.blocks, firstBlock)) {
        if (out.unsure)
            return Step::Done;
        out.blocks.resize(firstBlock);
        return Step::Elsewhere;
    }
    run.batch = std::min(run.batch * 2, kLastBatch);
    for (std::size_t n = 0; n + 1 < lines.size(); ++n) {
        Chunk chunk;
        chunk.start = lines[n];
        chunk.length = lines[n + 1] - lines[n];
        chunk.blocks = 1;
        chunk.bytes = normalizedBytes(QStringView(run.t).mid(chunk.start, chunk.length));
        chunk.align = std::uint8_t(run.align);
        run.align = (run.align + chunk.bytes) & 255;
        if (!takeChunk(run, std::move(chunk))) {
            out.blocks.resize(firstBlock + n + 1);
            return Step::Done;
        }
    }
    run.cur = lines.back();
    return Step::Next;
}

// One chunk from run.cur: a run of definitions, or up to the next boundary, widened
// until it parses to its end.
IncrementalParser::Step IncrementalParser::parseNextChunk(ParseRun &run)
{
    Parsed &out = run.out;
    const qsizetype cur = run.cur;
    const qsizetype definitions = definitionRunEnd(run.t, cur);
    qsizetype end = definitions > cur ? definitions : nextBoundary(run.t, cur + 1);
    const std::size_t firstBlock = out.blocks.size();
    ChunkParse parse;
    for (int tried = 1; !parseChunk(run.t, cur, end, run.align, out.blocks, &parse, &out.unsure); ++tried) {
        if (out.unsure)
            return Step::Done;
        end = nextBoundary(run.t, tried < kBoundariesTriedOneByOne ? end + 1 : cur + 2 * (end - cur));
    }
    Chunk chunk;
    chunk.start = cur;
    chunk.length = end - cur;
    chunk.blocks = out.blocks.size() - firstBlock;
    chunk.partsEditable = parse.partsEditable;
    chunk.bytes = parse.bytes;
    chunk.align = std::uint8_t(run.align);
    chunk.hazard = std::move(parse.hazard);
    run.align = (run.align + parse.bytes) & 255;
    if (!takeChunk(run, std::move(chunk)))
        return Step::Done;
    run.cur = end;
    return Step::Next;
}

// Takes a parsed chunk: false when the rest of the text gives the chunks it gave.
bool IncrementalParser::takeChunk(ParseRun &run, Chunk chunk) const
{
    const qsizetype end = chunk.start + chunk.length;
    const QStringView text = QStringView(run.t).mid(chunk.start, chunk.length);
    if (mayDefine(text) && !scanChunkLabels(text, chunk)) {
        run.out.unsure = true;
        return false;
    }
    run.out.chunks.push_back(std::move(chunk));
    // Where a chunk ends on a chunk start of the previous parse after the edit, the
    // rest of the text gives the same chunks as before.
    while (run.stop < m_chunks.size() && m_chunks[run.stop].start + run.delta < end)
        ++run.stop;
    if (run.stop < m_chunks.size() && m_chunks[run.stop].start + run.delta == end) {
        run.out.stop = run.stop;
        return false;
    }
    return true;
}

bool IncrementalParser::scanChunkLabels(QStringView text, Chunk &chunk)
{
    auto scanned = std::make_shared<ChunkLabels>();
    scanned->labels = scanLabels(text);
    const Labels &labels = scanned->labels;
    for (const QString &l : labels.labels)
        scanned->keys.push_back(labelKeyHash(l));
    const std::optional<LinkDefinitions> defined = labels.anyDefining
            ? std::nullopt : findDefinitions(text, labels.defining, chunk.align);
    if (!defined)
        return false;
    if (!defined->empty())
        chunk.definitions = std::make_shared<const LinkDefinitions>(std::move(*defined));
    chunk.labels = std::move(scanned);
    return true;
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

namespace {

// Widens u to the new blocks [from, to) too.
void cover(IncrementalParser::Update &u, std::size_t from, std::size_t to)
{
    if (from >= to)
        return;
    if (u.removed == 0 && u.inserted == 0) {
        u.first = from;
        u.inserted = to - from;
        return;
    }
    const std::size_t start = std::min(u.first, from);
    u.inserted = std::max(u.first + u.inserted, to) - start;
    u.first = start;
}

} // namespace

namespace {

// The link reference definitions of the chunks [from, to), in order.
template <class ChunkIt>
LinkDefinitions definitionsOf(ChunkIt from, ChunkIt to)
{
    LinkDefinitions out;
    for (auto c = from; c != to; ++c) {
        if (c->definitions)
            out.insert(out.end(), c->definitions->begin(), c->definitions->end());
    }
    return out;
}

// Blocks [firstBlock, oldEnd) about to be replaced by `fresh`: the range that changes,
// less the blocks at both ends that hash the same.
IncrementalParser::Update changedRange(const std::vector<SourceBlock> &blocks, const std::vector<SourceBlock> &fresh,
                                       std::size_t firstBlock, std::size_t oldEnd)
{
    std::size_t first = firstBlock;
    std::size_t newEnd = firstBlock + fresh.size();
    for (std::size_t k = 0; first < oldEnd && k < fresh.size() && blocks[first].hash == fresh[k].hash; ++k)
        ++first;
    for (std::size_t k = fresh.size(); oldEnd > first && newEnd > first && k > 0
         && blocks[oldEnd - 1].hash == fresh[k - 1].hash; --k) {
        --oldEnd;
        --newEnd;
    }
    return {first, oldEnd - first, newEnd - first, false};
}

} // namespace

// A chunk that starts in a run of definitions may do so only while its second line is
// a definition or blank too: whether the edit at position may decide where chunk c starts.
bool IncrementalParser::editDecidesStart(const QString &newText, std::size_t c, qsizetype position) const
{
    const qsizetype start = m_chunks[c].start;
    const qsizetype firstEnd = nextLineEnd(newText, start);
    if (firstEnd >= position)
        return true;
    qsizetype before = start - 1;
    if (before > 0 && newText.at(before) == u'\n' && newText.at(before - 1) == u'\r')
        --before;
    const bool afterBlank = before <= 0 || isLineEnd(newText.at(before - 1));
    return !afterBlank && nextLineEnd(newText, firstEnd + 1) >= position;
}

// How many chunks start at or before pos.
std::size_t IncrementalParser::chunksStartingBy(qsizetype pos) const
{
    const auto startsAfter = [](qsizetype p, const Chunk &c) { return p < c.start; };
    return std::size_t(std::upper_bound(m_chunks.begin(), m_chunks.end(), pos, startsAfter) - m_chunks.begin());
}

// From the chunk holding the line end before the edited line: the edit may change
// whether the line it sits on can start a chunk (a heading can stop being one).
std::size_t IncrementalParser::firstChunkReached(const QString &newText, qsizetype position) const
{
    std::size_t a = position == 0 ? 0 : chunksStartingBy(position - 1) - 1;
    if (a > 0 && editDecidesStart(newText, a, position)) {
        --a;
        while (a > 0 && editDecidesStart(newText, a, position))
            --a;
    }
    return a;
}

std::size_t IncrementalParser::blocksBefore(std::size_t chunk) const
{
    std::size_t blocks = 0;
    for (std::size_t c = 0; c < chunk; ++c)
        blocks += m_chunks[c].blocks;
    return blocks;
}

std::size_t IncrementalParser::definitionsBefore(std::size_t chunk) const
{
    std::size_t definitions = 0;
    for (std::size_t c = 0; c < chunk; ++c)
        definitions += m_chunks[c].definitions ? m_chunks[c].definitions->size() : 0;
    return definitions;
}

// Modulo 2^32, of which only the lowest byte counts.
std::uint32_t IncrementalParser::byteDelta(std::size_t first, const Parsed &p) const
{
    std::uint32_t delta = 0;
    for (std::size_t c = first; c < p.stop; ++c)
        delta -= m_chunks[c].bytes;
    for (const Chunk &c : p.chunks)
        delta += c.bytes;
    return delta;
}

// Moves the chunks from `stop` on after an edit; those md4c may read otherwise at their
// new offset are returned, by their index once the parsed chunks are in (from newStop).
std::vector<std::size_t> IncrementalParser::moveLaterChunks(std::size_t stop, std::size_t newStop, qsizetype delta,
                                                            std::uint32_t byteDelta)
{
    std::vector<std::size_t> moved;
    for (std::size_t c = stop; c < m_chunks.size(); ++c) {
        Chunk &chunk = m_chunks[c];
        chunk.start += delta;
        const unsigned align = (chunk.align + byteDelta) & 255;
        if (chunk.hazard && align != chunk.align && ((*chunk.hazard)[chunk.align] || (*chunk.hazard)[align]))
            moved.push_back(c - stop + newStop);
        chunk.align = std::uint8_t(align);
    }
    return moved;
}

IncrementalParser::Update IncrementalParser::update(const QString &newText, const TextEdit &edit)
{
    const qsizetype position = edit.position;
    const qsizetype removed = edit.removed.size();
    const qsizetype added = edit.added;
    const qsizetype oldSize = m_size;
    if (position < 0 || removed < 0 || added < 0 || position + removed > oldSize
        || newText.size() != oldSize - removed + added || m_oneRun || m_chunks.empty())
        return parseWhole(newText);

    const std::size_t a = firstChunkReached(newText, position);
    // The parse may join the previous one at a chunk that starts after the edit.
    const std::size_t firstStop = std::max<std::size_t>(a + 1, chunksStartingBy(position + removed - 1));
    const qsizetype delta = added - removed;

    Update partial;
    if (updateParts(newText, edit, &partial))
        return partial;

    m_size = newText.size();
    Parsed p = parseFrom(newText, m_chunks[a].start, m_chunks[a].align, firstStop, delta);
    if (p.unsure)
        return parseWhole(newText);
    const LinkDefinitions removedDefinitions
            = definitionsOf(m_chunks.begin() + std::ptrdiff_t(a), m_chunks.begin() + std::ptrdiff_t(p.stop));
    const LinkDefinitions addedDefinitions = definitionsOf(p.chunks.begin(), p.chunks.end());
    const bool redefined = removedDefinitions != addedDefinitions;
    const std::size_t definitionsAhead = redefined ? definitionsBefore(a) : 0;
    const std::uint32_t bytes = byteDelta(a, p);
    const std::size_t firstBlock = blocksBefore(a);
    const std::size_t oldBlocksEnd = blocksBefore(p.stop);

    std::vector<SourceBlock> &blocks = m_parsed.blocks;
    const std::size_t oldCount = blocks.size();
    // The changed range, found before the old blocks go.
    Update u = changedRange(blocks, p.blocks, firstBlock, oldBlocksEnd);
    spliceInto(blocks, firstBlock, oldBlocksEnd, std::move(p.blocks));
    // The chunks after the edit moved; those md4c may read otherwise at their new
    // offset are parsed again.
    const std::vector<std::size_t> moved = moveLaterChunks(p.stop, a + p.chunks.size(), delta, bytes);
    spliceInto(m_chunks, a, p.stop, std::move(p.chunks));

    std::size_t from = 0;
    std::size_t to = 0;
    if (!moved.empty()) {
        if (!reparseChunks(newText, moved, &from, &to))
            return parseWhole(newText, oldCount);
        cover(u, from, to);
    }
    if (redefined) {
        if (!followChangedDefinitions(newText, definitionsAhead, removedDefinitions, addedDefinitions, &from, &to))
            return parseWhole(newText, oldCount);
        cover(u, from, to);
        u.followed = m_followedChanged;
    }
    u.removed = u.inserted + oldCount - blocks.size();
    return u;
}

} // namespace markdown
