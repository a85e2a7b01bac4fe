#pragma once

#include "markdown/parser.h"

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
    const QString &text() const { return m_text; }

    // Parses text from scratch.
    Update reset(const QString &text);
    // newText is the previous text with `removed` characters at `position` replaced by
    // `added` characters (UTF-16 positions, as QTextDocument reports them).
    Update update(const QString &newText, qsizetype position, qsizetype removed, qsizetype added);
    // The same, with the edit found by comparing newText with the previous text.
    Update update(const QString &newText);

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
    bool updateParts(const QString &newText, qsizetype position, qsizetype removed, qsizetype added, Update *out);
    Parsed parseFrom(qsizetype from, std::size_t firstStop, qsizetype delta) const;
    Update splice(const std::vector<SourceBlock> &before, std::size_t first, std::size_t oldEnd,
                  std::size_t newEnd) const;

    QString m_text;
    ParsedText m_parsed;
    std::vector<Chunk> m_chunks;
    bool m_mayDefineLinks = false;
};

} // namespace markdown
