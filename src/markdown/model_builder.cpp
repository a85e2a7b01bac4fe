#include "markdown/parser.h"
#include "markdown/recording.h"

#include <md4c.h>

#include <QStringList>

#include <algorithm>
#include <cctype>

namespace markdown {

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; }

bool isPunct(QChar c)
{
    if (c.unicode() < 128)
        return std::ispunct(c.unicode());
    return c.isPunct() || c.isSymbol();
}

struct Builder
{
    const Recording &rec;
    std::uint32_t i;
    std::uint32_t end;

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
        if (!literal && !out.empty() && out.back().kind == Inline::Kind::Text && !out.back().literal) {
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
            if (e.ev == Ev::Text) {
                switch (MD_TEXTTYPE(e.type)) {
                case MD_TEXT_BR:
                    lineBreak(out);
                    break;
                case MD_TEXT_SOFTBR:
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
                    if (e.a & FirstCharEscaped) {
                        appendText(out, t.left(1), true);
                        t.remove(0, 1);
                    }
                    appendText(out, t, false);
                    break;
                }
                }
                continue;
            }
            // EnterSpan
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
            if (span.kind == Inline::Kind::Code) {
                // A code span is one piece of text; its line ends are blanks.
                QString code;
                for (const Inline &c : span.children)
                    code += c.text;
                code.replace(u'\n', u' ');
                span.text = code;
                span.children.clear();
            } else {
                pairTildes(span.children);
            }
            out.push_back(std::move(span));
        }
    }

    // Double-tilde strikethrough, paired like emphasis within one span.
    static void pairTildes(std::vector<Inline> &nodes)
    {
        struct Delim { std::size_t node; qsizetype pos; bool open; bool close; int partner = -1; };
        std::vector<Delim> delims;
        auto charBefore = [&](std::size_t n, qsizetype pos) -> QChar {
            if (pos > 0)
                return nodes[n].text.at(pos - 1);
            if (n == 0)
                return u' ';
            const Inline &p = nodes[n - 1];
            if (p.kind == Inline::Kind::Text && !p.text.isEmpty())
                return p.text.back();
            return p.kind == Inline::Kind::LineBreak ? u'\n' : u'*';
        };
        auto charAfter = [&](std::size_t n, qsizetype pos) -> QChar {
            if (pos < nodes[n].text.size())
                return nodes[n].text.at(pos);
            if (n + 1 >= nodes.size())
                return u' ';
            const Inline &p = nodes[n + 1];
            if (p.kind == Inline::Kind::Text && !p.text.isEmpty())
                return p.text.front();
            return p.kind == Inline::Kind::LineBreak ? u'\n' : u'*';
        };
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            const Inline &node = nodes[n];
            if (node.kind != Inline::Kind::Text || node.literal)
                continue;
            const QString &t = node.text;
            for (qsizetype p = 0; p < t.size();) {
                if (t.at(p) != u'~') {
                    ++p;
                    continue;
                }
                qsizetype q = p;
                while (q < t.size() && t.at(q) == u'~')
                    ++q;
                if (q - p == 2) {
                    const QChar before = charBefore(n, p);
                    const QChar after = charAfter(n, q);
                    const bool left = !isBlank(after) && (!isPunct(after) || isBlank(before) || isPunct(before));
                    const bool right = !isBlank(before) && (!isPunct(before) || isBlank(after) || isPunct(after));
                    if (left || right)
                        delims.push_back({n, p, left, right});
                }
                p = q;
            }
        }
        if (delims.size() < 2)
            return;
        std::vector<int> openers;
        bool paired = false;
        for (int d = 0; d < int(delims.size()); ++d) {
            if (delims[d].close && !openers.empty()) {
                const int o = openers.back();
                openers.pop_back();
                delims[o].partner = d;
                delims[d].partner = o;
                paired = true;
            } else if (delims[d].open) {
                openers.push_back(d);
            }
        }
        if (!paired)
            return;

        // Rebuild the list, opening a Strike at each paired opener.
        std::vector<Inline> result;
        std::vector<std::vector<Inline>> stack;
        auto target = [&]() -> std::vector<Inline> & { return stack.empty() ? result : stack.back(); };
        std::size_t d = 0;
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            Inline &node = nodes[n];
            if (d >= delims.size() || delims[d].node != n) {
                target().push_back(std::move(node));
                continue;
            }
            qsizetype from = 0;
            for (; d < delims.size() && delims[d].node == n; ++d) {
                const Delim &dl = delims[d];
                appendText(target(), node.text.mid(from, dl.pos - from), false);
                from = dl.pos + 2;
                if (dl.partner < 0) {
                    appendText(target(), QStringLiteral("~~"), false);
                } else if (dl.partner > int(d)) {
                    stack.emplace_back();
                } else {
                    Inline strike;
                    strike.kind = Inline::Kind::Strike;
                    strike.children = std::move(stack.back());
                    stack.pop_back();
                    target().push_back(std::move(strike));
                }
            }
            appendText(target(), node.text.mid(from), false);
        }
        nodes = std::move(result);
    }

    void finishInlines(std::vector<Inline> &out) { pairTildes(out); }

    // Builds the block whose EnterBlock event is at i.
    Block block(bool quoted)
    {
        const Event &e = rec.events[i++];
        Block b;
        b.quoted = quoted;
        switch (MD_BLOCKTYPE(e.type)) {
        case MD_BLOCK_H:
            b.kind = Block::Kind::Heading;
            b.level = std::clamp(int(e.a), 1, 6);
            inlines(b.inlines, quoted);
            finishInlines(b.inlines);
            break;
        case MD_BLOCK_P:
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            b.kind = Block::Kind::Paragraph;
            inlines(b.inlines, quoted);
            finishInlines(b.inlines);
            break;
        case MD_BLOCK_CODE:
        case MD_BLOCK_HTML: {
            b.kind = e.type == MD_BLOCK_CODE ? Block::Kind::Code : Block::Kind::Html;
            std::string bytes;
            for (; i < end && rec.events[i].ev == Ev::Text; ++i)
                bytes.append(rec.arena, rec.events[i].textOffset, rec.events[i].textSize);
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
            children(b, quoted);
            break;
        case MD_BLOCK_TABLE:
            b.kind = Block::Kind::Table;
            table(b, int(e.a), quoted);
            break;
        default:
            children(b, quoted);
            break;
        }
        if (i < end && rec.events[i].ev == Ev::LeaveBlock)
            ++i;
        return b;
    }

    // Child blocks up to the LeaveBlock of the parent; loose text (tight list items)
    // becomes a tight paragraph.
    void children(Block &parent, bool quoted)
    {
        while (i < end) {
            const Event &e = rec.events[i];
            if (e.ev == Ev::LeaveBlock)
                return;
            if (e.ev == Ev::EnterBlock) {
                parent.children.push_back(block(quoted));
                continue;
            }
            if (e.ev == Ev::LeaveSpan) {   // unbalanced after flattening; skip it
                ++i;
                continue;
            }
            Block p;
            p.kind = Block::Kind::Paragraph;
            p.tight = true;
            p.quoted = quoted;
            inlines(p.inlines, quoted);
            finishInlines(p.inlines);
            if (!p.inlines.empty())
                parent.children.push_back(std::move(p));
        }
    }

    void table(Block &t, int columns, bool quoted)
    {
        columns = std::max(columns, 1);
        t.aligns.assign(std::size_t(columns), Align::Default);
        int depth = 0;
        while (i < end) {
            const Event &e = rec.events[i];
            if (e.ev == Ev::LeaveBlock) {
                if (depth == 0)
                    return;
                --depth;
                ++i;
                continue;
            }
            if (e.ev != Ev::EnterBlock) {
                ++i;
                continue;
            }
            if (e.type == MD_BLOCK_TR) {
                t.rows.emplace_back();
                ++depth;
                ++i;
            } else if (e.type == MD_BLOCK_TH || e.type == MD_BLOCK_TD) {
                if (t.rows.empty())
                    t.rows.emplace_back();
                auto &row = t.rows.back();
                if (row.size() < t.aligns.size()) {
                    if (t.rows.size() == 1)
                        t.aligns[row.size()] = Align(std::min<std::uint32_t>(e.a, 3));
                    Block cell = block(quoted);
                    row.push_back(std::move(cell.inlines));
                } else {
                    block(quoted);
                }
            } else {
                ++depth;
                ++i;
            }
        }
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

ImageSource splitImageSource(const QString &source)
{
    const QStringList parts = source.split(u'#');
    if (parts.size() == 2) {
        const QStringList size = parts.at(1).split(u'x');
        bool okW = false;
        bool okH = false;
        const int w = size.size() == 2 ? size.at(0).toInt(&okW) : 0;
        const int h = size.size() == 2 ? size.at(1).toInt(&okH) : 0;
        if (okW && okH && w >= 0 && h >= 0)
            return {parts.at(0), w, h};
    }
    return {parts.at(0), -1, -1};
}

} // namespace markdown
