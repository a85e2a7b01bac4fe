#include "markdown/parser.h"

#include <md4c.h>

#include <QHashFunctions>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <string>

namespace markdown {

namespace {

// GFM without e-mail autolinks; strikethrough is left off because md4c also strikes
// single tildes: double tildes are paired by pairTildes() below.
constexpr unsigned kDialectFlags = MD_FLAG_TABLES | MD_FLAG_TASKLISTS
        | MD_FLAG_PERMISSIVEURLAUTOLINKS | MD_FLAG_PERMISSIVEWWWAUTOLINKS;

// Deeper nesting is flattened into the container at this depth, so that
// pathological input cannot exhaust the stack of the builder and the layout.
constexpr int kMaxBlockDepth = 24;
constexpr int kMaxSpanDepth = 24;

enum class Ev : std::uint8_t { EnterBlock, LeaveBlock, EnterSpan, LeaveSpan, Text };

enum TextFlag : std::uint32_t { FirstCharEscaped = 1 };

struct Event
{
    Ev ev;
    std::uint8_t type;      // MD_BLOCKTYPE, MD_SPANTYPE or MD_TEXTTYPE
    std::uint32_t a = 0;    // block or span detail, text flags
    std::uint32_t b = 0;
    std::uint32_t textOffset = 0;
    std::uint32_t textSize = 0;
};

} // namespace

struct Recording
{
    std::vector<Event> events;
    std::string arena;
};

namespace {

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v)
{
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

struct Recorder
{
    const char *input = nullptr;
    std::size_t inputSize = 0;
    Recording *rec = nullptr;
    std::vector<SourceBlock> blocks;

    int depth = 0;                    // 0: the document
    std::vector<bool> blockEmitted;
    std::vector<bool> spanEmitted;
    int emittedSpans = 0;
    bool skipping = false;            // inside a top-level HTML block
    std::uint64_t hash = 0;
    std::uint32_t textSize = 0;

    std::uint32_t store(const char *text, std::size_t size)
    {
        const auto offset = std::uint32_t(rec->arena.size());
        rec->arena.append(text, size);
        return offset;
    }

    void push(const Event &e, const char *text = nullptr, std::size_t size = 0)
    {
        Event stored = e;
        if (text) {
            stored.textOffset = store(text, size);
            stored.textSize = std::uint32_t(size);
            hash = mix(hash, qHashBits(text, size, 0));
            textSize += std::uint32_t(size);
        }
        hash = mix(hash, (std::uint64_t(e.ev) << 56) ^ (std::uint64_t(e.type) << 48)
                                 ^ (std::uint64_t(e.a) << 24) ^ e.b);
        rec->events.push_back(stored);
    }

    bool isEscaped(const char *text) const
    {
        if (text <= input || text >= input + inputSize)
            return false;
        const unsigned char c = static_cast<unsigned char>(*text);
        if (c >= 0x80 || !std::ispunct(c))
            return false;
        int slashes = 0;
        for (const char *p = text - 1; p >= input && *p == '\\'; --p)
            ++slashes;
        return slashes % 2 == 1;
    }
};

int enterBlock(MD_BLOCKTYPE type, void *detail, void *userdata)
{
    auto *r = static_cast<Recorder *>(userdata);
    if (type == MD_BLOCK_DOC)
        return 0;
    ++r->depth;
    if (r->depth == 1) {
        r->hash = 0;
        r->textSize = 0;
        if (type == MD_BLOCK_HTML) {
            r->skipping = true;
            r->blockEmitted.push_back(false);
            return 0;
        }
        r->blocks.push_back({0, std::uint32_t(r->rec->events.size()), 0, 0});
    }
    const bool container = type == MD_BLOCK_QUOTE || type == MD_BLOCK_UL || type == MD_BLOCK_OL
            || type == MD_BLOCK_LI;
    const bool emit = !(container && r->depth > kMaxBlockDepth);
    r->blockEmitted.push_back(emit);
    if (!emit)
        return 0;
    Event e{Ev::EnterBlock, std::uint8_t(type)};
    switch (type) {
    case MD_BLOCK_OL:
        e.a = static_cast<MD_BLOCK_OL_DETAIL *>(detail)->start;
        break;
    case MD_BLOCK_LI: {
        auto *li = static_cast<MD_BLOCK_LI_DETAIL *>(detail);
        e.a = li->is_task ? (li->task_mark == ' ' ? 1 : 2) : 0;
        break;
    }
    case MD_BLOCK_H:
        e.a = static_cast<MD_BLOCK_H_DETAIL *>(detail)->level;
        break;
    case MD_BLOCK_TABLE:
        e.a = static_cast<MD_BLOCK_TABLE_DETAIL *>(detail)->col_count;
        break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
        e.a = static_cast<MD_BLOCK_TD_DETAIL *>(detail)->align;
        break;
    default:
        break;
    }
    r->push(e);
    return 0;
}

int leaveBlock(MD_BLOCKTYPE type, void *, void *userdata)
{
    auto *r = static_cast<Recorder *>(userdata);
    if (type == MD_BLOCK_DOC)
        return 0;
    const bool emitted = r->blockEmitted.back();
    r->blockEmitted.pop_back();
    if (emitted)
        r->push({Ev::LeaveBlock, std::uint8_t(type)});
    if (r->depth == 1) {
        if (r->skipping) {
            r->skipping = false;
        } else {
            SourceBlock &b = r->blocks.back();
            b.hash = r->hash;
            b.endEvent = std::uint32_t(r->rec->events.size());
            b.textSize = r->textSize;
        }
    }
    --r->depth;
    return 0;
}

int enterSpan(MD_SPANTYPE type, void *detail, void *userdata)
{
    auto *r = static_cast<Recorder *>(userdata);
    const bool emit = !r->skipping && r->emittedSpans < kMaxSpanDepth;
    r->spanEmitted.push_back(emit);
    if (!emit)
        return 0;
    ++r->emittedSpans;
    Event e{Ev::EnterSpan, std::uint8_t(type)};
    if (type == MD_SPAN_A) {
        const MD_ATTRIBUTE &href = static_cast<MD_SPAN_A_DETAIL *>(detail)->href;
        r->push(e, href.text ? href.text : "", href.size);
    } else if (type == MD_SPAN_IMG) {
        const MD_ATTRIBUTE &src = static_cast<MD_SPAN_IMG_DETAIL *>(detail)->src;
        r->push(e, src.text ? src.text : "", src.size);
    } else {
        r->push(e);
    }
    return 0;
}

int leaveSpan(MD_SPANTYPE type, void *, void *userdata)
{
    auto *r = static_cast<Recorder *>(userdata);
    const bool emitted = r->spanEmitted.back();
    r->spanEmitted.pop_back();
    if (emitted) {
        --r->emittedSpans;
        r->push({Ev::LeaveSpan, std::uint8_t(type)});
    }
    return 0;
}

int onText(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *userdata)
{
    auto *r = static_cast<Recorder *>(userdata);
    if (r->skipping)
        return 0;
    Event e{Ev::Text, std::uint8_t(type)};
    if (type == MD_TEXT_NORMAL && size > 0 && r->isEscaped(text))
        e.a = FirstCharEscaped;
    if (type == MD_TEXT_NULLCHAR)
        r->push(e, "\xEF\xBF\xBD", 3);
    else
        r->push(e, text, size);
    return 0;
}

// ---- building the model from the events of one top-level block ----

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

ParsedText parseBlocks(const QString &text)
{
    auto rec = std::make_shared<Recording>();
    const QByteArray utf8 = text.toUtf8();
    rec->events.reserve(std::size_t(utf8.size() / 8) + 16);
    rec->arena.reserve(std::size_t(utf8.size()) + 16);

    Recorder r;
    r.input = utf8.constData();
    r.inputSize = std::size_t(utf8.size());
    r.rec = rec.get();

    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = kDialectFlags;
    parser.enter_block = enterBlock;
    parser.leave_block = leaveBlock;
    parser.enter_span = enterSpan;
    parser.leave_span = leaveSpan;
    parser.text = onText;
    md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &r);

    // An aborted parse can leave the last block open.
    if (!r.blocks.empty() && r.blocks.back().endEvent == 0)
        r.blocks.back().endEvent = std::uint32_t(rec->events.size());
    return {std::move(rec), std::move(r.blocks)};
}

Block buildBlock(const ParsedText &parsed, std::size_t index)
{
    const SourceBlock &src = parsed.blocks.at(index);
    Builder b{*parsed.recording, src.firstEvent, src.endEvent};
    if (b.i >= b.end)
        return {};
    return b.block(false);
}

Document parseDocument(const QString &text)
{
    const ParsedText parsed = parseBlocks(text);
    Document doc;
    doc.blocks.reserve(parsed.blocks.size());
    for (std::size_t n = 0; n < parsed.blocks.size(); ++n)
        doc.blocks.push_back(buildBlock(parsed, n));
    return doc;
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
