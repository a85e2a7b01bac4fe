#pragma once

// Link reference definitions for a text that md4c parses in pieces. md4c reads every
// definition of its input before any link, so a piece gets, ahead of its own text, the
// definitions of the whole text that its labels match. Which ones match is asked of
// md4c itself (case folding and blank collapsing are its own), with probes. Private to
// src/markdown.

#include <QHash>
#include <QString>
#include <QStringView>

#include <optional>
#include <string>
#include <vector>

namespace markdown {

// A definition as a piece's parse found it: a label that md4c matches as it matches
// the definition's own, and the destination as the recorder gives it.
struct LinkDefinition
{
    QString label;
    std::string href;
    bool operator==(const LinkDefinition &) const = default;
};
using LinkDefinitions = std::vector<LinkDefinition>;

// The bracketed texts of a piece that md4c may read as link labels: every innermost
// "[...]" not longer than a label can be, with its line ends as blanks. A label over
// lines whose next lines start with ">" is tried in every form that block quote marks
// could leave of it. Defining labels lose their white space at both ends, as md4c
// stores them. A label that ends in white space is fragile: md4c 0.4.8 hashes it unlike
// the same label without, so whether it meets a definition of its own depends on how
// many definitions the whole text has (when it has none, nothing depends on it).
struct Labels
{
    std::vector<QString> labels;
    std::vector<QString> defining;   // those followed by ":", which may define one
    bool anyLabel = false;           // a label had too many forms: any definition may match
    bool anyDefining = false;        // and it may define one
    // Trimmed, the labels that end in white space (see scanLabels).
    std::vector<QString> fragile;
};
Labels scanLabels(QStringView text);

// Whether text holds "]:", which every definition does.
bool mayDefine(QStringView text);

// The definitions text makes, from the defining labels scanLabels found in it, each
// with the first destination text gives it; text is read at byte offset `align` modulo
// 256, as in the whole text (see offsetHazard). nullopt when that cannot be told (the
// bare-link budget hid something in text, or a probe came back other than expected).
std::optional<LinkDefinitions> findDefinitions(QStringView text, const std::vector<QString> &defining, unsigned align);

// Which of definitions each label matches (md4c takes the first), -1 for none.
std::optional<std::vector<int>> matchLabels(const LinkDefinitions &definitions, const std::vector<QString> &labels);

// A key that two ASCII labels share when md4c matches them (ASCII letters folded,
// blanks collapsed); nullopt for a label that is not all ASCII, which Unicode case
// folding may match to others, or that has blanks at its ends, which md4c may match
// otherwise as its table of definitions grows (see Labels).
std::optional<QString> asciiLabelKey(QStringView label);
// A hash of asciiLabelKey, never 0; 0 for a label that has none.
std::size_t labelKeyHash(QStringView label);

// The definitions of a whole text in order, and what labels match among them.
class LinkTable
{
public:
    const LinkDefinitions &definitions() const { return m_definitions; }
    bool empty() const { return m_definitions.empty(); }
    // New definitions, with what the labels match among them when known.
    void assign(LinkDefinitions definitions, const std::vector<QString> &labels = {},
                const std::vector<int> &matches = {});
    // Definitions [at, at + count) replaced by others; what labels matched elsewhere
    // stays known. Then the labels given matched what `matches` says (indices after).
    void replace(std::size_t at, std::size_t count, const LinkDefinitions &by);
    void remember(const QString &label, int match) { m_matches.insert(label, match); }
    // The hash of each definition's asciiLabelKey, 0 for one that has none.
    const std::vector<std::size_t> &keyHashes() const { return m_keyHashes; }
    // The md4c input that defines, ahead of a piece with these labels, what its labels
    // match in the whole text: nothing when no definition is matched; nullopt when that
    // cannot be told (a fragile label, whose match depends on all definitions).
    std::optional<std::string> prelude(const Labels &labels);
    // What the labels match, as matchLabels, remembered.
    std::optional<std::vector<int>> matches(const std::vector<QString> &labels);

private:
    LinkDefinitions m_definitions;
    std::vector<std::size_t> m_keyHashes;
    QHash<QString, int> m_matches;   // under m_definitions
};

} // namespace markdown
