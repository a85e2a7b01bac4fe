/*
 * Turns a recorded run of md4c events into a tree of blocks and inlines. One cursor walks the run:
 * block() takes a block's opening and closing events and leaves what lies between to the inline,
 * child or table readers, which recurse and stop at a closing event that belongs to their caller.
 * Tildes are paired into strikes after a span's children, and last the leaf itself, have been
 * read. Tables and lists can also be assembled from a range of their parts, with a fresh cursor
 * for each part.
 */
#include "markdown/parser.h"
#include "markdown/recording.h"
#include "markdown/strikethrough.h"

#include <md4c.h>

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace markdown {

namespace {

// The readers share the cursor i, so each must take exactly the events it owns, or its caller goes
// on at the wrong one. The recording is held by reference and must outlive the builder.
struct Builder
{
    const Recording &rec;
    std::uint32_t i;
    std::uint32_t end;
    // Spans of the leaf block being built, against kMaxSpansPerBlock.
    int spans = 0;
    bool simplified = false;

    QString textOf(const Event &e) const
    {
        return QString::fromUtf8(rec.arena.data() + e.textOffset, qsizetype(e.textSize));
    }

    static void lineBreak(std::vector<Inline> &out)
    {
        Inline br;
        br.kind = Inline::Kind::LineBreak;
        out.push_back(std::move(br));
    }

    static void appendText(std::vector<Inline> &out, const QString &text, bool literal)
    {
        if (text.isEmpty())
            return;
        // Literal pieces join too: neither side pairs, and thousands of entities in a
        // row stay one node.
        if (!out.empty() && out.back().kind == Inline::Kind::Text && out.back().literal == literal) {
            out.back().text += text;
            return;
        }
        Inline t;
        t.literal = literal;
        t.text = text;
        out.push_back(std::move(t));
    }

    // Reads inline events up to (not including) the next block event or the
    // LeaveSpan that closes the caller's span.
    void inlines(std::vector<Inline> &out, bool quoted)
    {
        while (i < end) {
            const Event &e = rec.events[i];
            if (e.ev == Ev::EnterBlock || e.ev == Ev::LeaveBlock || e.ev == Ev::LeaveSpan)
                break;
            ++i;
            if (e.ev == Ev::Text)
                text(out, e, quoted);
            else
                out.push_back(readSpan(e, quoted));
        }
    }

    void text(std::vector<Inline> &out, const Event &e, bool quoted) const
    {
        switch (MD_TEXTTYPE(e.type)) {
        case MD_TEXT_BR:
            lineBreak(out);
            break;
        case MD_TEXT_SOFTBR:
            // Inside a quote a soft line end stays a line break; elsewhere it becomes a blank that
            // joins the plain text before it.
            if (quoted)
                lineBreak(out);
            else
                appendText(out, QStringLiteral(" "), false);
            break;
        case MD_TEXT_ENTITY:
        case MD_TEXT_HTML:
            appendText(out, textOf(e), true);
            break;
        case MD_TEXT_CODE:
            appendText(out, textOf(e), false);
            break;
        default: {
            QString t = textOf(e);
            // The escaped character goes out as literal, which keeps it from pairing: "*ab" with
            // the flag gives a literal "*" and then a plain "ab".
            if (e.b & FirstCharEscaped) {
                appendText(out, t.left(1), true);
                t.remove(0, 1);
            }
            appendText(out, t, false);
            break;
        }
        }
    }

    // The span whose EnterSpan is e, read to its LeaveSpan.
    Inline readSpan(const Event &e, bool quoted)
    {
        ++spans;
        Inline span;
        switch (MD_SPANTYPE(e.type)) {
        case MD_SPAN_EM: span.kind = Inline::Kind::Emphasis; break;
        case MD_SPAN_STRONG: span.kind = Inline::Kind::Strong; break;
        case MD_SPAN_DEL: span.kind = Inline::Kind::Strike; break;
        case MD_SPAN_CODE: span.kind = Inline::Kind::Code; break;
        case MD_SPAN_IMG: {
            span.kind = Inline::Kind::Image;
            const ImageSource src = splitImageSource(textOf(e));
            span.text = src.address;
            span.width = src.width;
            span.height = src.height;
            break;
        }
        default:
            span.kind = Inline::Kind::Link;
            span.text = textOf(e);
            break;
        }
        inlines(span.children, quoted);
        if (i < end && rec.events[i].ev == Ev::LeaveSpan)
            ++i;
        // Code is flattened instead of paired, so tildes in it stay text. Other spans are paired
        // innermost first, as the recursion is already done.
        if (span.kind == Inline::Kind::Code)
            flattenCode(span);
        else
            pairStrikes(span.children);
        return span;
    }

    // A code span is one piece of text; its line ends are blanks.
    static void flattenCode(Inline &span)
    {
        QString code;
        for (const Inline &c : span.children)
            code += c.text;
        code.replace(u'\n', u' ');
        span.text = code;
        span.children.clear();
    }

    // Strike spans count against the same per-block budget as md4c's own spans.
    void pairStrikes(std::vector<Inline> &nodes)
    {
        // The count already holds the strikes made earlier in the leaf: after 10 md4c spans and 3
        // strikes, the next call gets a budget of kMaxSpansPerBlock - 13.
        const StrikePairing pairing = pairTildes(nodes, kMaxSpansPerBlock - spans);
        spans += pairing.made;
        simplified = simplified || pairing.overBudget;
    }

    // Call this after inlines(): readSpan has paired the nested levels, so just the top one is
    // left. The flag must be copied before the next startLeaf overwrites it.
    void finishInlines(Block &b)
    {
        pairStrikes(b.inlines);
        b.simplified = simplified;
    }

    void startLeaf(std::uint32_t flags)
    {
        spans = 0;
        simplified = flags & BlockSimplified;
    }

    // Builds the block whose EnterBlock event is at i.
    Block block(bool quoted)
    {
        const Event &e = rec.events[i++];
        Block b;
        b.quoted = quoted;
        startLeaf(e.b);
        switch (MD_BLOCKTYPE(e.type)) {
        case MD_BLOCK_H:
            b.kind = Block::Kind::Heading;
            b.level = std::clamp(int(e.a), 1, 6);
            inlines(b.inlines, quoted);
            finishInlines(b);
            break;
        case MD_BLOCK_P:
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            b.kind = Block::Kind::Paragraph;
            inlines(b.inlines, quoted);
            finishInlines(b);
            break;
        case MD_BLOCK_CODE:
        case MD_BLOCK_HTML: {
            b.kind = e.type == MD_BLOCK_CODE ? Block::Kind::Code : Block::Kind::Html;
            std::string bytes;
            // The raw bytes are joined before decoding, so a UTF-8 sequence cut between two events
            // would still decode whole.
            for (; i < end && rec.events[i].ev == Ev::Text; ++i)
                bytes.append(rec.arena, rec.events[i].textOffset, rec.events[i].textSize);
            // One line end goes, not more: "a\n\n" becomes "a\n", which keeps a blank last line.
            if (!bytes.empty() && bytes.back() == '\n')
                bytes.pop_back();
            b.text = QString::fromStdString(bytes);
            break;
        }
        case MD_BLOCK_HR:
            b.kind = Block::Kind::ThematicBreak;
            break;
        case MD_BLOCK_QUOTE:
            b.kind = Block::Kind::Quote;
            children(b, true);
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            b.kind = e.type == MD_BLOCK_UL ? Block::Kind::BulletList : Block::Kind::OrderedList;
            b.start = int(std::min<std::uint32_t>(e.a, 999999999));
            children(b, quoted);
            break;
        case MD_BLOCK_LI:
            b.kind = Block::Kind::ListItem;
            b.task = e.a == 0 ? Task::None : (e.a == 1 ? Task::Open : Task::Done);
            // Loose text in a tight item has no block event of its own, so the item's flags are
            // handed down to seed its paragraphs.
            children(b, quoted, e.b);
            break;
        case MD_BLOCK_TABLE:
            b.kind = Block::Kind::Table;
            table(b, int(e.a), quoted);
            break;
        default:
            children(b, quoted);
            break;
        }
        // The nested readers leave the closing event in place; taking it here puts the cursor on
        // the next sibling. A range that ends without one is accepted.
        if (i < end && rec.events[i].ev == Ev::LeaveBlock)
            ++i;
        return b;
    }

    // Child blocks up to the LeaveBlock of the parent; loose text (tight list items)
    // becomes a tight paragraph.
    void children(Block &parent, bool quoted, std::uint32_t flags = 0)
    {
        while (i < end) {
            const Event &e = rec.events[i];
            if (e.ev == Ev::LeaveBlock)
                return;
            if (e.ev == Ev::EnterBlock) {
                parent.children.push_back(block(quoted));
                continue;
            }
            // inlines() stops at a LeaveSpan without taking it, so without this step the loop
            // would never advance.
            if (e.ev == Ev::LeaveSpan) {   // unbalanced after flattening; skip it
                ++i;
                continue;
            }
            Block p;
            p.kind = Block::Kind::Paragraph;
            p.tight = true;
            p.quoted = quoted;
            startLeaf(flags);
            inlines(p.inlines, quoted);
            finishInlines(p);
            if (!p.inlines.empty())
                parent.children.push_back(std::move(p));
        }
    }

    void table(Block &t, int columns, bool quoted)
    {
        // At least one column, so that cell() can keep a first cell even when the event reports
        // zero.
        columns = std::max(columns, 1);
        t.aligns.assign(std::size_t(columns), Align::Default);
        rows(t, quoted);
    }

    // Table rows up to the end or the LeaveBlock of the table.
    void rows(Block &t, bool quoted)
    {
        // Counts the open blocks around the cells, such as rows. Cells leave it alone, since
        // cell() takes their closing event too. At depth 0 a LeaveBlock is the table's own and
        // stays for block().
        int depth = 0;
        while (i < end) {
            const Event &e = rec.events[i];
            if (e.ev == Ev::LeaveBlock) {
                if (depth == 0)
                    return;
                --depth;
                ++i;
            } else if (e.ev != Ev::EnterBlock) {
                ++i;
            } else if (e.type == MD_BLOCK_TH || e.type == MD_BLOCK_TD) {
                cell(t, e, quoted);
            } else {
                if (e.type == MD_BLOCK_TR)
                    t.rows.emplace_back();
                ++depth;
                ++i;
            }
        }
    }

    // A cell into the last row; cells past the table's columns are read and dropped.
    void cell(Block &t, const Event &e, bool quoted)
    {
        if (t.rows.empty())
            t.rows.emplace_back();
        auto &row = t.rows.back();
        if (row.size() >= t.aligns.size()) {
            block(quoted);
            return;
        }
        // The first row sets the column alignments. In a table built without its head (bodyOnly)
        // that row is a body row and must leave them as they are.
        if (t.rows.size() == 1 && !t.bodyOnly)
            t.aligns[row.size()] = Align(std::min<std::uint32_t>(e.a, 3));
        // block() restarts the span budget, so it applies per cell. One simplified cell among
        // those kept marks the whole table.
        Block cell = block(quoted);
        t.simplified = t.simplified || cell.simplified;
        row.push_back(std::move(cell.inlines));
    }
};

} // namespace

Block buildFromEvents(const Recording &recording, std::uint32_t first, std::uint32_t end)
{
    Builder b{recording, first, end};
    if (b.i >= b.end)
        return {};
    return b.block(false);
}

Block buildBlockParts(const SourceBlock &src, std::size_t from, std::size_t to)
{
    const BlockParts &bp = *src.parts;
    const Recording &rec = *src.recording;
    const Event &head = rec.events[src.firstEvent];
    to = std::min(to, bp.parts.size());
    Block b;
    if (head.type == MD_BLOCK_TABLE) {
        b.kind = Block::Kind::Table;
        b.aligns.assign(std::size_t(std::max<std::uint32_t>(head.a, 1)), Align::Default);
        // Starts past the table's own EnterBlock. The head is read even when its rows are dropped
        // below, since reading it is what fills the alignments.
        Builder hb{rec, src.firstEvent + 1, bp.headEnd};
        hb.rows(b, false);
        if (from > 0) {
            b.rows.clear();
            // Must be set before the parts are read, or the first body row would be taken for the
            // head and overwrite the alignments.
            b.bodyOnly = true;
        }
        for (std::size_t k = from; k < to; ++k) {
            const BlockPart &part = bp.parts[k];
            Builder pb{part.recording ? *part.recording : rec, part.firstEvent, part.endEvent};
            pb.rows(b, false);
        }
        return b;
    }
    b.kind = head.type == MD_BLOCK_UL ? Block::Kind::BulletList : Block::Kind::OrderedList;
    // Each part adds one item, so a list that starts at 5 and is built from part 3 starts at 8 and
    // keeps its numbering.
    b.start = int(std::min<std::uint32_t>(head.a, 999999999) + from);
    // The min keeps the unsigned difference from wrapping when from is past to: 7 and 5 reserve 0.
    b.children.reserve(to - std::min(from, to));
    for (std::size_t k = from; k < to; ++k) {
        const BlockPart &part = bp.parts[k];
        Builder pb{part.recording ? *part.recording : rec, part.firstEvent, part.endEvent};
        b.children.push_back(pb.block(false));
    }
    return b;
}

namespace {

// A decimal number as the size suffix allows it: digits with at most one point.
double decimal(const QString &text, bool *ok)
{
    int digits = 0;
    int points = 0;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            ++digits;
        else if (c == u'.')
            ++points;
        else
            digits = -1;
        // Stopping at once matters, because digits after a bad character would raise the -1 again.
        // "1.5" passes; ".", "-3" and "1e5" do not.
        if (digits < 0 || points > 1)
            break;
    }
    *ok = digits > 0 && points <= 1;
    const double v = *ok ? text.toDouble(ok) : 0;
    *ok = *ok && std::isfinite(v);
    return v;
}

} // namespace

// "a.png#200x100" gives "a.png", 200 and 100. When either number is missing or malformed, both
// sizes are -1, which no accepted number can be, as decimal() takes no sign.
ImageSource splitImageSource(const QString &source)
{
    const QStringList parts = source.split(u'#');
    if (parts.size() == 2) {
        const QStringList size = parts.at(1).split(u'x');
        bool okW = false;
        bool okH = false;
        const double w = size.size() == 2 ? decimal(size.at(0), &okW) : 0;
        const double h = size.size() == 2 ? decimal(size.at(1), &okH) : 0;
        if (okW && okH)
            return {parts.at(0), w, h};
    }
    return {parts.at(0), -1, -1};
}

} // namespace markdown
