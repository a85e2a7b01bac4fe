#pragma once

// Shared by the benchmarks: the mixed GFM document they type into, order statistics, and
// waiting for the event loop to go quiet.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <vector>

namespace bench {

// Headings, a paragraph with every inline kind, nested and task lists, a table, a fenced
// code block and a quote, repeated up to at least the given number of characters.
inline QString mixedDocument(qsizetype characters)
{
    const QString chunk = QStringLiteral(
        "## Section heading\n\nA paragraph with *emphasis*, **strong text**, `code` and a [link](https://example.org).\n"
        "It goes on for a second line with ~~struck~~ words.\n\n"
        "- item one\n- item two\n  - nested item\n- [x] done task\n\n"
        "| Name | Value |\n|:-----|------:|\n| alpha | 1 |\n| beta | 2 |\n\n"
        "```cpp\nint main() { return 0; }\n```\n\n> A quoted line\n> and another\n\n");
    QString text;
    text.reserve(characters + chunk.size());
    while (text.size() < characters)
        text += chunk;
    return text;
}

// The mixed document where every fifth link refers to one of `definitions` link
// reference definitions (one per title), which are spread through the text when
// `defined`: the same text with and without them, for a same-run ratio.
inline QString withReferences(QString text, int definitions, bool defined)
{
    const QString link = QStringLiteral("[link](https://example.org)");
    int n = 0;
    for (qsizetype at = text.indexOf(link); at >= 0; at = text.indexOf(link, at + 1), ++n) {
        if (n % 5 == 0)
            text.replace(at, link.size(), u"[link][Site " + QString::number(n / 5 % definitions) + u']');
    }
    if (!defined)
        return text;
    const QString section = QStringLiteral("\n## Section ");
    const qsizetype step = text.size() / definitions;
    for (int k = definitions - 1; k >= 0; --k) {
        const qsizetype at = text.indexOf(section, k * step);
        if (at < 0)
            continue;
        const QString site = QString::number(k);
        text.insert(at + 1, u"[site " + site + u"]: https://example.com/site/" + site + u" \"Site " + site + u"\"\n\n");
    }
    return text;
}

// The value below which the given fraction of the samples lie (0.5: the median).
inline double percentile(std::vector<double> v, double fraction)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto index = std::min(v.size() - 1, static_cast<std::size_t>(fraction * double(v.size())));
    return v[index];
}

inline double median(std::vector<double> v)
{
    return percentile(std::move(v), 0.5);
}

// Runs the event loop until a turn takes under 0.3 ms twenty times in a row: the idle
// layout and the posted work are done.
inline void settle()
{
    int quiet = 0;
    while (quiet < 20) {
        QElapsedTimer t;
        t.start();
        QCoreApplication::processEvents();
        quiet = t.nsecsElapsed() < 300000 ? quiet + 1 : 0;
    }
}

} // namespace bench
