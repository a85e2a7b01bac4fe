#pragma once

#include "markdown/block_model.h"
#include "preview/style_sheet.h"

#include <QColor>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTextLayout>

#include <memory>
#include <vector>

namespace markdown {

// One selectable run of text, laid out once. A long text is laid out in pieces, one
// TextRun each, so that an edit lays out again only the pieces it changed; together they
// act as one run (see groupOf).
struct TextRun
{
    // Shared with the block's layout before an edit when this piece did not change.
    std::shared_ptr<const QTextLayout> layout;
    QPointF pos;                // top left of the text, block coordinates
    qreal width = 0;            // visible width; code blocks clip to it
    qreal height = 0;
    qreal contentWidth = 0;     // widest line; wider than width only for code
    bool code = false;          // scrolls sideways on its own
    // Which text unit of the block it shows (a paragraph, heading, code block, HTML
    // block or table cell, counted in reading order); images split a unit into runs.
    int unit = -1;
    // Pieces after the first go on from the run before; start is where the piece's text
    // begins in the whole text.
    bool continues = false;
    int start = 0;

    QRectF rect() const { return {pos, QSizeF(width, height)}; }
    QString text() const;       // as copied: line ends restored
};

struct Decoration
{
    enum class Kind { Fill, Marker, TaskOpen, TaskDone, Image };
    Kind kind = Kind::Fill;
    QRectF rect;
    QColor color;
    qreal radius = 0;
    QString text;               // Marker: the marker; Image: the address
    QFont font;                 // Marker
};

// A top-level block laid out at one width. Shared between renders while the
// block's content and the width stay the same.
struct LaidBlock
{
    std::vector<Decoration> backgrounds;    // painted below the text
    std::vector<TextRun> runs;
    std::vector<Decoration> foreground;     // markers, task boxes, images
    QStringList imageAddresses;             // to lay out again when one arrives
    std::vector<std::shared_ptr<const void>> imageHolds;   // keeps typed web addresses wanted
    qreal height = 0;
    bool hasPieces = false;                 // some text was laid out in pieces
};

// The runs [first, end) that are the pieces of the text run k belongs to.
struct RunGroup
{
    int first = -1;
    int end = -1;
    int length = 0;     // of the whole text
};
RunGroup groupOf(const LaidBlock &block, int k);
// The whole text of a group (line ends as laid out).
QString groupText(const LaidBlock &block, const RunGroup &group);

// Longer runs are cut: QTextLayout positions overflow past a few million pixels.
constexpr qsizetype kMaxRunLength = 200000;
// Styled spans kept per run; the text after them shows unstyled.
constexpr qsizetype kMaxRunFormats = 2000;

// Texts longer than this are laid out in pieces of kMinPiece to kMaxPiece characters.
constexpr qsizetype kPiecesAbove = 4096;
constexpr qsizetype kMinPiece = 1024;
constexpr qsizetype kMaxPiece = 4096;
// A piece's last line ends early, as at a line end: a word that would fit goes on the
// next line. Prose, which wraps at words, is therefore laid out whole up to
// kProseMaxPiece, where an edit still costs a few milliseconds (64 KB take four times
// as long), and in pieces of kProseMinPiece to kProseMaxPiece beyond, so that the
// early line ends come far apart.
constexpr qsizetype kProseMinPiece = 8192;
constexpr qsizetype kProseMaxPiece = 16384;
// Where a long text is cut: the ends of its pieces. A cut depends only on the text just
// before it, so an edit moves no cut far from it, and the pieces beyond are the same text
// as before. After a blank where there is one near, never inside a character as the
// user sees it (a letter with its marks, an emoji sequence, a flag). A text no longer
// than maxPiece is one piece.
std::vector<qsizetype> pieceEnds(QStringView text, qsizetype minPiece = kMinPiece, qsizetype maxPiece = kMaxPiece);

// previous: layouts before an edit (of this block, or of those it was made from), whose
// unchanged pieces are taken over.
using PreviousLayouts = std::vector<std::shared_ptr<const LaidBlock>>;
LaidBlock layoutBlock(const Block &block, const StyleSheet &style, qreal width, const PreviousLayouts &previous = {});

// Text of a block in reading order, one run per line (for accessibility).
void appendPlainText(QString &out, const Block &block);
// The text of inlines as read: images left out, line breaks as "\n".
void appendInlineText(QString &out, const std::vector<Inline> &inlines);

} // namespace markdown
