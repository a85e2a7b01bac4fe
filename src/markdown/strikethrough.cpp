#include "markdown/strikethrough.h"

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

// One "~~" run in a text node.
struct Delimiter
{
    std::size_t node;
    qsizetype pos;
    bool canOpen;
    bool canClose;
    int partner = -1;
};

// The character next to a delimiter as the flanking rules see it: a blank at the
// edges, and a punctuation stand-in for spans, which are opaque here.
QChar neighbour(const std::vector<Inline> &nodes, std::size_t n, qsizetype pos, bool before)
{
    const QString &t = nodes[n].text;
    if (before && pos > 0)
        return t.at(pos - 1);
    if (!before && pos < t.size())
        return t.at(pos);
    if (before ? n == 0 : n + 1 >= nodes.size())
        return u' ';
    const Inline &p = nodes[before ? n - 1 : n + 1];
    if (p.kind == Inline::Kind::Text && !p.text.isEmpty())
        return before ? p.text.back() : p.text.front();
    return p.kind == Inline::Kind::LineBreak ? u'\n' : u'*';
}

// Every run of exactly two tildes in plain (not literal) text that may open or close.
std::vector<Delimiter> findDelimiters(const std::vector<Inline> &nodes)
{
    std::vector<Delimiter> found;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const Inline &node = nodes[n];
        if (node.kind != Inline::Kind::Text || node.literal)
            continue;
        const QString &t = node.text;
        for (qsizetype p = t.indexOf(u'~'); p >= 0; p = t.indexOf(u'~', p)) {
            qsizetype q = p;
            while (q < t.size() && t.at(q) == u'~')
                ++q;
            if (q - p == 2) {
                const QChar before = neighbour(nodes, n, p, true);
                const QChar after = neighbour(nodes, n, q, false);
                const bool left = !isBlank(after) && (!isPunct(after) || isBlank(before) || isPunct(before));
                const bool right = !isBlank(before) && (!isPunct(before) || isBlank(after) || isPunct(after));
                if (left || right)
                    found.push_back({n, p, left, right});
            }
            p = q;
        }
    }
    return found;
}

// Pairs each closer with the nearest open opener.
StrikePairing matchDelimiters(std::vector<Delimiter> &delims, int budget)
{
    std::vector<int> openers;
    int pairs = 0;
    int d = 0;
    for (; d < int(delims.size()) && pairs < budget; ++d) {
        if (delims[d].canClose && !openers.empty()) {
            const int o = openers.back();
            openers.pop_back();
            delims[o].partner = d;
            delims[d].partner = o;
            ++pairs;
        } else if (delims[d].canOpen) {
            openers.push_back(d);
        }
    }
    return {pairs, d < int(delims.size())};
}

void appendPlain(std::vector<Inline> &out, const QString &text)
{
    if (text.isEmpty())
        return;
    if (!out.empty() && out.back().kind == Inline::Kind::Text && !out.back().literal) {
        out.back().text += text;
        return;
    }
    Inline t;
    t.text = text;
    out.push_back(std::move(t));
}

// Rebuilds the node list with a Strike span between each matched pair; unmatched
// delimiters stay text.
std::vector<Inline> rebuild(std::vector<Inline> &nodes, const std::vector<Delimiter> &delims)
{
    std::vector<Inline> result;
    std::vector<std::vector<Inline>> open;   // the content of each open Strike
    auto target = [&]() -> std::vector<Inline> & { return open.empty() ? result : open.back(); };
    std::size_t d = 0;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        Inline &node = nodes[n];
        if (d >= delims.size() || delims[d].node != n) {
            target().push_back(std::move(node));
            continue;
        }
        qsizetype from = 0;
        for (; d < delims.size() && delims[d].node == n; ++d) {
            const Delimiter &dl = delims[d];
            appendPlain(target(), node.text.mid(from, dl.pos - from));
            from = dl.pos + 2;
            if (dl.partner < 0) {
                appendPlain(target(), QStringLiteral("~~"));
            } else if (dl.partner > int(d)) {
                open.emplace_back();
            } else {
                Inline strike;
                strike.kind = Inline::Kind::Strike;
                strike.children = std::move(open.back());
                open.pop_back();
                target().push_back(std::move(strike));
            }
        }
        appendPlain(target(), node.text.mid(from));
    }
    return result;
}

} // namespace

StrikePairing pairTildes(std::vector<Inline> &nodes, int budget)
{
    std::vector<Delimiter> delims = findDelimiters(nodes);
    if (delims.size() < 2)
        return {};
    if (budget <= 0)
        return {0, true};
    const StrikePairing pairing = matchDelimiters(delims, budget);
    if (pairing.made > 0)
        nodes = rebuild(nodes, delims);
    return pairing;
}

} // namespace markdown
