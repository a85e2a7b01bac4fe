#include "markdown/recorder.h"
#include "markdown/entities.h"
#include "markdown/table_check.h"

#include <md4c.h>

#include <QHashFunctions>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace markdown {

namespace {

// Deeper nesting is flattened into the container at this depth, so that
// pathological input cannot exhaust the stack of the builder and the layout.
constexpr int kMaxBlockDepth = 24;
constexpr int kMaxSpanDepth = 24;

// The bare-link budget of one run of non-blank lines: at most so many triggers, whose
// unbroken runs after them (what md4c may scan from each) add up to at most so many
// bytes per byte of the run.
constexpr int kMaxAutolinksPerRun = 1000;
constexpr std::size_t kAutolinkScanPerByte = 64;

// Stand-ins for the '.' of "www." and the ':' of "://" beyond the budget: bytes that
// never occur alone in the UTF-8 of a QString, which md4c reads as punctuation
// (U+00A1, U+00BF) like the characters they replace.
constexpr char kHiddenDot = char(0xA1);
constexpr char kHiddenColon = char(0xBF);

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v)
{
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

bool isBlankByte(char c) { return c == ' ' || c == '\t'; }

struct Recorder
{
    const char *input = nullptr;
    std::size_t inputSize = 0;
    bool hidden = false;              // limitAutolinks changed the input
    Recording *rec = nullptr;
    std::vector<SourceBlock> *blocks = nullptr;

    int depth = 0;                    // 0: the document
    // Per open block: the index of its EnterBlock event, or -1 when not recorded.
    std::vector<std::int64_t> openBlocks;
    // The open spans: their type and whether they were recorded.
    std::vector<std::pair<MD_SPANTYPE, bool>> spanEmitted;
    int emittedSpans = 0;
    int leafSpans = 0;                // spans of the innermost block so far
    bool skipping = false;            // inside a top-level HTML block
    bool inCodeBlock = false;
    std::uint32_t pendingIndent = 0;  // columns of code indentation md4c gave as blanks
    std::uint64_t hash = 0;
    std::uint32_t textSize = 0;
    std::size_t lastTextAt = std::string::npos;

    // Tables as md4c made them, to check their rows; and the input bytes changed
    // where a table was not one, sorted by offset.
    std::vector<SeenTable> tables;
    bool inTableHead = false;
    std::uint32_t bodyRows = 0;
    bool inCell = false;
    std::size_t textEnd = 0;          // of the last text given from the input
    std::size_t awaitingText = std::size_t(-1);   // the table whose next text is awaited
    const std::vector<InputFix> *fixes = nullptr;

    // The items of top-level lists and the rows of top-level tables, by the index of
    // their EnterBlock event, with the input offset of their first text when it
    // comes before any block but paragraphs, headings and cells (else -1).
    std::vector<std::pair<std::uint32_t, std::int64_t>> itemTexts;
    MD_BLOCKTYPE topType = MD_BLOCK_DOC;
    int awaitingDepth = 0;            // depth of the item still without text, or 0
    bool awaitingValid = false;

    bool inInput(const char *p) const { return p >= input && p < input + inputSize; }

    std::uint32_t store(std::string_view text)
    {
        const auto offset = std::uint32_t(rec->arena.size());
        rec->arena.append(text);
        return offset;
    }

    void push(const Event &e, std::string_view text = {}, bool hasText = false)
    {
        Event stored = e;
        if (hasText) {
            stored.textOffset = store(text);
            stored.textSize = std::uint32_t(text.size());
            hash = mix(hash, qHashBits(text.data(), text.size(), 0));
            textSize += std::uint32_t(text.size());
        }
        hash = mix(hash, (std::uint64_t(e.ev) << 56) ^ (std::uint64_t(e.type) << 48)
                                 ^ (std::uint64_t(detailOf(e)) << 24) ^ e.b);
        rec->events.push_back(stored);
    }

    // An entity right after another joins its event: a run of them is one event, not
    // one per entity (they are shown as written, so nothing tells them apart).
    bool extendEntities(std::string_view text)
    {
        if (rec->events.empty())
            return false;
        Event &last = rec->events.back();
        if (last.ev != Ev::Text || last.type != MD_TEXT_ENTITY || last.textOffset + last.textSize != rec->arena.size())
            return false;
        rec->arena.append(text);
        last.textSize += std::uint32_t(text.size());
        hash = mix(hash, qHashBits(text.data(), text.size(), 0));
        textSize += std::uint32_t(text.size());
        return true;
    }

    // Spans end with their block: one md4c left open (it can drop a close when it closes
    // one it never opened) is closed here, so that no block's spans depend on another.
    void closeSpans()
    {
        for (auto it = spanEmitted.rbegin(); it != spanEmitted.rend(); ++it) {
            if (it->second)
                push({Ev::LeaveSpan, std::uint8_t(it->first)});
        }
        spanEmitted.clear();
        emittedSpans = 0;
    }

    // Marks the innermost recorded block as simplified.
    void simplify()
    {
        for (auto it = openBlocks.rbegin(); it != openBlocks.rend(); ++it) {
            if (*it >= 0) {
                rec->events[std::size_t(*it)].b |= BlockSimplified;
                hash = mix(hash, 0x5157);
                return;
            }
        }
    }

    bool isEscaped(const char *text) const
    {
        if (!inInput(text) || text == input)
            return false;
        const unsigned char c = static_cast<unsigned char>(*text);
        if (c >= 0x80 || !std::ispunct(c))
            return false;
        int slashes = 0;
        for (const char *p = text - 1; p >= input && *p == '\\'; --p)
            ++slashes;
        return slashes % 2 == 1;
    }

    // The text with hidden autolink triggers turned back; a stand-in is one that
    // follows an ASCII byte (in valid UTF-8 these bytes only follow a lead byte).
    std::string_view restore(const char *text, std::size_t size, std::string &buffer, bool *changed)
    {
        std::string_view view(text, size);
        if (!hidden)
            return view;
        for (std::size_t k = 0; k < size; ++k) {
            if (text[k] != kHiddenDot && text[k] != kHiddenColon)
                continue;
            const bool afterAscii = k > 0 ? static_cast<unsigned char>(text[k - 1]) < 0x80
                                          : inInput(text) && text > input
                                                    && static_cast<unsigned char>(text[-1]) < 0x80;
            if (!afterAscii)
                continue;
            if (buffer.empty())
                buffer.assign(text, size);
            buffer[k] = text[k] == kHiddenDot ? '.' : ':';
            *changed = true;
        }
        return buffer.empty() ? view : std::string_view(buffer);
    }

    // The bytes of [text, text + size) that were changed before the parse, as written.
    std::string_view unfix(const char *text, std::size_t size, std::string_view view, std::string &buffer) const
    {
        if (fixes->empty() || !inInput(text))
            return view;
        const std::size_t from = std::size_t(text - input);
        auto it = std::lower_bound(fixes->begin(), fixes->end(), from,
                                   [](const InputFix &f, std::size_t o) { return f.offset < o; });
        for (; it != fixes->end() && it->offset < from + size; ++it) {
            if (buffer.empty())
                buffer.assign(view);
            buffer[it->offset - from] = it->original;
        }
        return buffer.empty() ? view : std::string_view(buffer);
    }

    // GFM takes the backslash out of every "\|" of a table cell before the cell's
    // inlines are read, so that code spans and inline HTML show the pipe alone.
    static std::string_view unescapePipes(std::string_view view, std::string &buffer)
    {
        if (view.find("\\|") == std::string_view::npos)
            return view;
        std::string out;
        out.reserve(view.size());
        for (std::size_t k = 0; k < view.size(); ++k) {
            if (!(view[k] == '\\' && k + 1 < view.size() && view[k + 1] == '|'))
                out += view[k];
        }
        buffer = std::move(out);
        return buffer;
    }

    void seeTableText(const char *text)
    {
        if (tables.empty() || !inCell || !inInput(text))
            return;
        SeenTable &t = tables.back();
        const auto offset = std::int64_t(text - input);
        if (inTableHead) {
            if (t.headText < 0)
                t.headText = offset;
        } else if (t.headText < 0 && t.bodyText < 0) {
            t.bodyText = offset;
            t.bodyRow = bodyRows;
        }
    }

    void seeTableBlock(MD_BLOCKTYPE type, void *detail, bool enter)
    {
        switch (type) {
        case MD_BLOCK_TABLE:
            if (enter) {
                tables.push_back({static_cast<MD_BLOCK_TABLE_DETAIL *>(detail)->col_count, -1, -1, 0, textEnd});
                bodyRows = 0;
            } else {
                awaitingText = tables.size() - 1;
            }
            break;
        case MD_BLOCK_THEAD:
            inTableHead = enter;
            break;
        case MD_BLOCK_TR:
            bodyRows += enter && !inTableHead ? 1 : 0;
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            inCell = enter;
            break;
        default:
            break;
        }
    }

    // md4c gives the indentation of a code line as blanks (a tab as up to four); the
    // text keeps what was written when the blanks cover whole characters of it.
    std::string_view writtenIndent(const char *content, std::uint32_t columns, std::string &buffer) const
    {
        buffer.assign(columns, ' ');
        if (!inInput(content))
            return buffer;
        const char *w = content;
        while (w > input && isBlankByte(w[-1]))
            --w;
        if (std::string_view(w, std::size_t(content - w)).find('\t') == std::string_view::npos)
            return buffer;
        const char *lineStart = w;
        while (lineStart > input && lineStart[-1] != '\n' && lineStart[-1] != '\r')
            --lineStart;
        std::uint32_t col = 0;
        for (const char *p = lineStart; p < w; ++p) {
            if (*p == '\t')
                col = (col / 4 + 1) * 4;
            else if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80)
                ++col;
        }
        std::vector<std::uint32_t> starts;
        for (const char *p = w; p < content; ++p) {
            starts.push_back(col);
            col = *p == '\t' ? (col / 4 + 1) * 4 : col + 1;
        }
        if (col < columns)
            return buffer;
        for (std::size_t k = 0; k < starts.size(); ++k) {
            if (starts[k] == col - columns) {
                buffer.assign(w + k, content);
                break;
            }
        }
        return buffer;
    }

    void flushIndent(const char *next)
    {
        if (pendingIndent == 0)
            return;
        std::string buffer;
        const std::string_view indent = writtenIndent(next, pendingIndent, buffer);
        pendingIndent = 0;
        push({Ev::Text, std::uint8_t(MD_TEXT_CODE)}, indent, true);
    }

    // A destination with its character references decoded and stand-ins turned back.
    std::string destination(const MD_ATTRIBUTE &attr)
    {
        std::string out;
        if (!attr.text)
            return out;
        for (int k = 0; attr.substr_offsets[k] < attr.size; ++k) {
            const MD_OFFSET from = attr.substr_offsets[k];
            const std::string_view piece(attr.text + from, attr.substr_offsets[k + 1] - from);
            switch (attr.substr_types[k]) {
            case MD_TEXT_ENTITY:
                appendDecodedEntity(out, piece);
                break;
            case MD_TEXT_NULLCHAR:
                out += "\xEF\xBF\xBD";
                break;
            default: {
                std::string buffer;
                bool changed = false;
                const std::string_view restored = restore(piece.data(), piece.size(), buffer, &changed);
                std::string fixed;
                out += unfix(piece.data(), piece.size(), restored, fixed);
                break;
            }
            }
        }
        return out;
    }
};

int enterBlock(MD_BLOCKTYPE type, void *detail, void *userdata)
{
    auto *r = static_cast<Recorder *>(userdata);
    if (type == MD_BLOCK_DOC)
        return 0;
    r->seeTableBlock(type, detail, true);
    r->closeSpans();
    r->flushIndent(nullptr);
    ++r->depth;
    r->leafSpans = 0;
    if (r->depth == 1) {
        r->hash = 0;
        r->textSize = 0;
        if (type == MD_BLOCK_HTML) {
            r->skipping = true;
            r->openBlocks.push_back(-1);
            return 0;
        }
        r->blocks->push_back({0, std::uint32_t(r->rec->events.size()), 0, 0, nullptr, nullptr});
    }
    const bool container = type == MD_BLOCK_QUOTE || type == MD_BLOCK_UL || type == MD_BLOCK_OL
            || type == MD_BLOCK_LI;
    if (container && r->depth > kMaxBlockDepth) {
        r->openBlocks.push_back(-1);
        return 0;
    }
    if (r->awaitingDepth > 0 && type != MD_BLOCK_P && type != MD_BLOCK_H && type != MD_BLOCK_TH
        && type != MD_BLOCK_TD)
        r->awaitingValid = false;
    if (r->depth == 1)
        r->topType = type;
    {
        const MD_BLOCKTYPE top = r->topType;
        const bool item = (r->depth == 2 && type == MD_BLOCK_LI && (top == MD_BLOCK_UL || top == MD_BLOCK_OL))
                || (r->depth == 3 && type == MD_BLOCK_TR && top == MD_BLOCK_TABLE);
        if (item) {
            r->itemTexts.emplace_back(std::uint32_t(r->rec->events.size()), -1);
            r->awaitingDepth = r->depth;
            r->awaitingValid = true;
        }
    }
    r->openBlocks.push_back(std::int64_t(r->rec->events.size()));
    r->inCodeBlock = type == MD_BLOCK_CODE;
    Event e{Ev::EnterBlock, std::uint8_t(type)};
    switch (type) {
    case MD_BLOCK_UL:
        e.b = static_cast<MD_BLOCK_UL_DETAIL *>(detail)->is_tight ? 0 : std::uint16_t(ListLoose);
        break;
    case MD_BLOCK_OL:
        e.a = static_cast<MD_BLOCK_OL_DETAIL *>(detail)->start;
        e.b = static_cast<MD_BLOCK_OL_DETAIL *>(detail)->is_tight ? 0 : std::uint16_t(ListLoose);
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

int leaveBlock(MD_BLOCKTYPE type, void *detail, void *userdata)
{
    auto *r = static_cast<Recorder *>(userdata);
    if (type == MD_BLOCK_DOC)
        return 0;
    r->seeTableBlock(type, detail, false);
    r->closeSpans();
    r->flushIndent(nullptr);
    r->inCodeBlock = false;
    r->leafSpans = 0;
    const bool emitted = r->openBlocks.back() >= 0;
    r->openBlocks.pop_back();
    if (r->depth == r->awaitingDepth)
        r->awaitingDepth = 0;
    if (emitted)
        r->push({Ev::LeaveBlock, std::uint8_t(type)});
    if (r->depth == 1) {
        if (r->skipping) {
            r->skipping = false;
        } else {
            SourceBlock &b = r->blocks->back();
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
    const bool overBudget = r->leafSpans >= kMaxSpansPerBlock;
    const bool emit = !r->skipping && r->emittedSpans < kMaxSpanDepth && !overBudget;
    r->spanEmitted.emplace_back(type, emit);
    if (!emit) {
        if (overBudget && !r->skipping)
            r->simplify();
        return 0;
    }
    ++r->emittedSpans;
    ++r->leafSpans;
    Event e{Ev::EnterSpan, std::uint8_t(type)};
    if (type == MD_SPAN_A)
        r->push(e, r->destination(static_cast<MD_SPAN_A_DETAIL *>(detail)->href), true);
    else if (type == MD_SPAN_IMG)
        r->push(e, r->destination(static_cast<MD_SPAN_IMG_DETAIL *>(detail)->src), true);
    else
        r->push(e);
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
    if (r->inInput(text)) {
        r->textEnd = std::size_t(text - r->input) + size;
        if (r->awaitingText < r->tables.size())
            r->tables[r->awaitingText].textAfter = std::size_t(text - r->input);
        r->awaitingText = std::size_t(-1);
    }
    if (r->skipping)
        return 0;
    if (r->inCodeBlock && type == MD_TEXT_CODE && !r->inInput(text) && size > 0
        && std::string_view(text, size).find_first_not_of(' ') == std::string_view::npos) {
        r->pendingIndent += size;
        return 0;
    }
    r->flushIndent(text);
    r->seeTableText(text);
    r->lastTextAt = r->inInput(text) ? std::size_t(text - r->input) : std::string::npos;
    if (r->awaitingDepth > 0) {
        if (r->awaitingValid && r->lastTextAt != std::string::npos
            && (type == MD_TEXT_NORMAL || type == MD_TEXT_CODE || type == MD_TEXT_ENTITY || type == MD_TEXT_HTML))
            r->itemTexts.back().second = std::int64_t(r->lastTextAt);
        r->awaitingDepth = 0;
    }
    Event e{Ev::Text, std::uint8_t(type)};
    if (type == MD_TEXT_NORMAL && size > 0 && r->isEscaped(text))
        e.b = FirstCharEscaped;
    if (type == MD_TEXT_NULLCHAR) {
        r->push(e, "\xEF\xBF\xBD", true);
        return 0;
    }
    std::string buffer;
    bool changed = false;
    std::string_view shown = r->restore(text, size, buffer, &changed);
    std::string fixed;
    shown = r->unfix(text, size, shown, fixed);
    std::string unescaped;
    if (r->inCell && (type == MD_TEXT_CODE || type == MD_TEXT_HTML))
        shown = Recorder::unescapePipes(shown, unescaped);
    if (type == MD_TEXT_ENTITY && r->extendEntities(shown))
        return 0;
    r->push(e, shown, true);
    if (changed && type == MD_TEXT_NORMAL)
        r->simplify();
    return 0;
}

} // namespace

namespace {

// The end of the line that starts at k, and whether it holds only blanks.
// Where c next occurs in s[from, to), or to.
std::size_t findByte(const std::string &s, char c, std::size_t from, std::size_t to)
{
    if (from >= to)
        return to;
    const void *at = std::memchr(s.data() + from, c, to - from);
    return at ? std::size_t(static_cast<const char *>(at) - s.data()) : to;
}

std::size_t lineEnd(const std::string &s, std::size_t k, bool *blank)
{
    std::size_t end = findByte(s, '\n', k, s.size());
    end = findByte(s, '\r', k, end);
    *blank = std::all_of(s.begin() + std::ptrdiff_t(k), s.begin() + std::ptrdiff_t(end), isBlankByte);
    return end;
}

std::size_t nextLine(const std::string &s, std::size_t end)
{
    if (end < s.size() && s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n')
        return end + 2;
    return std::min(end + 1, s.size());
}

bool isTrigger(const std::string &s, std::size_t k)
{
    if (s[k] == ':')
        return k + 2 < s.size() && s[k + 1] == '/' && s[k + 2] == '/';
    return s[k] == '.' && k >= 3 && (s[k - 1] | 0x20) == 'w' && (s[k - 2] | 0x20) == 'w' && (s[k - 3] | 0x20) == 'w';
}

// Hides the triggers of [from, to) beyond the run's budget.
bool limitRun(std::string &s, std::size_t from, std::size_t to)
{
    const std::size_t scanBudget = kAutolinkScanPerByte * (to - from);
    std::size_t scanned = 0;
    int links = 0;
    std::size_t wordEnd = from;
    bool changed = false;
    std::size_t dot = findByte(s, '.', from, to);
    std::size_t colon = findByte(s, ':', from, to);
    for (std::size_t k = std::min(dot, colon); k < to; k = std::min(dot, colon)) {
        if (k == dot)
            dot = findByte(s, '.', k + 1, to);
        else
            colon = findByte(s, ':', k + 1, to);
        if (!isTrigger(s, k))
            continue;
        if (k >= wordEnd) {
            wordEnd = k;
            while (wordEnd < to && !isBlankByte(s[wordEnd]) && s[wordEnd] != '\n' && s[wordEnd] != '\r')
                ++wordEnd;
        }
        if (links < kMaxAutolinksPerRun && scanned + (wordEnd - k) <= scanBudget) {
            ++links;
            scanned += wordEnd - k;
            continue;
        }
        s[k] = s[k] == '.' ? kHiddenDot : kHiddenColon;
        changed = true;
    }
    return changed;
}

} // namespace

bool limitAutolinks(std::string &utf8, std::size_t from)
{
    bool changed = false;
    std::size_t k = from;
    while (k < utf8.size()) {
        bool blank = false;
        std::size_t end = lineEnd(utf8, k, &blank);
        if (blank) {
            k = nextLine(utf8, end);
            continue;
        }
        const std::size_t runStart = k;
        std::size_t runEnd = end;
        for (std::size_t line = nextLine(utf8, end); line < utf8.size() && line > runEnd;) {
            end = lineEnd(utf8, line, &blank);
            if (blank)
                break;
            runEnd = end;
            line = nextLine(utf8, end);
        }
        changed = limitRun(utf8, runStart, runEnd) || changed;
        k = nextLine(utf8, runEnd);
    }
    return changed;
}

std::uint64_t hashEvents(const Recording &recording, std::uint32_t first, std::uint32_t end)
{
    std::uint64_t h = 0;
    for (std::uint32_t k = first; k < end; ++k) {
        const Event &e = recording.events[k];
        h = mix(h, (std::uint64_t(e.ev) << 56) ^ (std::uint64_t(e.type) << 48) ^ (std::uint64_t(detailOf(e)) << 24) ^ e.b);
        if (e.textSize > 0)
            h = mix(h, qHashBits(recording.arena.data() + e.textOffset, e.textSize, 0));
    }
    return h;
}

bool hasAutolinkTrigger(std::string_view utf8)
{
    for (std::size_t k = utf8.find_first_of(".:"); k != std::string_view::npos; k = utf8.find_first_of(".:", k + 1)) {
        if (utf8[k] == ':' ? k + 2 < utf8.size() && utf8[k + 1] == '/' && utf8[k + 2] == '/'
                           : k >= 3 && (utf8[k - 1] | 0x20) == 'w' && (utf8[k - 2] | 0x20) == 'w'
                                     && (utf8[k - 3] | 0x20) == 'w')
            return true;
    }
    return false;
}

namespace {

// UTF-16 offsets of increasing UTF-8 offsets of one input.
struct Utf16Cursor
{
    const std::string &utf8;
    std::size_t at = 0;
    qsizetype units = 0;

    qsizetype operator()(std::size_t offset)
    {
        for (; at < offset && at < utf8.size(); ++at) {
            const auto c = static_cast<unsigned char>(utf8[at]);
            if ((c & 0xC0) != 0x80)
                units += c >= 0xF0 ? 2 : 1;
        }
        return units;
    }
};

std::size_t lineStartOf(const std::string &s, std::size_t offset)
{
    const std::size_t nl = offset == 0 ? std::string::npos : s.rfind('\n', offset - 1);
    return nl == std::string::npos ? 0 : nl + 1;
}

// Whether the text at offset lies after the list marker of its line, which starts
// (after at most three blanks) with one: the item then begins on that line, as
// nothing but a paragraph or a heading came before its first text.
bool afterMarker(const std::string &s, std::size_t line, std::size_t offset)
{
    std::size_t k = line;
    while (k < line + 3 && k < s.size() && s[k] == ' ')
        ++k;
    if (k >= s.size())
        return false;
    if (s[k] == '-' || s[k] == '+' || s[k] == '*') {
        ++k;
    } else {
        const std::size_t digits = k;
        while (k < s.size() && k < digits + 9 && s[k] >= '0' && s[k] <= '9')
            ++k;
        if (k == digits || k >= s.size() || (s[k] != '.' && s[k] != ')'))
            return false;
        ++k;
    }
    return k < s.size() && (s[k] == ' ' || s[k] == '\t') && offset >= k;
}

using ItemTexts = std::vector<std::pair<std::uint32_t, std::int64_t>>;

// The items of a list (the blocks one level down) or the body rows of a table (two
// levels down, in the body), by their events; null when the events do not nest.
std::shared_ptr<BlockParts> findParts(const SourceBlock &block, const Recording &rec, bool table)
{
    auto bp = std::make_shared<BlockParts>();
    int depth = 0;
    bool body = false;
    std::uint32_t partStart = 0;
    const auto atPart = [&] { return (!table && depth == 1) || (table && body && depth == 2); };
    for (std::uint32_t k = block.firstEvent + 1; k + 1 < block.endEvent; ++k) {
        const Event &e = rec.events[k];
        if (e.ev == Ev::EnterBlock) {
            ++depth;
            body = body || (table && depth == 1 && e.type == MD_BLOCK_TBODY);
            partStart = atPart() ? k : partStart;
        } else if (e.ev == Ev::LeaveBlock) {
            if (atPart()) {
                BlockPart part;
                part.firstEvent = partStart;
                part.endEvent = k + 1;
                bp->parts.push_back(part);
            }
            if (depth == 0)
                return nullptr;   // unbalanced: leave it whole
            --depth;
        }
    }
    return depth == 0 ? bp : nullptr;
}

// The hashes and text sizes of the head, the parts and the tail.
void measureParts(BlockParts &bp, const SourceBlock &block, const Recording &rec)
{
    bp.headEnd = bp.parts.front().firstEvent;
    bp.tailBegin = bp.parts.back().endEvent;
    bp.headHash = hashEvents(rec, block.firstEvent, bp.headEnd);
    bp.tailHash = hashEvents(rec, bp.tailBegin, block.endEvent);
    for (BlockPart &p : bp.parts) {
        p.hash = hashEvents(rec, p.firstEvent, p.endEvent);
        for (std::uint32_t k = p.firstEvent; k < p.endEvent; ++k)
            p.textSize += rec.events[k].textSize;
    }
}

// The input offset of the first text of the item or row whose EnterBlock is at event, or -1.
std::int64_t firstTextOf(const ItemTexts &texts, std::uint32_t event)
{
    const auto it = std::lower_bound(texts.begin(), texts.end(), std::make_pair(event, std::int64_t(-1)));
    return it != texts.end() && it->first == event ? it->second : -1;
}

// Where each item begins: the line of its first text, when that text follows the marker.
void placeItems(BlockParts &bp, const ItemTexts &texts, const std::string &utf8, Utf16Cursor &utf16)
{
    for (BlockPart &p : bp.parts) {
        const std::int64_t text = firstTextOf(texts, p.firstEvent);
        if (text < 0)
            continue;
        const std::size_t line = lineStartOf(utf8, std::size_t(text));
        if (afterMarker(utf8, line, std::size_t(text)))
            p.start = utf16(line);
    }
}

// The line starts from the header row's on: the header, the delimiter row, then one per
// body row (fewer when the text ends first).
std::vector<std::size_t> tableLines(const BlockParts &bp, const SourceBlock &block, const Recording &rec,
                                    const ItemTexts &texts, const std::string &utf8)
{
    std::vector<std::size_t> lines;
    const std::int64_t headText = firstTextOf(texts, block.firstEvent + 2);
    if (headText < 0 || rec.events[block.firstEvent + 2].type != MD_BLOCK_TR)
        return lines;
    std::size_t line = lineStartOf(utf8, std::size_t(headText));
    lines.push_back(line);
    for (std::size_t n = 0; n < bp.parts.size() + 1 && line < utf8.size(); ++n) {
        const std::size_t nl = utf8.find('\n', line);
        line = nl == std::string::npos ? utf8.size() : nl + 1;
        lines.push_back(line);
    }
    return lines;
}

// A table row is one line: where the header and each body row begin, when every row's
// first text lies on its line.
void placeRows(BlockParts &bp, const SourceBlock &block, const Recording &rec, const ItemTexts &texts,
               const std::string &utf8, Utf16Cursor &utf16)
{
    const std::vector<std::size_t> lines = tableLines(bp, block, rec, texts, utf8);
    if (lines.size() != bp.parts.size() + 2)
        return;
    for (std::size_t n = 0; n < bp.parts.size(); ++n) {
        const std::int64_t text = firstTextOf(texts, bp.parts[n].firstEvent);
        if (text >= 0 && lineStartOf(utf8, std::size_t(text)) != lines[n + 2])
            return;
    }
    bp.headStart = utf16(lines[0]);
    for (std::size_t n = 0; n < bp.parts.size(); ++n)
        bp.parts[n].start = utf16(lines[n + 2]);
}

// Splits a top-level list or table into its items or body rows.
void makeParts(SourceBlock &block, const Recording &rec, const ItemTexts &texts, std::size_t minParts,
               const std::string &utf8, bool offsetsKnown, Utf16Cursor &utf16)
{
    const Event &head = rec.events[block.firstEvent];
    const bool table = head.type == MD_BLOCK_TABLE;
    if (!table && head.type != MD_BLOCK_UL && head.type != MD_BLOCK_OL)
        return;
    std::shared_ptr<BlockParts> bp = findParts(block, rec, table);
    if (!bp || bp->parts.size() < std::max<std::size_t>(minParts, 1))
        return;
    measureParts(*bp, block, rec);
    if (offsetsKnown && !table)
        placeItems(*bp, texts, utf8, utf16);
    else if (offsetsKnown)
        placeRows(*bp, block, rec, texts, utf8, utf16);
    block.hash = hashParts(*bp);
    block.parts = std::move(bp);
}

} // namespace

std::uint64_t hashParts(const BlockParts &parts)
{
    std::uint64_t h = mix(parts.headHash, parts.parts.size());
    for (const BlockPart &p : parts.parts)
        h = mix(h, p.hash);
    return mix(h, parts.tailHash);
}

std::size_t record(std::string &utf8, Recording &rec, std::vector<SourceBlock> &blocks, std::size_t minParts,
                   std::size_t origin, bool *hiddenOut)
{
    const bool hadCarriageReturn = utf8.find('\r') != std::string::npos;
    // md4c 0.4.8 carries state across blocks when a lone CR follows an LF, so that one
    // parse of a text and parses of its pieces could disagree: every line end is
    // given to it as LF, which is what all three forms mean.
    if (utf8.find('\r') != std::string::npos) {
        std::size_t out = 0;
        for (std::size_t k = 0; k < utf8.size(); ++k) {
            if (utf8[k] != '\r')
                utf8[out++] = utf8[k];
            else if (k + 1 >= utf8.size() || utf8[k + 1] != '\n')
                utf8[out++] = '\n';
        }
        utf8.resize(out);
    }
    const bool hidden = limitAutolinks(utf8, origin);
    if (hiddenOut)
        *hiddenOut = hidden;
    const std::size_t firstBlock = blocks.size();
    const std::size_t firstEvent = rec.events.size();
    const std::size_t arenaSize = rec.arena.size();

    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = kDialectFlags;
    parser.enter_block = enterBlock;
    parser.leave_block = leaveBlock;
    parser.enter_span = enterSpan;
    parser.leave_span = leaveSpan;
    parser.text = onText;
    // A table whose header row has another number of cells than its delimiter row is
    // none: the row is made plain text and the text parsed again, until none is left.
    std::vector<InputFix> fixes;
    Recorder r;
    for (;;) {
        r = Recorder{};
        r.hidden = hidden;
        r.input = utf8.data();
        r.inputSize = utf8.size();
        r.rec = &rec;
        r.blocks = &blocks;
        r.fixes = &fixes;
        md_parse(utf8.data(), MD_SIZE(utf8.size()), &parser, &r);
        const std::vector<std::size_t> uneven = r.tables.empty() ? std::vector<std::size_t>()
                                                                 : unevenTables(utf8, r.tables);
        if (uneven.empty())
            break;
        for (const std::size_t row : uneven)
            breakDelimiterRow(utf8, row, fixes);
        std::sort(fixes.begin(), fixes.end(), [](const InputFix &a, const InputFix &b) { return a.offset < b.offset; });
        rec.events.resize(firstEvent);
        rec.arena.resize(arenaSize);
        blocks.resize(firstBlock);
    }

    // An aborted parse can leave the last block open.
    if (blocks.size() > firstBlock && blocks.back().endEvent == 0)
        blocks.back().endEvent = std::uint32_t(rec.events.size());
    Utf16Cursor utf16{utf8, origin};
    for (std::size_t b = firstBlock; b < blocks.size(); ++b) {
        if (blocks[b].endEvent - blocks[b].firstEvent > 2 * minParts)
            makeParts(blocks[b], rec, r.itemTexts, minParts, utf8, !hadCarriageReturn, utf16);
    }
    return r.lastTextAt;
}

} // namespace markdown
