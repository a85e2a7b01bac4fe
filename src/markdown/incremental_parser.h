#pragma once

#include "markdown/link_references.h"
#include "markdown/offset_hazard.h"
#include "markdown/parser.h"
#include "text/text_edit.h"

#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace markdown {

// The parser follows the text by its changes.
using text::TextEdit;
using text::diffTexts;
using text::mergeEdits;

struct ChunkParse;

// Keeps the parse of a text between edits and parses again only the part an edit
// can reach. The text is kept as chunks that md4c parses one by one; a chunk ends
// where the next line starts a paragraph or heading at the left margin after a blank
// line, or is a heading or a thematic break at the left margin, and nothing open above
// (a fence, an HTML block, a paragraph) runs on into it, so that the chunks give
// exactly the blocks of one parse of the whole text. Each chunk is parsed at the byte
// offset modulo 256 it has in the whole text (see offsetHazard), after the link
// reference definitions of the whole text that its labels match (see LinkTable). An
// edit parses the chunks it touches again, widened until the last one ends on a
// boundary of the previous parse; when it changes the definitions, the chunks whose
// labels now match otherwise are parsed again too. Inside a long list or table only
// the items around the edit are parsed again (see updateParts).
class IncrementalParser
{
public:
    // How the block list changed: blocks [first, first + removed) of the previous list
    // were replaced by blocks [first, first + inserted) of the new one; the blocks
    // before and after are the previous ones, shifted.
    struct Update
    {
        std::size_t first = 0;
        std::size_t removed = 0;
        std::size_t inserted = 0;
        bool whole = false;   // the whole text was parsed again
        bool items = false;   // only items of one long list or table were parsed again
        // Definitions changed, and only the labels that may match them were asked again.
        bool followed = false;
    };

    const ParsedText &parsed() const { return m_parsed; }

    // Parses text from scratch. The parser keeps no copy of the text: each update is
    // given the whole new text and the change that made it.
    Update reset(const QString &text);
    // Takes over the parse of another parser (made with reset, perhaps on another
    // thread): the update is the one reset of the same text would give here.
    Update adopt(IncrementalParser &&other);
    // newText is the previous text changed by edit (UTF-16 positions, as QTextDocument
    // reports them).
    Update update(const QString &newText, const TextEdit &edit);

private:
    struct ChunkLabels
    {
        Labels labels;
        std::vector<std::size_t> keys;   // of labels.labels: asciiLabelKey's hash, 0 for none
    };
    struct Chunk
    {
        qsizetype start = 0;
        qsizetype length = 0;
        std::size_t blocks = 0;
        bool partsEditable = false;
        std::uint32_t bytes = 0;
        std::uint8_t align = 0;   // offset of its first byte in the whole text, modulo 256
        std::shared_ptr<const Alignments> hazard;
        std::shared_ptr<const LinkDefinitions> definitions;   // null: none
        std::shared_ptr<const ChunkLabels> labels;            // null: not scanned yet
    };
    struct Parsed
    {
        std::vector<Chunk> chunks;
        std::vector<SourceBlock> blocks;
        std::size_t stop = 0;   // index of the old chunk the parse joined, or npos
        bool unsure = false;    // definitions could not be followed chunk by chunk
    };

    // changed: when the blocks were already partly replaced, how many there were before
    // (all are reported changed).
    Update parseWhole(const QString &text, std::size_t changed = std::size_t(-1));
    // The chunk [from, to) parsed after the definitions its labels match, at offset
    // `align`; false when it cannot end at `to`, or its labels could not be matched (then
    // *unsure is set).
    bool parseChunk(const QString &t, qsizetype from, qsizetype to, unsigned align, std::vector<SourceBlock> &blocks,
                    ChunkParse *out, bool *unsure);
    // Parses chunks again in place (their ends stay where they are); false when that
    // cannot be done. New blocks [*first, *end) changed.
    bool reparseChunks(const QString &text, const std::vector<std::size_t> &chunks, std::size_t *first,
                       std::size_t *end);
    // Takes the definitions of all chunks as the text's own and parses again the chunks
    // whose labels match otherwise under them: false when that cannot be done. Blocks
    // [*first, *end) of the list changed (first > end: none).
    bool followDefinitions(const QString &text, std::size_t *first, std::size_t *end);
    // As followDefinitions, when the definitions [at, at + removed.size()) of the text's
    // own were replaced by `added`: only labels that may match one of those are asked.
    bool followChangedDefinitions(const QString &text, std::size_t at, const LinkDefinitions &removed,
                                  const LinkDefinitions &added, std::size_t *first, std::size_t *end);
    const ChunkLabels &labelsOf(const QString &text, std::size_t chunk);
    // The steps of followChangedDefinitions: the labels that may match a changed
    // definition, the definitions they may match, and the chunks a changed match reaches.
    struct Candidates
    {
        std::vector<QString> labels;
        QSet<std::size_t> keys;
        bool anyKey = false;   // a label without a key: every definition may match it
    };
    bool collectCandidates(const QString &text, const QSet<std::size_t> &keys, Candidates *out);
    LinkDefinitions narrowedDefinitions(const Candidates &candidates, std::vector<std::size_t> *indices) const;
    std::vector<std::size_t> chunksWithLabels(const QSet<QString> &changed) const;
    // An edit inside a long list or table, parsed again item by item; false when it
    // cannot be shown to give what a whole parse gives.
    bool updateParts(const QString &newText, const TextEdit &edit, Update *out);
    // The steps of updateParts: the chunk an edit of its items lies in (npos: none), whether
    // the chunks after it read their offsets as before once they move by byteDelta, and
    // the chunks moved after the edit.
    std::size_t partsEditableChunk(const TextEdit &edit) const;
    bool laterChunksKeepOffsets(std::size_t chunk, std::uint32_t byteDelta) const;
    void moveChunksAfterEdit(std::size_t chunk, qsizetype delta, std::uint32_t byteDelta);
    Parsed parseFrom(const QString &text, qsizetype from, unsigned align, std::size_t firstStop, qsizetype delta);
    // The steps of parseFrom. Each parses on from run.cur: Next when it took chunks,
    // Done when the parse is over (it joined the old chunks, or is unsure), Elsewhere
    // when the step does not apply there.
    struct ParseRun;
    enum class Step { Next, Done, Elsewhere };
    Step parseLinesStandingAlone(ParseRun &run);
    Step parseNextChunk(ParseRun &run);
    bool takeChunk(ParseRun &run, Chunk chunk) const;
    // The labels and definitions of a chunk that may define some: false when they
    // cannot be told chunk by chunk.
    static bool scanChunkLabels(QStringView text, Chunk &chunk);
    Update splice(const std::vector<SourceBlock> &before, std::size_t first, std::size_t oldEnd,
                  std::size_t newEnd) const;
    // The steps of update.
    bool editDecidesStart(const QString &newText, std::size_t chunk, qsizetype position) const;
    std::size_t chunksStartingBy(qsizetype pos) const;
    std::size_t firstChunkReached(const QString &newText, qsizetype position) const;
    std::size_t blocksBefore(std::size_t chunk) const;
    std::size_t definitionsBefore(std::size_t chunk) const;
    // How the bytes of the text changed where p replaces the chunks from `first`.
    std::uint32_t byteDelta(std::size_t first, const Parsed &p) const;
    std::vector<std::size_t> moveLaterChunks(std::size_t stop, std::size_t newStop, qsizetype delta,
                                             std::uint32_t byteDelta);

    qsizetype m_size = 0;   // of the text last parsed
    ParsedText m_parsed;
    std::vector<Chunk> m_chunks;
    LinkTable m_links;
    // The text is parsed in one md4c run: its definitions could not be followed.
    bool m_oneRun = false;
    bool m_followedChanged = false;   // the last followChangedDefinitions asked only some labels
};

} // namespace markdown
