/*
 * Turns one parsed block into positioned text runs, image holds and decorations, all in
 * coordinates that start at the block's own top left corner. layoutBlock() hands a Layouter the
 * block, and it descends through the children while each step appends to the same LaidBlock and
 * returns the height it used. Inline content is first flattened into text pieces and images, then
 * each text goes through run(), which splits a long one with pieceEnds(). Pieces whose text and
 * settings match one in the earlier layouts are reused, so the places of the cuts must depend on
 * the text nearby and not on its position.
 */
#include "preview/block_layout.h"

#include "preview/colour_emoji.h"
#include "preview/grapheme_cuts.h"
#include "preview/image_store.h"
#include "theme/wrapping.h"

#include <QFontMetricsF>
#include <QMultiHash>
#include <QTextLine>

#include <algorithm>
#include <array>
#include <cmath>

namespace markdown {

// The layout holds line separators where the source had newlines. They are swapped one for one, so
// a character position in the result is also a position in the layout. A run without a layout
// gives an empty string.
QString TextRun::text() const
{
    QString t = layout ? layout->text() : QString();
    t.replace(QChar::LineSeparator, u'\n');
    return t;
}

namespace {

// Random numbers for the rolling hash that chooses where a long text is cut.
std::array<quint64, 256> makeGear()
{
    // The seed is fixed, so the table and with it the cuts come out the same in every run of the
    // program.
    std::array<quint64, 256> gear{};
    quint64 x = 0;
    for (quint64 &g : gear) {   // splitmix64
        x += 0x9E3779B97F4A7C15ULL;
        quint64 z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        g = z ^ (z >> 31);
    }
    return gear;
}

// Past this many characters without a blank, a cut may come inside the word: it is
// longer than a line anyway.
constexpr qsizetype kLongWord = 200;

using Gear = std::array<quint64, 256>;

// Each character shifts the hash one bit, so it holds only the last 64 characters.
quint64 rolled(quint64 hash, QChar c, const Gear &gear)
{
    // Folds the high byte into the low one, so that scripts outside Latin use both: U+0416 gives
    // 0x16 ^ 0x04 = 0x12 as its index.
    const char16_t u = c.unicode();
    return (hash << 1) + gear[(u ^ (u >> 8)) & 0xff];
}

// Whether an odd number of flag halves stands right before i, from whether one stood
// right before i - 1: a cut between the halves of a flag is no cut between characters.
bool oddFlagsBefore(QStringView text, qsizetype i, bool oddBefore)
{
    // An indicator takes two UTF-16 units, so the count changes only once both lie before i, and
    // between them it is carried along. For two indicators in units 0 to 3 the answers for i = 1
    // to 4 are false, true, true, false: position 2 splits the flag and position 4 follows it. Any
    // other character resets the count.
    if (i >= 2 && isRegionalIndicatorAt(text, i - 2))
        return !oddBefore;
    if (!isRegionalIndicatorAt(text, i - 1))
        return false;
    return oddBefore;
}

// Where the scan for cuts stands.
struct CutScan
{
    // The starting values describe the beginning of the text: with lastBlank at -1, i - 1 -
    // lastBlank equals i, the number of characters passed so far. A lowest of -1 means that no
    // possible cut has been seen in this piece.
    quint64 hash = 0;
    qsizetype start = 0;        // of the piece being scanned
    qsizetype lastBlank = -1;
    qsizetype lowest = -1;      // where the hash was lowest since the piece was long enough
    quint64 lowestHash = 0;
    bool oddFlags = false;
};

// Where the piece is cut before i, or -1: where the hash says so at a blank or far into
// a long word; once the piece is as long as it may be, after the last blank if there is
// one far enough in, else where the hash was lowest: a text that repeats itself is then
// cut in the same places relative to what it repeats.
qsizetype cutBefore(QStringView text, qsizetype i, bool blank, const CutScan &scan, qsizetype minPiece,
                    qsizetype maxPiece)
{
    // Each step shifts the hash left, so its low seven bits depend on the last seven characters
    // alone, and the low ten bits on the last ten. The same words therefore give the same answer
    // wherever they stand, and an edit moves only cuts near it. About one blank in 128 passes, and
    // inside a long word about one place in 1024.
    if (blank ? (scan.hash & 127) == 0 : (i - 1 - scan.lastBlank > kLongWord && (scan.hash & 1023) == 0))
        return i;
    // The piece may still grow, so the scan waits for a better place.
    if (i - scan.start < maxPiece)
        return -1;
    // Without a blank in this piece afterBlank is at or before its start, so the length test fails
    // and lowest is used. That is set by then, because pieceEnds() records i as a candidate before
    // it calls this. The flag count is passed as false since a blank stands right before the cut.
    const qsizetype afterBlank = scan.lastBlank + 1;
    return afterBlank - scan.start >= minPiece && canCutBefore(text, afterBlank, false) ? afterBlank : scan.lowest;
}

// The scan goes on from a cut before where it stands, as if it had found the cut there.
// A cut is never inside a flag, so the flags after it pair up from it.
void restartAt(QStringView text, qsizetype cut, CutScan &scan, const Gear &gear)
{
    // The hash is rebuilt from the 64 characters before the cut, which is all it can hold, so it
    // equals what the forward scan had there.
    scan.oddFlags = false;
    scan.hash = 0;
    for (qsizetype k = std::max<qsizetype>(0, cut - 64); k < cut; ++k)
        scan.hash = rolled(scan.hash, text[k], gear);
    // Looks back over 201 characters at most. If none is a blank, this value stays and still marks
    // a long word: for a cut at 1000 it is 798, and 999 - 798 = 201 is above kLongWord. The search
    // thus has a fixed cost however long the word is.
    scan.lastBlank = cut - kLongWord - 2;
    for (qsizetype k = cut - 1; k > scan.lastBlank && k >= 0; --k) {
        if (text[k].isSpace()) {
            scan.lastBlank = k;
            break;
        }
    }
}

} // namespace

// Returns the end of each piece in rising order, the last being the text's length, so every piece
// starts where the one before ended. A text of at most maxPiece characters, an empty one included,
// gives a single end. The last piece may be shorter than minPiece; the others are not.
std::vector<qsizetype> pieceEnds(QStringView text, qsizetype minPiece, qsizetype maxPiece)
{
    static_assert(kPiecesAbove == kMaxPiece);
    static const Gear gear = makeGear();
    const qsizetype n = text.size();
    std::vector<qsizetype> ends;
    if (n <= maxPiece) {
        ends.push_back(n);
        return ends;
    }
    CutScan scan;
    for (qsizetype i = 1; i < n; ++i) {
        scan.hash = rolled(scan.hash, text[i - 1], gear);
        scan.oddFlags = oddFlagsBefore(text, i, scan.oddFlags);
        const bool blank = text[i - 1].isSpace();
        if (blank)
            scan.lastBlank = i - 1;
        // Hash, flag count and last blank are brought up to date before this test, since they must
        // follow every character, also those where no cut is allowed.
        if (i - scan.start < minPiece || !canCutBefore(text, i, scan.oddFlags))
            continue;
        // Among equal hashes the earliest place stays, because the comparison is strict.
        if (scan.lowest < 0 || scan.hash < scan.lowestHash) {
            scan.lowest = i;
            scan.lowestHash = scan.hash;
        }
        const qsizetype cut = cutBefore(text, i, blank, scan, minPiece, maxPiece);
        if (cut < 0)
            continue;
        ends.push_back(cut);
        scan.start = cut;
        scan.lowest = -1;
        // The cut can lie behind i, at an earlier blank or at the lowest hash. The scan then goes
        // back, and the loop's own increment resumes it at cut + 1. It still advances, as the cut
        // is at least minPiece past the old start. For a cut at i itself the state already fits.
        if (cut < i) {
            i = cut;
            restartAt(text, cut, scan, gear);
        }
    }
    ends.push_back(n);
    return ends;
}

// Finds all runs that show one text, given any of them. An index outside the block gives the
// default group, so callers may pass one that is not valid.
RunGroup groupOf(const LaidBlock &block, int k)
{
    RunGroup g;
    if (k < 0 || k >= int(block.runs.size()))
        return g;
    g.first = k;
    // Only the later pieces of a text carry continues, so the walk back stops at the head and the
    // walk forward stops before the next text.
    while (g.first > 0 && block.runs[std::size_t(g.first)].continues)
        --g.first;
    g.end = k + 1;
    while (g.end < int(block.runs.size()) && block.runs[std::size_t(g.end)].continues)
        ++g.end;
    const TextRun &last = block.runs[std::size_t(g.end - 1)];
    // A piece's start counts from the beginning of the whole text, so the last piece alone gives
    // the length: a start of 900 and 600 characters make 1500.
    g.length = last.start + int(last.layout->text().size());
    return g;
}

// Keeps the layouts' line separators, unlike TextRun::text(). The pieces join without gaps, so
// positions match the starts of the runs.
QString groupText(const LaidBlock &block, const RunGroup &group)
{
    QString t;
    for (int k = group.first; k < group.end; ++k)
        t += block.runs[std::size_t(k)].layout->text();
    return t;
}

namespace {

Decoration deco(Decoration::Kind kind, const QRectF &rect, const QColor &color, qreal radius = 0,
                const QString &text = {})
{
    Decoration d;
    d.kind = kind;
    d.rect = rect;
    d.color = color;
    d.radius = radius;
    d.text = text;
    return d;
}

// Handed down by value, so nested spans add up while a span's style ends with it: strong inside
// emphasis sets both flags, and the text after the strong part is italic only.
struct Style
{
    bool italic = false;
    bool bold = false;
    bool strike = false;
    bool link = false;
    bool code = false;
};

// Inline content turned into text with format ranges; images split it into pieces.
struct Piece
{
    // An image piece leaves text and formats empty. Its pointer leads into the inlines that were
    // walked, so the pieces must not outlive the block.
    bool isImage = false;
    QString text;
    QList<QTextLayout::FormatRange> formats;
    const Inline *image = nullptr;
};

// walk() goes through the inline tree in reading order and add() appends each text to the current
// piece with its format. An image closes that piece, so the result alternates between text and
// images as inlines() is to stack them.
struct Flattener
{
    const StyleSheet &style;
    std::vector<Piece> pieces;
    bool afterImage = false;

    // Adjoining spans share one piece, so that they wrap together as one paragraph; only an image
    // forces a new one.
    Piece &textPiece()
    {
        if (pieces.empty() || pieces.back().isImage)
            pieces.emplace_back();
        return pieces.back();
    }

    void add(QString text, const Style &s)
    {
        // Text beside an image starts its own line: no blank at the join.
        if ((pieces.empty() || pieces.back().isImage || pieces.back().text.isEmpty()) && afterImage) {
            qsizetype n = 0;
            while (n < text.size() && text.at(n) == u' ')
                ++n;
            text.remove(0, n);
        }
        // A span of nothing but blanks after an image ends here with afterImage still set, so
        // blanks that open the next span are dropped too.
        if (text.isEmpty())
            return;
        Piece &p = textPiece();
        afterImage = false;
        // The limit holds for each piece, not for the whole paragraph. With room for 5 characters
        // and a text of 9, at most 5 are kept, cut at a cluster boundary, and the ellipsis comes
        // on top. The piece can so end one over the limit, and the room is then negative for the
        // next span.
        const qsizetype room = kMaxRunLength - p.text.size();
        if (room <= 0)
            return;
        const QString t = text.size() > room ? text.left(clusterBoundaryAtOrBefore(text, room)) + QChar(0x2026) : text;
        const auto start = int(p.text.size());
        p.text += t;
        // Each styled span costs the layout a separate item; past this many in one run
        // the rest is shown in the run's plain style, so that the run lays out quickly.
        if (!(s.italic || s.bold || s.strike || s.link || s.code) || p.formats.size() >= kMaxRunFormats)
            return;
        QTextCharFormat f;
        // Code brings its own font, so italic and bold must go into that font. The other styles
        // set single properties, which leaves the rest of the run's font, such as a heading's
        // size, in force.
        if (s.code) {
            QFont font = style.code;
            font.setItalic(s.italic);
            if (s.bold)
                font.setWeight(QFont::Bold);
            f.setFont(font, QTextCharFormat::FontPropertiesSpecifiedOnly);
            f.setBackground(style.card);
        } else {
            if (s.italic)
                f.setFontItalic(true);
            if (s.bold)
                f.setFontWeight(QFont::Bold);
        }
        if (s.strike)
            f.setFontStrikeOut(true);
        if (s.link)
            f.setForeground(style.link);
        // Spans are added as the text grows, so the formats stand in order of their starts and do
        // not overlap. clipFormats() relies on that order.
        p.formats.append({start, int(t.size()), f});
    }

    void walk(const std::vector<Inline> &inlines, Style s)
    {
        for (const Inline &in : inlines) {
            switch (in.kind) {
            case Inline::Kind::Text:
                add(in.text, s);
                break;
            case Inline::Kind::Code: {
                Style c = s;
                c.code = true;
                add(in.text, c);
                break;
            }
            case Inline::Kind::LineBreak:
                // A line separator breaks the line inside one layout, so text on both sides of the
                // break stays in the same run.
                add(QString(QChar::LineSeparator), s);
                break;
            case Inline::Kind::Emphasis: {
                Style c = s;
                c.italic = true;
                walk(in.children, c);
                break;
            }
            case Inline::Kind::Strong: {
                Style c = s;
                c.bold = true;
                walk(in.children, c);
                break;
            }
            case Inline::Kind::Strike: {
                Style c = s;
                c.strike = true;
                walk(in.children, c);
                break;
            }
            case Inline::Kind::Link: {
                Style c = s;
                c.link = true;
                walk(in.children, c);
                break;
            }
            case Inline::Kind::Image: {
                // An image the store holds as text joins the surrounding piece in plain style,
                // without the look of a link or emphasis around it.
                const ImageStore::Entry &e = ImageStore::instance().get(in.text);
                if (e.state == ImageStore::Entry::State::Text) {
                    add(e.text, Style{});
                } else {
                    if (!pieces.empty() && !pieces.back().isImage) {
                        Piece &before = pieces.back();
                        while (before.text.endsWith(u' '))
                            before.text.chop(1);
                        // The chopped blanks may have been part of a format. One covering 0 to 5
                        // shrinks to length 3 when three characters remain, and one that began at
                        // 4 would get -1 and is held at 0.
                        for (auto &f : before.formats)
                            f.length = std::max(0, std::min(f.length, int(before.text.size()) - f.start));
                    }
                    afterImage = true;
                    Piece p;
                    p.isImage = true;
                    p.image = &in;
                    pieces.push_back(std::move(p));
                }
                break;
            }
            }
        }
    }
};

// Each method takes a top left corner and a width, appends what it makes to m_out and returns the
// height used, so the caller can place the next thing below. Made anew for each top-level block,
// since the unit count starts at zero with it.
class Layouter
{
public:
    Layouter(const StyleSheet &style, LaidBlock &out, const PreviousLayouts &previous)
        : m_style(style), m_out(out)
    {
        for (const auto &before : previous) {
            if (!before || !before->hasPieces)
                continue;
            // Only runs that are pieces of a longer text are indexed: those that continue one, and
            // heads whose next run continues them. Short texts are laid out afresh, so they need
            // no entry.
            for (const TextRun &r : before->runs) {
                if (r.continues || (&r != &before->runs.back() && (&r + 1)->continues))
                    m_previous.insert(qHash(r.layout->text()), &r);
            }
        }
    }

    // Lays out blocks one below the other; returns the height used and the
    // baseline of the first text line (for list markers).
    qreal blocks(const std::vector<Block> &list, qreal x, qreal y, qreal width, qreal *firstBaseline)
    {
        qreal top = y;
        bool first = true;
        for (const Block &b : list) {
            if (!first)
                y += StyleSheet::kBlockSpacing;
            // Stays at -1 when the block has no line of text, as with a rule. list() recognises
            // that value and places its marker by the font instead.
            qreal baseline = -1;
            y += block(b, x, y, width, &baseline);
            if (first && firstBaseline)
                *firstBaseline = baseline;
            first = false;
        }
        return y - top;
    }

    qreal block(const Block &b, qreal x, qreal y, qreal width, qreal *firstBaseline)
    {
        // Nested quotes and lists each take some of the width, which in a narrow pane could reach
        // zero or less.
        width = std::max<qreal>(width, 1);
        switch (b.kind) {
        case Block::Kind::Paragraph:
            return inlines(b.inlines, m_style.body, x, y, width, Qt::AlignLeft, firstBaseline);
        case Block::Kind::Heading:
            return inlines(b.inlines, m_style.headingFont(b.level), x, y, width, Qt::AlignLeft, firstBaseline);
        case Block::Kind::Html:
            return plain(b.text, m_style.body, x, y, width, firstBaseline);
        case Block::Kind::Code:
            return code(b.text, x, y, width, firstBaseline);
        case Block::Kind::Quote: {
            const qreal in = StyleSheet::kBoxInset;
            // The children may add backgrounds of their own and move the storage, so the index is
            // kept and not a reference. The entry is made before them to come first in the list,
            // and gets its rectangle once their height is known.
            const std::size_t index = m_out.backgrounds.size();
            m_out.backgrounds.push_back(deco(Decoration::Kind::Fill, {}, m_style.quoteTint, StyleSheet::kCornerRadius));
            const qreal h = blocks(b.children, x + in, y + in, width - 2 * in, firstBaseline) + 2 * in;
            m_out.backgrounds[index].rect = QRectF(x, y, width, h);
            return h;
        }
        case Block::Kind::BulletList:
        case Block::Kind::OrderedList:
            return list(b, x, y, width, firstBaseline);
        case Block::Kind::ListItem:
            return blocks(b.children, x, y, width, firstBaseline);
        case Block::Kind::Table:
            return table(b, x, y, width, firstBaseline);
        case Block::Kind::ThematicBreak:
            m_out.backgrounds.push_back(deco(Decoration::Kind::Fill, QRectF(x, y, width, StyleSheet::kRuleThickness),
                                             m_style.divider));
            return StyleSheet::kRuleThickness;
        }
        return 0;
    }

private:
    // A text laid out: its first run, and the height of all of its pieces.
    struct Laid
    {
        // Refers into m_out.runs, so it must be read before another run is added.
        const TextRun &head;
        qreal height;
    };

    // Lays out one text and appends it as one run, or as several when it is too long. Code always
    // stays one run, since its lines do not wrap.
    Laid run(const QString &text, const QFont &font, const QList<QTextLayout::FormatRange> &formats,
             qreal x, qreal y, qreal width, Qt::Alignment align, bool code)
    {
        // Looking for a word boundary rescans a stretch without blanks for every line
        // it fills; past a few thousand characters (a data address, many spans in
        // one word) that grows with the square of the length, so such runs wrap anywhere.
        const QTextOption::WrapMode wrap = code ? QTextOption::NoWrap : theme::wrapModeFor(text);
        // After the spans: where both set a font, as a code span does, the emoji's wins.
        const QList<QTextLayout::FormatRange> emoji = colourEmojiFormats(text);
        const bool prose = wrap != QTextOption::WrapAnywhere;
        if (code || text.size() <= (prose ? kProseMaxPiece : kPiecesAbove)) {
            m_out.runs.push_back(laidRun(text, font, formats + emoji, x, y, width, align, wrap, code));
            return {m_out.runs.back(), m_out.runs.back().height};
        }
        // Qt lays out and shapes a whole layout again for any change in it: a long text
        // is laid out in pieces, and those an edit did not touch are taken over.
        m_out.hasPieces = true;
        // An index, because the runs added below can move the storage.
        const std::size_t first = m_out.runs.size();
        qsizetype start = 0;
        qsizetype nextFormat = 0;
        qsizetype nextEmoji = 0;
        qreal top = y;
        const std::vector<qsizetype> ends = prose ? pieceEnds(text, kProseMinPiece, kProseMaxPiece) : pieceEnds(text);
        for (const qsizetype end : ends) {
            const QString piece = text.mid(start, end - start);
            QList<QTextLayout::FormatRange> pieceFormats;
            clipFormats(formats, start, end, &nextFormat, &pieceFormats);
            clipFormats(emoji, start, end, &nextEmoji, &pieceFormats);
            const TextRun *same = taken(piece, font, pieceFormats, width, align, wrap);
            // The copy shares the finished layout with the old run. Position, unit, continues and
            // start belong to the old place and are set again below for both cases.
            TextRun r = same ? *same : laidRun(piece, font, pieceFormats, x, top, width, align, wrap, false);
            r.pos = QPointF(x, top);
            r.unit = m_unit;
            r.continues = start > 0;
            r.start = int(start);
            // Pieces are stacked by their unrounded heights, and only the sum is rounded up. Three
            // pieces of 100.4 take 302 this way; rounding each would take 303 and leave gaps
            // between lines.
            top += exactHeight(*r.layout);
            m_out.runs.push_back(std::move(r));
            start = end;
        }
        return {m_out.runs[first], std::ceil(top - y)};
    }

    // The formats, in order of their starts, that fall in [start, end), moved to the
    // piece's own positions; next: the first that may, kept from piece to piece.
    static void clipFormats(const QList<QTextLayout::FormatRange> &formats, qsizetype start, qsizetype end,
                            qsizetype *next, QList<QTextLayout::FormatRange> *out)
    {
        // The starts of the pieces only rise, so a format that ended before this one is not needed
        // again. A format that crosses a cut stays at next and is used twice: 90 to 110 with a cut
        // at 100 becomes 90 to 100 in the first piece and 0 to 10 in the second.
        while (*next < formats.size() && formats[*next].start + formats[*next].length <= start)
            ++*next;
        for (qsizetype f = *next; f < formats.size() && formats[f].start < end; ++f) {
            QTextLayout::FormatRange clipped = formats[f];
            const int from = std::max<int>(clipped.start, int(start));
            const int to = std::min<int>(clipped.start + clipped.length, int(end));
            // Also drops formats of length zero, which trimming the blanks before an image can
            // leave.
            if (to <= from)
                continue;
            clipped.start = from - int(start);
            clipped.length = to - from;
            out->append(clipped);
        }
    }

    static qreal exactHeight(const QTextLayout &layout)
    {
        // Lines are placed from 0 downwards, so the bottom of the last one is the height of all.
        if (layout.lineCount() == 0)
            return 0;
        const QTextLine last = layout.lineAt(layout.lineCount() - 1);
        return last.y() + last.height();
    }

    // An unchanged piece of the layout before the edit, laid out the same way.
    const TextRun *taken(const QString &piece, const QFont &font, const QList<QTextLayout::FormatRange> &formats,
                         qreal width, Qt::Alignment align, QTextOption::WrapMode wrap)
    {
        // Different texts can share a hash, so the text itself is compared, along with everything
        // else that shapes the lines. Position is left out because lines are placed relative to
        // the run. Whether it is code need not be checked, as code is never split. After a change
        // of width nothing matches and all is laid out again.
        if (m_previous.isEmpty())
            return nullptr;
        const auto range = m_previous.equal_range(qHash(piece));
        for (auto it = range.first; it != range.second; ++it) {
            const TextRun *r = *it;
            const QTextLayout &l = *r->layout;
            if (r->width == width && l.text() == piece && l.font() == font && l.formats() == formats
                && l.textOption().alignment() == align && l.textOption().wrapMode() == wrap) {
                return r;
            }
        }
        return nullptr;
    }

    TextRun laidRun(const QString &text, const QFont &font, const QList<QTextLayout::FormatRange> &formats,
                    qreal x, qreal y, qreal width, Qt::Alignment align, QTextOption::WrapMode wrap, bool code)
    {
        TextRun r;
        r.unit = m_unit;
        auto layout = std::make_shared<QTextLayout>(text, font);
        layout->setCacheEnabled(false);
        if (!formats.isEmpty())
            layout->setFormats(formats);
        QTextOption option(align);
        option.setWrapMode(wrap);
        // Tab stops stand four blanks apart: with a blank 8 wide, at 32, 64 and so on.
        if (code)
            option.setTabStopDistance(4 * QFontMetricsF(font).horizontalAdvance(u' '));
        layout->setTextOption(option);
        qreal h = 0;
        qreal widest = 0;
        layout->beginLayout();
        // The width must be set before the next line is made, since it decides where this one
        // ends, and the height is read after it. Lines start at 0 within the layout, and pos alone
        // places the run, which lets a layout be reused elsewhere.
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, h));
            h += line.height();
            widest = std::max(widest, line.naturalTextWidth());
        }
        layout->endLayout();
        // An empty text, such as an empty code block, still takes the height of one line.
        if (text.isEmpty())
            h = QFontMetricsF(font).height();
        r.layout = std::move(layout);
        r.pos = QPointF(x, y);
        r.width = width;
        r.height = std::ceil(h);
        // Can exceed width for code, whose lines do not wrap.
        r.contentWidth = std::ceil(widest);
        r.code = code;
        return r;
    }

    // In block coordinates. A layout without lines falls back to the font's ascent, as if one line
    // were there.
    static qreal baselineOf(const TextRun &r)
    {
        if (r.layout->lineCount() > 0)
            return r.pos.y() + r.layout->lineAt(0).ascent();
        return r.pos.y() + QFontMetricsF(r.layout->font()).ascent();
    }

    qreal inlines(const std::vector<Inline> &content, const QFont &font, qreal x, qreal y, qreal width,
                  Qt::Alignment align, qreal *firstBaseline)
    {
        Flattener f{m_style, {}};
        f.walk(content, Style{});
        // Needs a name: a temporary would end at once and raise the count before the runs are
        // made. All runs of this paragraph or cell share the unit, also those on both sides of an
        // image.
        const UnitScope unit(m_unit);
        const qreal top = y;
        bool first = true;
        for (const Piece &p : f.pieces) {
            // A piece that held only blanks before an image was trimmed to nothing and would
            // otherwise add an empty line.
            if (!p.isImage && p.text.isEmpty() && f.pieces.size() > 1)
                continue;
            if (p.isImage) {
                const qreal h = image(*p.image, x, y, width, align);
                // An image sits on the baseline, so its bottom edge serves as one.
                if (first && firstBaseline)
                    *firstBaseline = y + h;
                y += h;
            } else {
                const Laid r = run(p.text, font, p.formats, x, y, width, align, false);
                if (first && firstBaseline)
                    *firstBaseline = baselineOf(r.head);
                y += r.height;
            }
            first = false;
        }
        // Without content the height is zero but a baseline is still given. list() and table()
        // themselves make sure that an empty item or cell takes at least one line.
        if (f.pieces.empty() && firstBaseline)
            *firstBaseline = y + QFontMetricsF(font).ascent();
        return y - top;
    }

    qreal image(const Inline &img, qreal x, qreal y, qreal width, Qt::Alignment align)
    {
        // Address and hold are recorded whether or not the image has loaded, and they go with the
        // laid block.
        m_out.imageAddresses.append(img.text);
        m_out.imageHolds.push_back(ImageStore::instance().hold(img.text));
        const ImageStore::Entry &e = ImageStore::instance().get(img.text);
        QSizeF size;
        // A size given with the image wins over the loaded one, so the block keeps its height when
        // the image arrives.
        if (img.width >= 0)
            size = QSizeF(img.width, img.height);
        else if (e.state == ImageStore::Entry::State::Image)
            size = e.image.deviceIndependentSize();
        // An image of 800 by 600 in a width of 400 becomes 400 by 300.
        if (size.width() > width)   // keep the aspect ratio, fit the pane
            size = QSizeF(width, size.height() * width / size.width());
        qreal left = x;
        if (align & Qt::AlignHCenter)
            left = x + (width - size.width()) / 2;
        else if (align & Qt::AlignRight)
            left = x + width - size.width();
        // Until the image is there, only the room for a known size is kept and nothing is drawn.
        if (e.state == ImageStore::Entry::State::Image && !size.isEmpty())
            m_out.foreground.push_back(deco(Decoration::Kind::Image, QRectF(QPointF(left, y), size), {}, 0, img.text));
        return std::ceil(size.height());
    }

    qreal plain(const QString &text, const QFont &font, qreal x, qreal y, qreal width, qreal *firstBaseline)
    {
        QString t = text.left(clusterBoundaryAtOrBefore(text, kMaxRunLength));
        // Swapped one for one, so that the whole text fits in one layout and positions stay the
        // same; TextRun::text() turns them back.
        t.replace(u'\n', QChar::LineSeparator);
        const UnitScope unit(m_unit);
        const Laid r = run(t, font, {}, x, y, width, Qt::AlignLeft, false);
        if (firstBaseline)
            *firstBaseline = baselineOf(r.head);
        return r.height;
    }

    qreal code(const QString &text, qreal x, qreal y, qreal width, qreal *firstBaseline)
    {
        const qreal in = StyleSheet::kBoxInset;
        QString t = text.left(clusterBoundaryAtOrBefore(text, kMaxRunLength));
        t.replace(u'\n', QChar::LineSeparator);
        const UnitScope unit(m_unit);
        const Laid r = run(t, m_style.code, {}, x + in, y + in, std::max<qreal>(width - 2 * in, 1), Qt::AlignLeft, true);
        // The run is inset on every side and the box is drawn around it, so the inset counts
        // twice: a run 40 high with an inset of 8 takes 56.
        const qreal h = r.height + 2 * in;
        m_out.backgrounds.push_back(deco(Decoration::Kind::Fill, QRectF(x, y, width, h), m_style.card,
                                         StyleSheet::kCornerRadius));
        if (firstBaseline)
            *firstBaseline = baselineOf(r.head);
        return h;
    }

    qreal list(const Block &b, qreal x, qreal y, qreal width, qreal *firstBaseline)
    {
        const qreal top = y;
        const qreal col = StyleSheet::kMarkerColumn;
        const QFontMetricsF fm(m_style.body);
        // Goes up for task items too, although they show a box: in a list from 3 whose second item
        // is a task, the third shows 5.
        qint64 number = b.start;
        bool first = true;
        for (const Block &item : b.children) {
            if (!first)
                y += StyleSheet::kBlockSpacing;
            qreal baseline = -1;
            // The item comes before its marker because the marker is placed on the item's first
            // baseline, which may be that of a larger heading.
            const qreal h = block(item, x + col, y, width - col, &baseline);
            // An item without text, such as one holding only a rule, gets its marker as if a body
            // line stood at its top.
            if (baseline < 0)
                baseline = y + fm.ascent();
            if (first && firstBaseline)
                *firstBaseline = baseline;
            if (item.task != Task::None) {
                const qreal box = std::round(m_style.body.pixelSize() * 1.0);
                // Goes back from the baseline to the top of a body line, and the box is centred in
                // that line's height.
                const qreal lineTop = baseline - fm.ascent();
                const QRectF r(x + (col - box) / 2, lineTop + (fm.height() - box) / 2, box, box);
                m_out.foreground.push_back(deco(item.task == Task::Done ? Decoration::Kind::TaskDone
                                                                        : Decoration::Kind::TaskOpen,
                                                r, m_style.primary));
            } else {
                const QString marker = b.kind == Block::Kind::BulletList ? QStringLiteral("\u2022")
                                                                         : QString::number(number) + u'.';
                // Bullets are centred in the column, while numbers end at a fixed gap before the
                // text so that their dots line up: with a column of 30, a gap of 6 and a width of
                // 14, the number starts at x + 10.
                const qreal w = fm.horizontalAdvance(marker);
                const qreal left = b.kind == Block::Kind::BulletList ? x + (col - w) / 2
                                                                     : x + col - StyleSheet::kMarkerGap - w;
                // Here the top of the rectangle is the baseline of the text, and its height is
                // zero.
                Decoration d = deco(Decoration::Kind::Marker, QRectF(left, baseline, w, 0), m_style.text, 0, marker);
                d.font = m_style.body;
                m_out.foreground.push_back(std::move(d));
            }
            ++number;
            // At least one line, so that the marker of an empty item does not run into the next.
            y += std::max(h, fm.height());
            first = false;
        }
        return y - top;
    }

    qreal table(const Block &b, qreal x, qreal y, qreal width, qreal *firstBaseline)
    {
        // The alignments decide the number of columns, all of equal width; cells of a row beyond
        // that number are not shown.
        const auto columns = qsizetype(std::max<std::size_t>(b.aligns.size(), 1));
        const qreal colWidth = width / qreal(columns);
        const qreal top = y;
        const qreal line = 1;
        // A later piece of a long table leaves its top line to the row above.
        std::vector<qreal> rowEdges;
        if (!b.bodyOnly)
            rowEdges.push_back(y);
        for (std::size_t r = 0; r < b.rows.size(); ++r) {
            // When the block holds only body rows, its first row is no header and gets the body
            // font and alignment.
            const bool head = r == 0 && !b.bodyOnly;
            const QFont &font = head ? m_style.tableHeader : m_style.body;
            qreal rowHeight = QFontMetricsF(font).height();
            for (std::size_t c = 0; c < b.rows[r].size() && qsizetype(c) < columns; ++c) {
                // Used when the column names no alignment: headers are centred and body cells
                // start at the left.
                Qt::Alignment align = head ? Qt::AlignHCenter : Qt::AlignLeft;
                switch (b.aligns[c]) {
                case Align::Left: align = Qt::AlignLeft; break;
                case Align::Center: align = Qt::AlignHCenter; break;
                case Align::Right: align = Qt::AlignRight; break;
                default: break;
                }
                qreal baseline = -1;
                const qreal cellX = x + qreal(c) * colWidth + StyleSheet::kCellInsetX;
                const qreal h = inlines(b.rows[r][c], font, cellX, y + StyleSheet::kCellInsetY,
                                        std::max<qreal>(colWidth - 2 * StyleSheet::kCellInsetX, 1), align,
                                        &baseline);
                if (r == 0 && c == 0 && firstBaseline)
                    *firstBaseline = baseline;
                // The row is as high as its tallest cell and at least one line of its font. All
                // its cells start at the same y, so y moves only after the last of them.
                rowHeight = std::max(rowHeight, h);
            }
            y += rowHeight + 2 * StyleSheet::kCellInsetY;
            rowEdges.push_back(y);
        }
        // Lines on every outer and inner edge.
        for (qreal edge : rowEdges)
            m_out.foreground.push_back(deco(Decoration::Kind::Fill, QRectF(x, edge - line / 2, width, line), m_style.divider));
        // One line more than there are columns. The minimum keeps the last one on the right edge
        // when the column width, a third for example, does not add up exactly.
        for (qsizetype c = 0; c <= columns; ++c) {
            const qreal edge = std::min(x + qreal(c) * colWidth, x + width);
            m_out.foreground.push_back(
                deco(Decoration::Kind::Fill, QRectF(edge - line / 2, top, line, y - top), m_style.divider));
        }
        return y - top;
    }

    // Runs made inside one take the current unit; the next unit is counted after it.
    struct UnitScope
    {
        int &counter;
        explicit UnitScope(int &c) : counter(c) {}
        ~UnitScope() { ++counter; }
    };

    const StyleSheet &m_style;
    LaidBlock &m_out;
    // Counts from 0 in the order in which paragraphs, cells and code blocks are laid out.
    int m_unit = 0;
    // Points into the layouts passed to the constructor, which must stay alive as long as this
    // object.
    QMultiHash<size_t, const TextRun *> m_previous;   // pieces of the layout before, by text
};

} // namespace

// Collects the text inside links and emphasis without its styling. Images add nothing, and a line
// break becomes a plain newline, not the separator used in layouts.
void appendInlineText(QString &out, const std::vector<Inline> &inlines)
{
    for (const Inline &in : inlines) {
        switch (in.kind) {
        case Inline::Kind::Text:
        case Inline::Kind::Code:
            out += in.text;
            break;
        case Inline::Kind::LineBreak:
            out += u'\n';
            break;
        case Inline::Kind::Image:
            break;
        default:
            appendInlineText(out, in.children);
        }
    }
}

// The block is laid out at the origin, so the result holds wherever the view places it. The
// previous layouts are needed only during the call: reused pieces are copied and share their text
// layout.
LaidBlock layoutBlock(const Block &block, const StyleSheet &style, qreal width, const PreviousLayouts &previous)
{
    LaidBlock out;
    Layouter l(style, out, previous);
    out.height = std::ceil(l.block(block, 0, 0, width, nullptr));
    return out;
}

// Every paragraph, code block and table cell ends with a newline, so a table gives one line or
// more per cell. The text is taken whole, without the length limit of the layout. Lists and quotes
// add only what their children hold, and a rule adds nothing.
void appendPlainText(QString &out, const Block &block)
{
    switch (block.kind) {
    case Block::Kind::Paragraph:
    case Block::Kind::Heading:
        appendInlineText(out, block.inlines);
        out += u'\n';
        break;
    case Block::Kind::Code:
    case Block::Kind::Html:
        out += block.text + u'\n';
        break;
    case Block::Kind::Table:
        for (const auto &row : block.rows) {
            for (const auto &cell : row) {
                appendInlineText(out, cell);
                out += u'\n';
            }
        }
        break;
    default:
        for (const Block &c : block.children)
            appendPlainText(out, c);
    }
}

} // namespace markdown
