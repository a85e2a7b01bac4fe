#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace markdown {

// Inline content as it is shown: soft breaks are already resolved (a blank, or a
// line end inside block quotes), entities and inline HTML are plain text.
struct Inline
{
    enum class Kind : std::uint8_t { Text, Code, LineBreak, Emphasis, Strong, Strike, Link, Image };

    Kind kind = Kind::Text;
    // Text never takes part in delimiter pairing: escapes, entities, inline HTML.
    bool literal = false;
    double width = -1;       // image size suffix, logical pixels
    double height = -1;
    QString text;            // Text, Code: the characters; Link: href; Image: address
    std::vector<Inline> children;  // spans; Image: alt text
};

enum class Align : std::uint8_t { Default, Left, Center, Right };

enum class Task : std::uint8_t { None, Open, Done };

struct Block
{
    enum class Kind : std::uint8_t {
        Paragraph, Heading, Code, Html, Quote, BulletList, OrderedList, ListItem, Table, ThematicBreak
    };

    Kind kind = Kind::Paragraph;
    bool tight = false;       // paragraph implied by a tight list item
    bool quoted = false;      // inside a block quote
    int level = 0;            // heading level 1..6
    int start = 1;            // ordered list start
    Task task = Task::None;   // list item box
    // Spans, strikethrough or links over the per-block budget were left as plain text.
    bool simplified = false;
    QString text;             // code block and nested HTML block text
    std::vector<Inline> inlines;      // paragraph, heading
    std::vector<Block> children;      // quote, list, list item
    // Tables: the first row is the header, unless the block is a later piece of a
    // long table that shows body rows only.
    bool bodyOnly = false;
    std::vector<Align> aligns;
    std::vector<std::vector<std::vector<Inline>>> rows;
};

struct Document
{
    std::vector<Block> blocks;
};

} // namespace markdown
