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

// The "~~" runs of plain (not literal) text that may open or close, one after
// another, so that pairing can stop at its budget without reading the rest.
class DelimiterScan
{
public:
    explicit DelimiterScan(const std::vector<Inline> &nodes) : m_nodes(nodes) {}

    bool next(Delimiter *out)
    {
        for (; m_node < m_nodes.size(); ++m_node, m_pos = 0) {
            const Inline &node = m_nodes[m_node];
            if (node.kind != Inline::Kind::Text || node.literal)
                continue;
            if (nextInNode(node.text, out))
                return true;
        }
        return false;
    }

private:
    bool nextInNode(const QString &t, Delimiter *out)
    {
        for (qsizetype p = t.indexOf(u'~', m_pos); p >= 0; p = t.indexOf(u'~', p)) {
            qsizetype q = p;
            while (q < t.size() && t.at(q) == u'~')
                ++q;
            m_pos = q;
            if (q - p == 2) {
                const QChar before = neighbour(m_nodes, m_node, p, true);
                const QChar after = neighbour(m_nodes, m_node, q, false);
                const bool left = !isBlank(after) && (!isPunct(after) || isBlank(before) || isPunct(before));
                const bool right = !isBlank(before) && (!isPunct(before) || isBlank(after) || isPunct(after));
                if (left || right) {
                    *out = {m_node, p, left, right};
                    return true;
                }
            }
            p = q;
        }
        return false;
    }

    const std::vector<Inline> &m_nodes;
    std::size_t m_node = 0;
    qsizetype m_pos = 0;
};

// Pairs each closer with the nearest open opener, in order, until `budget` pairs are
// made; the delimiters read so far go to *delims.
StrikePairing matchDelimiters(DelimiterScan &scan, std::vector<Delimiter> *delims, int budget)
{
    std::vector<int> openers;
    int pairs = 0;
    Delimiter found{};
    while (pairs < budget && scan.next(&found)) {
        const int d = int(delims->size());
        delims->push_back(found);
        if (found.canClose && !openers.empty()) {
            const int o = openers.back();
            openers.pop_back();
            (*delims)[o].partner = d;
            (*delims)[d].partner = o;
            ++pairs;
        } else if (found.canOpen) {
            openers.push_back(d);
        }
    }
    return {pairs, pairs >= budget && scan.next(&found)};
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
            if (dl.partner < 0)   // stays text, with the text around it
                continue;
            appendPlain(target(), node.text.mid(from, dl.pos - from));
            from = dl.pos + 2;
            if (dl.partner > int(d)) {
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
    DelimiterScan scan(nodes);
    std::vector<Delimiter> delims;
    if (budget <= 0) {
        Delimiter found{};
        const bool two = scan.next(&found) && scan.next(&found);
        return {0, two};
    }
    const StrikePairing pairing = matchDelimiters(scan, &delims, budget);
    if (pairing.made > 0)
        nodes = rebuild(nodes, delims);
    return pairing;
}

} // namespace markdown
