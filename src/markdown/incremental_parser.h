#pragma once

#include "markdown/parser.h"
#include "markdown/text_edit.h"

#include <QString>

#include <cstddef>
#include <vector>

namespace markdown {

// Keeps the parse of a text between edits and parses again only the part an edit
// can reach. The text is kept as chunks that md4c parses one by one; a chunk ends
// where the next line starts a paragraph or heading at the left margin after a blank
// line and nothing open above (a fence, an HTML block) runs on into it, so that the
// chunks give exactly the blocks of one parse of the whole text. An edit parses the
// chunks it touches again, widened until the last one ends on a boundary of the
// previous parse. Inside a long list or table only the items around the edit are
// parsed again (see updateParts). A text that may define link references, which can
// change links anywhere, is parsed whole.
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
    struct Chunk
    {
        qsizetype start = 0;
        qsizetype length = 0;
        std::size_t blocks = 0;
        // Some block has parts and the chunk holds no bare-link trigger, whose
        // budget runs over whole runs of lines.
        bool partsEditable = false;
    };
    struct Parsed
    {
        std::vector<Chunk> chunks;
        std::vector<SourceBlock> blocks;
        std::size_t stop = 0;   // index of the old chunk the parse joined, or npos
    };

    Update parseWhole(const QString &text);
    // An edit inside a long list or table, parsed again item by item; false when it
    // cannot be shown to give what a whole parse gives.
    bool updateParts(const QString &newText, const TextEdit &edit, Update *out);
    Parsed parseFrom(const QString &text, qsizetype from, std::size_t firstStop, qsizetype delta) const;
    Update splice(const std::vector<SourceBlock> &before, std::size_t first, std::size_t oldEnd,
                  std::size_t newEnd) const;

    qsizetype m_size = 0;   // of the text last parsed
    ParsedText m_parsed;
    std::vector<Chunk> m_chunks;
    bool m_mayDefineLinks = false;
};

} // namespace markdown
