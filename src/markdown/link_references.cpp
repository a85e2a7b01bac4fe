#include "markdown/link_references.h"
#include "markdown/recorder.h"

#include <md4c.h>

#include <QSet>

#include <algorithm>
#include <cctype>
#include <numeric>

namespace markdown {

namespace {

// md4c takes labels of at most so many characters.
constexpr int kMaxLabelChars = 999;
// A label over lines is tried in at most so many forms.
constexpr std::size_t kMaxForms = 16;
// Matches kept for labels seen; beyond, they are asked again.
constexpr qsizetype kMaxCachedMatches = 100000;

bool isAsciiPunct(QChar c) { return c.unicode() < 128 && std::ispunct(c.unicode()); }

bool isLineEnd(QChar c) { return c == u'\n' || c == u'\r'; }

// What md4c takes for white space in a label.
bool isLabelSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || isLineEnd(c)
            || c.category() == QChar::Separator_Space;
}

// Fewer characters than md4c counts in the label (blanks and quote marks are not
// counted): more than a label holds means no label.
bool mayBeLabel(QStringView raw)
{
    int chars = 0;
    for (const QChar c : raw) {
        if (c.isLowSurrogate() || c == u' ' || c == u'\t' || isLineEnd(c) || c == u'>')
            continue;
        if (++chars > kMaxLabelChars)
            return false;
    }
    return true;
}

std::vector<QString> splitLines(QStringView raw)
{
    std::vector<QString> lines;
    for (qsizetype k = 0;;) {
        qsizetype end = k;
        while (end < raw.size() && !isLineEnd(raw.at(end)))
            ++end;
        lines.push_back(raw.mid(k, end - k).toString());
        if (end >= raw.size())
            return lines;
        k = end + (raw.at(end) == u'\r' && end + 1 < raw.size() && raw.at(end + 1) == u'\n' ? 2 : 1);
    }
}

// The forms a line after the first may reach md4c in: without none or some of the ">"
// among the blanks and marks that open it, each also with the "," of a broken delimiter
// row.
std::vector<QString> lineForms(const QString &line)
{
    qsizetype first = 0;
    while (first < line.size() && (line.at(first) == u' ' || line.at(first) == u'\t' || line.at(first) == u'>'))
        ++first;
    const QStringView rest = QStringView(line).mid(first);
    const bool delimiterRow = !rest.isEmpty() && rest.contains(u'-')
            && std::all_of(rest.begin(), rest.end(), [](QChar c) { return QStringView(u"|:- \t").contains(c); });
    QString broken = line;
    if (delimiterRow)
        broken[first] = u',';
    std::vector<QString> forms;
    for (qsizetype k = 0; k <= first; ++k) {
        if (k > 0 && line.at(k - 1) != u'>')
            continue;
        forms.push_back(line.mid(k));
        if (delimiterRow)
            forms.push_back(broken.mid(k));
    }
    return forms;
}

// Every choice of one form per line after the first, joined with blanks.
std::vector<QString> joinForms(const std::vector<QString> &lines, const std::vector<std::vector<QString>> &alternatives,
                               std::size_t forms)
{
    std::vector<QString> out;
    std::vector<std::size_t> choice(lines.size(), 0);
    for (std::size_t f = 0; f < forms; ++f) {
        QString form = lines[0];
        for (std::size_t n = 1; n < lines.size(); ++n)
            form += u' ' + alternatives[n][choice[n]];
        out.push_back(std::move(form));
        for (std::size_t n = 1; n < lines.size() && ++choice[n] == alternatives[n].size(); ++n)
            choice[n] = 0;
    }
    return out;
}

// The forms a label over lines can have once md4c took the container marks off its
// lines: each line after the first loses none or some of the ">" that open it. The
// lines are joined with blanks, which md4c collapses as it does line ends. A line that
// looks like a table's delimiter row may also have reached md4c with a "," in place of
// its first character (see breakDelimiterRow). Empty when there would be too many.
std::vector<QString> labelForms(QStringView raw)
{
    const std::vector<QString> lines = splitLines(raw);
    if (lines.size() == 1)
        return {lines[0]};
    // Per line after the first: the forms it may have.
    std::vector<std::vector<QString>> alternatives(lines.size());
    std::size_t forms = 1;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        alternatives[n] = lineForms(lines[n]);
        forms *= alternatives[n].size();
        if (forms > kMaxForms)
            return {};
    }
    return joinForms(lines, alternatives, forms);
}

// The label without white space at its ends, as md4c stores a definition's.
QString trimLabel(const QString &label)
{
    qsizetype from = 0;
    qsizetype to = label.size();
    while (from < to && isLabelSpace(label.at(from)))
        ++from;
    while (to > from && isLabelSpace(label.at(to - 1)))
        --to;
    return label.mid(from, to - from);
}

void unique(std::vector<QString> &v)
{
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// What a probe paragraph "[label]" came back as: the destination of the link it made,
// an empty optional when it stayed text, nullopt when it is no such paragraph.
std::optional<std::optional<std::string>> probeResult(const Recording &rec, const SourceBlock &b)
{
    if (b.endEvent - b.firstEvent < 3)
        return std::nullopt;
    const Event &enter = rec.events[b.firstEvent];
    const Event &first = rec.events[b.firstEvent + 1];
    const Event &last = rec.events[b.endEvent - 2];
    if (enter.ev != Ev::EnterBlock || enter.type != MD_BLOCK_P)
        return std::nullopt;
    if (first.ev == Ev::Text)
        return std::optional<std::string>();
    if (first.ev != Ev::EnterSpan || first.type != MD_SPAN_A || last.ev != Ev::LeaveSpan || last.type != MD_SPAN_A)
        return std::nullopt;
    return std::optional<std::string>(rec.arena.substr(first.textOffset, first.textSize));
}

void appendProbe(std::string &utf8, const QString &label)
{
    utf8 += '[';
    utf8 += label.toUtf8().toStdString();
    utf8 += "]\n\n";
}

// A destination that md4c gives back as href: letters and digits as they are, every
// other character as a numeric reference, which the recorder decodes.
std::optional<std::string> destination(const std::string &href)
{
    const QString text = QString::fromStdString(href);
    if (text.toStdString() != href)
        return std::nullopt;
    std::string out = "<";
    for (const char32_t c : text.toUcs4()) {
        if (c < 128 && std::isalnum(int(c))) {
            out += char(c);
        } else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "&#x%X;", unsigned(c));
            out += buffer;
        }
    }
    return out + '>';
}

} // namespace

namespace {

// Takes the label between brackets, in each form it may reach md4c in.
void addLabel(Labels &out, QStringView raw, bool defining)
{
    if (!mayBeLabel(raw))
        return;
    // md4c hashes a label with white space at its end unlike the same label
    // without it, which a definition's label never has: whether the two meet
    // depends on the size of its table of definitions.
    const bool trailingSpace = !raw.isEmpty() && isLabelSpace(raw.back());
    std::vector<QString> forms = labelForms(raw);
    if (forms.empty()) {
        out.anyLabel = true;
        out.anyDefining = out.anyDefining || defining;
        return;
    }
    for (const QString &form : forms) {
        const QString trimmed = trimLabel(form);
        if (trimmed.isEmpty())
            continue;
        if (defining)
            out.defining.push_back(trimmed);
        if (trailingSpace)
            out.fragile.push_back(trimmed);
    }
    out.labels.insert(out.labels.end(), std::make_move_iterator(forms.begin()), std::make_move_iterator(forms.end()));
}

} // namespace

Labels scanLabels(QStringView text)
{
    Labels out;
    if (!text.contains(u']'))
        return out;
    qsizetype open = -1;
    for (qsizetype k = 0; k < text.size(); ++k) {
        const QChar c = text.at(k);
        if (c == u'\\') {
            if (k + 1 < text.size() && isAsciiPunct(text.at(k + 1)))
                ++k;
        } else if (c == u'[') {
            open = k;
        } else if (c == u']' && open >= 0) {
            const bool defining = k + 1 < text.size() && text.at(k + 1) == u':';
            addLabel(out, text.mid(open + 1, k - open - 1), defining);
            open = -1;
        }
    }
    unique(out.labels);
    unique(out.defining);
    unique(out.fragile);
    return out;
}

bool mayDefine(QStringView text)
{
    for (qsizetype k = text.indexOf(u']'); k >= 0 && k + 1 < text.size(); k = text.indexOf(u']', k + 1)) {
        if (text.at(k + 1) == u':')
            return true;
    }
    return false;
}

std::optional<LinkDefinitions> findDefinitions(QStringView text, const std::vector<QString> &defining, unsigned align)
{
    if (defining.empty())
        return LinkDefinitions();
    // The probes go first: md4c matches them against definitions that come after.
    std::string utf8;
    for (const QString &label : defining)
        appendProbe(utf8, label);
    utf8.append((align + 256 - utf8.size() % 256) % 256, '\n');
    const std::size_t origin = utf8.size();
    utf8 += text.toUtf8().toStdString();
    Recording rec;
    std::vector<SourceBlock> blocks;
    bool hidden = false;
    record(utf8, rec, blocks, kNoParts, origin, &hidden);
    // A hidden trigger may lie in a definition's label, which md4c then reads changed.
    if (hidden || blocks.size() < defining.size())
        return std::nullopt;
    LinkDefinitions out;
    for (std::size_t n = 0; n < defining.size(); ++n) {
        const auto href = probeResult(rec, blocks[n]);
        if (!href)
            return std::nullopt;
        if (*href)
            out.push_back({defining[n], std::move(**href)});
    }
    return out;
}

std::optional<std::vector<int>> matchLabels(const LinkDefinitions &definitions, const std::vector<QString> &labels)
{
    if (definitions.empty() || labels.empty())
        return std::vector<int>(labels.size(), -1);
    std::string utf8;
    for (std::size_t k = 0; k < definitions.size(); ++k)
        utf8 += '[' + definitions[k].label.toUtf8().toStdString() + "]: #" + std::to_string(k) + "\n\n";
    for (const QString &label : labels)
        appendProbe(utf8, label);
    Recording rec;
    std::vector<SourceBlock> blocks;
    record(utf8, rec, blocks, kNoParts, utf8.size());
    if (blocks.size() != labels.size())
        return std::nullopt;
    std::vector<int> out;
    out.reserve(labels.size());
    for (const SourceBlock &b : blocks) {
        const auto href = probeResult(rec, b);
        if (!href)
            return std::nullopt;
        if (!*href) {
            out.push_back(-1);
            continue;
        }
        const std::string &h = **href;
        std::size_t k = 0;
        if (h.size() < 2 || h[0] != '#' || h.size() > 12
            || !std::all_of(h.begin() + 1, h.end(), [](char c) { return c >= '0' && c <= '9'; })
            || (k = std::stoul(h.substr(1))) >= definitions.size())
            return std::nullopt;
        out.push_back(int(k));
    }
    return out;
}

std::optional<QString> asciiLabelKey(QStringView label)
{
    if (!label.isEmpty() && (isLabelSpace(label.front()) || isLabelSpace(label.back())))
        return std::nullopt;
    QString key;
    key.reserve(label.size());
    bool blank = false;
    for (const QChar c : label) {
        if (c.unicode() >= 128)
            return std::nullopt;
        if (isLabelSpace(c)) {
            blank = !key.isEmpty();
            continue;
        }
        if (blank)
            key += u' ';
        blank = false;
        key += c.toLower();
    }
    return key;
}

std::size_t labelKeyHash(QStringView label)
{
    const std::optional<QString> key = asciiLabelKey(label);
    return key ? qHash(*key) | 1 : 0;
}

void LinkTable::replace(std::size_t at, std::size_t count, const LinkDefinitions &by)
{
    const auto first = m_definitions.begin() + std::ptrdiff_t(at);
    if (count == by.size()) {
        std::copy(by.begin(), by.end(), first);
    } else {
        m_definitions.erase(first, first + std::ptrdiff_t(count));
        m_definitions.insert(m_definitions.begin() + std::ptrdiff_t(at), by.begin(), by.end());
        m_keyHashes.erase(m_keyHashes.begin() + std::ptrdiff_t(at), m_keyHashes.begin() + std::ptrdiff_t(at + count));
        m_keyHashes.insert(m_keyHashes.begin() + std::ptrdiff_t(at), by.size(), 0);
    }
    for (std::size_t k = 0; k < by.size(); ++k)
        m_keyHashes[at + k] = labelKeyHash(by[k].label);
    // Matches after the replaced ones move with them; those into them are asked again.
    // Built anew: Qt's QHash may move an entry it has already passed to a bucket ahead
    // when one is erased during the walk, which would move that match twice.
    const int end = int(at + count);
    const int delta = int(by.size()) - int(count);
    QHash<QString, int> moved;
    moved.reserve(m_matches.size());
    for (auto it = m_matches.cbegin(); it != m_matches.cend(); ++it) {
        if (it.value() < int(at))
            moved.insert(it.key(), it.value());
        else if (it.value() >= end)
            moved.insert(it.key(), it.value() + delta);
    }
    m_matches = std::move(moved);
}

void LinkTable::assign(LinkDefinitions definitions, const std::vector<QString> &labels, const std::vector<int> &matches)
{
    m_definitions = std::move(definitions);
    m_keyHashes.resize(m_definitions.size());
    for (std::size_t k = 0; k < m_definitions.size(); ++k)
        m_keyHashes[k] = labelKeyHash(m_definitions[k].label);
    m_matches.clear();
    for (std::size_t n = 0; n < labels.size() && n < matches.size(); ++n)
        m_matches.insert(labels[n], matches[n]);
}

namespace {

// What the labels match, as matchLabels: only definitions whose keys meet those of the
// labels are asked, unless a label has no key.
std::optional<std::vector<int>> matchByKeys(const LinkDefinitions &definitions,
                                            const std::vector<std::size_t> &keyHashes,
                                            const std::vector<QString> &labels)
{
    QSet<std::size_t> keys;
    for (const QString &label : labels) {
        const std::size_t key = labelKeyHash(label);
        if (key == 0)
            return matchLabels(definitions, labels);
        keys.insert(key);
    }
    std::vector<int> at;
    LinkDefinitions narrowed;
    for (std::size_t k = 0; k < definitions.size(); ++k) {
        if (keyHashes[k] == 0 || keys.contains(keyHashes[k])) {
            at.push_back(int(k));
            narrowed.push_back(definitions[k]);
        }
    }
    std::optional<std::vector<int>> found = matchLabels(narrowed, labels);
    if (found) {
        for (int &k : *found)
            k = k < 0 ? k : at[std::size_t(k)];
    }
    return found;
}

} // namespace

std::optional<std::vector<int>> LinkTable::matches(const std::vector<QString> &labels)
{
    std::vector<QString> unknown;
    for (const QString &label : labels) {
        if (!m_matches.contains(label))
            unknown.push_back(label);
    }
    if (!unknown.empty()) {
        const std::optional<std::vector<int>> found = matchByKeys(m_definitions, m_keyHashes, unknown);
        if (!found)
            return std::nullopt;
        if (m_matches.size() + qsizetype(unknown.size()) > kMaxCachedMatches)
            m_matches.clear();
        for (std::size_t n = 0; n < unknown.size(); ++n)
            m_matches.insert(unknown[n], (*found)[n]);
    }
    std::vector<int> out;
    out.reserve(labels.size());
    for (const QString &label : labels)
        out.push_back(m_matches.value(label, -1));
    return out;
}

std::optional<std::string> LinkTable::prelude(const Labels &labels)
{
    if (m_definitions.empty() || (labels.labels.empty() && !labels.anyLabel && labels.fragile.empty()))
        return std::string();
    if (!labels.fragile.empty()) {
        const std::optional<std::vector<int>> fragile = matches(labels.fragile);
        if (!fragile || std::any_of(fragile->begin(), fragile->end(), [](int k) { return k >= 0; }))
            return std::nullopt;
    }
    // The matched definitions in their order; a text with many definitions has far more
    // of them than one piece matches.
    std::vector<std::size_t> used;
    if (labels.anyLabel) {
        used.resize(m_definitions.size());
        std::iota(used.begin(), used.end(), std::size_t(0));
    } else {
        const std::optional<std::vector<int>> found = matches(labels.labels);
        if (!found)
            return std::nullopt;
        for (const int k : *found) {
            if (k >= 0)
                used.push_back(std::size_t(k));
        }
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
    }
    std::string out;
    for (const std::size_t k : used) {
        const std::optional<std::string> target = destination(m_definitions[k].href);
        if (!target)
            return std::nullopt;
        out += '[' + m_definitions[k].label.toUtf8().toStdString() + "]: " + *target + "\n\n";
    }
    return out;
}

} // namespace markdown
