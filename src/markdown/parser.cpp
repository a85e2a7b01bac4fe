#include "markdown/parser.h"
#include "markdown/recording.h"

#include <md4c.h>

#include <QHashFunctions>

#include <algorithm>
#include <cctype>
#include <string>

namespace markdown {

namespace {

// GFM without e-mail autolinks; strikethrough is left off because md4c also strikes
// single tildes: double tildes are paired by the model builder.
constexpr unsigned kDialectFlags = MD_FLAG_TABLES | MD_FLAG_TASKLISTS
        | MD_FLAG_PERMISSIVEURLAUTOLINKS | MD_FLAG_PERMISSIVEWWWAUTOLINKS;

// Deeper nesting is flattened into the container at this depth, so that
// pathological input cannot exhaust the stack of the builder and the layout.
constexpr int kMaxBlockDepth = 24;
constexpr int kMaxSpanDepth = 24;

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
    // The open spans: their type and whether they were recorded.
    std::vector<std::pair<MD_SPANTYPE, bool>> spanEmitted;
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
    r->spanEmitted.emplace_back(type, emit);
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
    // md4c 0.4.8 can close a span it never opened (seen with emphasis next to
    // strikethrough-like tildes); such a close is dropped so the model stays balanced.
    if (r->spanEmitted.empty() || r->spanEmitted.back().first != type)
        return 0;
    const bool emitted = r->spanEmitted.back().second;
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
    return buildFromEvents(*parsed.recording, src.firstEvent, src.endEvent);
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

} // namespace markdown
