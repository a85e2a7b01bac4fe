#pragma once

// Where the incremental parser may cut a text into chunks, read from the text alone,
// and what it keeps of a chunk's parse. Private to src/markdown.

#include "markdown/offset_hazard.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <vector>

namespace markdown {

// What the parse of one chunk tells besides its blocks.
struct ChunkParse
{
    // Some block has parts and the chunk holds no bare-link trigger, whose budget runs
    // over whole runs of lines, nor lines whose offsets md4c may misread.
    bool partsEditable = false;
    std::uint32_t bytes = 0;   // of its UTF-8 with LF line ends, as md4c reads it
    std::shared_ptr<const Alignments> hazard;   // see offsetHazard
};

inline bool isLineEnd(QChar c) { return c == u'\n' || c == u'\r'; }

// Whether a chunk may begin at q: a line opening a paragraph after a blank line, or a
// heading or thematic break at the left margin, which stands alone.
bool isBoundary(const QString &t, qsizetype q);
// Where the next line end is from `from` on, or the end of t.
qsizetype nextLineEnd(QStringView t, qsizetype from);
// The first position from `from` on where a chunk may begin, or the end of t.
qsizetype nextBoundary(const QString &t, qsizetype from);
// Whether the line at q stands alone (see isBoundary).
bool standsAlone(const QString &t, qsizetype q);
// From `from`, the starts of up to `most` lines that stand alone, one after another,
// and the start of the line after the last of them.
std::vector<qsizetype> linesStandingAlone(const QString &t, qsizetype from, std::size_t most);
// The bytes md4c reads for a piece of text: its UTF-8 with every line end as one LF.
std::uint32_t normalizedBytes(QStringView text);

// In a run of link reference definitions of one line each, where the chunk that begins
// at `from` (whose line opens a paragraph) may end: at the start of a later line of the
// run, chosen by its content so that the ends do not depend on where a parse began; -1
// when there is none. md4c takes definitions off the start of a paragraph one by one,
// so a line after a whole definition reads as if it opened the paragraph, as long as a
// definition or a blank line follows it too (a table's header must be a paragraph's
// first line: a line after definitions is none).
qsizetype definitionRunEnd(const QString &t, qsizetype from);

// Lines md4c 0.4.8 reads with state that can reach far down a list: a blank line
// after a blank line, and an item with nothing on its first line (its rule that an
// item begins with at most one blank line looks at the blocks recorded so far).
bool hasListHazard(QStringView t);

} // namespace markdown
