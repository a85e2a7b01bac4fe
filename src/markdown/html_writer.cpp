/*
 * Turns a parsed Document into HTML by walking its tree depth first and appending to one QString
 * that each writer receives by reference. Blocks are dispatched by kind; containers send their
 * children back through the same dispatch, while paragraphs, headings and table cells hand their
 * content to a second recursion over inline spans. Each block writer ends its output with a line
 * feed, and list items rely on that when they trim tight content. Characters from the model pass
 * through one escaping step on their way out.
 */
#include "markdown/html_writer.h"

namespace markdown {

namespace {

// Works in a single pass over the source, so the ampersand of a reference just written is not
// escaped again. Double quotes are replaced too, which lets the same function serve attribute
// values as well as element content.
void escape(QString &out, const QString &text)
{
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += u"&amp;"; break;
        case '<': out += u"&lt;"; break;
        case '>': out += u"&gt;"; break;
        case '"': out += u"&quot;"; break;
        default: out += c;
        }
    }
}

// Collects characters unescaped; the caller escapes the result once. A link contributes its label
// but not its href, and a nested image its own alt text.
void plainText(QString &out, const std::vector<Inline> &inlines)
{
    for (const Inline &in : inlines) {
        if (in.kind == Inline::Kind::Text || in.kind == Inline::Kind::Code)
            out += in.text;
        else
            plainText(out, in.children);
    }
}

void writeInlines(QString &out, const std::vector<Inline> &inlines)
{
    for (const Inline &in : inlines) {
        switch (in.kind) {
        case Inline::Kind::Text:
            escape(out, in.text);
            break;
        case Inline::Kind::Code:
            out += u"<code>";
            escape(out, in.text);
            out += u"</code>";
            break;
        case Inline::Kind::LineBreak:
            out += u"<br />\n";
            break;
        case Inline::Kind::Emphasis:
            out += u"<em>";
            writeInlines(out, in.children);
            out += u"</em>";
            break;
        case Inline::Kind::Strong:
            out += u"<strong>";
            writeInlines(out, in.children);
            out += u"</strong>";
            break;
        case Inline::Kind::Strike:
            out += u"<del>";
            writeInlines(out, in.children);
            out += u"</del>";
            break;
        case Inline::Kind::Link:
            out += u"<a href=\"";
            escape(out, in.text);
            out += u"\">";
            writeInlines(out, in.children);
            out += u"</a>";
            break;
        case Inline::Kind::Image: {
            out += u"<img src=\"";
            escape(out, in.text);
            out += u"\" alt=\"";
            // An attribute cannot hold tags, so emphasis or links inside the alt text are
            // flattened to their characters first.
            QString alt;
            plainText(alt, in.children);
            escape(out, alt);
            out += u'"';
            // A negative width means no size was given and leaves out both attributes. The 'g'
            // format drops trailing zeros: 120.0 is written as 120, 12.5 as 12.5.
            if (in.width >= 0)
                out += u" width=\"" + QString::number(in.width, 'g', 12) + u"\" height=\""
                        + QString::number(in.height, 'g', 12) + u'"';
            out += u" />";
            break;
        }
        }
    }
}

// The leading blank lets the result follow the tag name directly; the default alignment adds
// nothing.
const char16_t *alignAttribute(Align a)
{
    switch (a) {
    case Align::Left: return u" align=\"left\"";
    case Align::Center: return u" align=\"center\"";
    case Align::Right: return u" align=\"right\"";
    default: return u"";
    }
}

// Declared ahead because writeChildren and writeBlock call each other.
void writeBlock(QString &out, const Block &b);

void writeChildren(QString &out, const Block &b)
{
    for (const Block &c : b.children)
        writeBlock(out, c);
}

// A tight paragraph (in a tight list item) is its text alone.
void writeParagraph(QString &out, const Block &b)
{
    if (!b.tight)
        out += u"<p>";
    writeInlines(out, b.inlines);
    // The line feed stays even without tags, to separate the text from a nested list after it;
    // writeListItem removes it when nothing follows.
    out += b.tight ? u"\n" : u"</p>\n";
}

void writeHeading(QString &out, const Block &b)
{
    const QString n = QString::number(b.level);
    out += u"<h" + n + u'>';
    writeInlines(out, b.inlines);
    out += u"</h" + n + u">\n";
}

void writeList(QString &out, const Block &b)
{
    const bool ordered = b.kind == Block::Kind::OrderedList;
    if (!ordered)
        out += u"<ul>\n";
    else if (b.start != 1)
        out += u"<ol start=\"" + QString::number(b.start) + u"\">\n";
    else
        out += u"<ol>\n";
    writeChildren(out, b);
    out += ordered ? u"</ol>\n" : u"</ul>\n";
}

// Tight content stays on the item's line.
void writeListItem(QString &out, const Block &b)
{
    out += u"<li>";
    if (b.task == Task::Open)
        out += u"<input type=\"checkbox\" disabled=\"\" /> ";
    else if (b.task == Task::Done)
        out += u"<input type=\"checkbox\" checked=\"\" disabled=\"\" /> ";
    // A list item without children gets no line feed here, so its closing tag follows at once.
    if (!b.children.empty() && !b.children.front().tight)
        out += u'\n';
    writeChildren(out, b);
    // Only a tight last child loses its line feed. With tight text followed by a nested list, both
    // line feeds stay.
    if (out.endsWith(u'\n') && !b.children.empty() && b.children.back().tight)
        out.chop(1);
    out += u"</li>\n";
}

void writeTableRow(QString &out, const Block &b, std::size_t r)
{
    const bool head = r == 0;
    out += u"<tr>\n";
    for (std::size_t c = 0; c < b.rows[r].size(); ++c) {
        out += head ? u"<th" : u"<td";
        // A row may have more cells than there are alignments; the extra ones get the default.
        out += alignAttribute(c < b.aligns.size() ? b.aligns[c] : Align::Default);
        out += u'>';
        writeInlines(out, b.rows[r][c]);
        out += head ? u"</th>\n" : u"</td>\n";
    }
    out += u"</tr>\n";
}

// The first row is the header.
void writeTable(QString &out, const Block &b)
{
    out += u"<table>\n";
    // Row 0 opens and closes the head; the body opens before row 1 and closes after the loop, so a
    // table with one row has no body element.
    for (std::size_t r = 0; r < b.rows.size(); ++r) {
        if (r == 0)
            out += u"<thead>\n";
        if (r == 1)
            out += u"<tbody>\n";
        writeTableRow(out, b, r);
        if (r == 0)
            out += u"</thead>\n";
    }
    if (b.rows.size() > 1)
        out += u"</tbody>\n";
    out += u"</table>\n";
}

void writeBlock(QString &out, const Block &b)
{
    switch (b.kind) {
    case Block::Kind::Paragraph:
        writeParagraph(out, b);
        break;
    case Block::Kind::Heading:
        writeHeading(out, b);
        break;
    case Block::Kind::Code:
        out += u"<pre><code>";
        escape(out, b.text);
        out += u"</code></pre>\n";
        break;
    case Block::Kind::Html:
        // Raw HTML is shown as its source: escaping turns its tags into visible characters inside
        // a paragraph.
        out += u"<p>";
        escape(out, b.text);
        out += u"</p>\n";
        break;
    case Block::Kind::Quote:
        out += u"<blockquote>\n";
        writeChildren(out, b);
        out += u"</blockquote>\n";
        break;
    case Block::Kind::BulletList:
    case Block::Kind::OrderedList:
        writeList(out, b);
        break;
    case Block::Kind::ListItem:
        writeListItem(out, b);
        break;
    case Block::Kind::Table:
        writeTable(out, b);
        break;
    case Block::Kind::ThematicBreak:
        out += u"<hr />\n";
        break;
    }
}

} // namespace

QString toHtml(const Document &doc)
{
    QString out;
    for (const Block &b : doc.blocks)
        writeBlock(out, b);
    return out;
}

} // namespace markdown
