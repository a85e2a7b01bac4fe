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

// One selectable run of text, laid out once.
struct TextRun
{
    std::unique_ptr<QTextLayout> layout;
    QPointF pos;                // top left of the text, block coordinates
    qreal width = 0;            // visible width; code blocks clip to it
    qreal height = 0;
    qreal contentWidth = 0;     // widest line; wider than width only for code
    bool code = false;          // scrolls sideways on its own
    // Which text unit of the block it shows (a paragraph, heading, code block, HTML
    // block or table cell, counted in reading order); images split a unit into runs.
    int unit = -1;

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
};

// Longer runs are cut: QTextLayout positions overflow past a few million pixels.
constexpr qsizetype kMaxRunLength = 200000;
// Styled spans kept per run; the text after them shows unstyled.
constexpr qsizetype kMaxRunFormats = 2000;

LaidBlock layoutBlock(const Block &block, const StyleSheet &style, qreal width);

// Text of a block in reading order, one run per line (for accessibility).
void appendPlainText(QString &out, const Block &block);
// The text of inlines as read: images left out, line breaks as "\n".
void appendInlineText(QString &out, const std::vector<Inline> &inlines);

} // namespace markdown
