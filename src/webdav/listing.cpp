/*
 * Turns the XML body of a WebDAV 207 answer into a list of entries. parseListing() checks the
 * encoding, readRecords() streams the XML through a RecordReader into one record per response, and
 * toEntries() judges the records afterwards. The first accepted entry must be the listed folder
 * itself and is left out. A document that breaks a rule gives a failed Listing with the reason and
 * no entries, rather than a partial one.
 */
#include "webdav/listing.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

#include <optional>

namespace webdav {

namespace {

struct PropRecord
{
    // A count instead of a flag, as for statuses and hrefs: addEntries() and toEntries() reject
    // both a missing element and a repeated one.
    int resourceTypes = 0;
    bool collection = false;
};

struct PropstatRecord
{
    int statuses = 0;
    QString status;
    QList<PropRecord> props;
};

struct ResponseRecord
{
    int hrefs = 0;
    QString href;
    QList<PropstatRecord> propstats;
};

// What an open element is to the parser; the parent's kind decides the child's.
enum class Kind { Other, Response, Href, Propstat, Status, Prop, ResourceType, Collection };

struct Frame
{
    Kind kind;
    // An index, since a pointer would dangle when the list of responses grows; -1 outside any
    // response. Child frames inherit it from their parent.
    qsizetype response = -1;
};

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bodies without a declared encoding, or declaring UTF-8, must be valid UTF-8.
bool declaresOtherEncoding(const QByteArray &body)
{
    if (!body.startsWith("<?xml"))
        return false;
    const qsizetype end = body.indexOf("?>");
    // A declaration that is never closed gives an empty prolog and counts as declaring nothing, so
    // the strict UTF-8 check applies.
    const QByteArray prolog = body.left(end < 0 ? 0 : end).toLower();
    const qsizetype at = prolog.indexOf("encoding");
    if (at < 0)
        return false;
    // Searching all that follows the word makes quotes and spaces irrelevant. For iso-8859-1 the
    // result is true, and the bytes are left to the XML reader.
    const QByteArray rest = prolog.mid(at);
    return !rest.contains("utf-8") && !rest.contains("utf8");
}

} // namespace

// Undoes the escapes byte by byte and decodes UTF-8 only at the end, because one character may
// span several escapes: %C3%A9 becomes the bytes C3 A9, then é.
std::optional<QString> decodeHref(const QString &href)
{
    const QByteArray raw = href.toUtf8();
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            bytes += raw[i];
            continue;
        }
        // An escape needs two digits after the sign: in "a%2" i is 1 and the size 3, so 3 >= 3
        // rejects it.
        if (i + 2 >= raw.size())
            return std::nullopt;
        const int hi = hexValue(raw[i + 1]);
        const int lo = hexValue(raw[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // %41 gives 4 * 16 + 1 = 65, the letter A. The step of 2 below and the loop's own pass
        // over the whole escape.
        bytes += char(hi * 16 + lo);
        i += 2;
    }
    // Stateless makes a sequence cut off at the end an error instead of holding it back for more
    // input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

namespace {

// Elements are known by their local name whatever their prefix or namespace: servers
// differ, and a stray prefix must not hide a response.
QStringView localName(QStringView qualified)
{
    // Without a colon lastIndexOf gives -1 and the whole name is kept; "D:href" gives "href".
    return qualified.mid(qualified.lastIndexOf(QLatin1Char(':')) + 1);
}

// The parent's kind decides what an element is: an href counts only inside a response.
Kind kindOf(QStringView name, Kind parent)
{
    // The one kind accepted under any parent. The others need theirs directly above, so a status
    // straight under a response is Other and not counted.
    if (name == u"response")
        return Kind::Response;
    if (parent == Kind::Response && name == u"href")
        return Kind::Href;
    if (parent == Kind::Response && name == u"propstat")
        return Kind::Propstat;
    if (parent == Kind::Propstat && name == u"status")
        return Kind::Status;
    if (parent == Kind::Propstat && name == u"prop")
        return Kind::Prop;
    if (parent == Kind::Prop && name == u"resourcetype")
        return Kind::ResourceType;
    if (parent == Kind::ResourceType && name == u"collection")
        return Kind::Collection;
    return Kind::Other;
}

// Counts and collects what each response holds; judging it is left to toEntries.
class RecordReader
{
public:
    void open(QStringView name)
    {
        const Frame parent = m_stack.isEmpty() ? Frame{Kind::Other} : m_stack.last();
        Frame frame{kindOf(name, parent.kind), parent.response};
        // The last() calls find a record each time: kindOf() gives a child kind only under the
        // parent kind whose own opening appended that record.
        switch (frame.kind) {
        case Kind::Response:
            frame.response = m_responses.size();
            m_responses.append(ResponseRecord{});
            break;
        case Kind::Href: ++response(frame).hrefs; break;
        case Kind::Propstat: response(frame).propstats.append(PropstatRecord{}); break;
        case Kind::Status: ++response(frame).propstats.last().statuses; break;
        case Kind::Prop: response(frame).propstats.last().props.append(PropRecord{}); break;
        case Kind::ResourceType: ++response(frame).propstats.last().props.last().resourceTypes; break;
        case Kind::Collection: response(frame).propstats.last().props.last().collection = true; break;
        case Kind::Other: break;
        }
        // Elements of kind Other are pushed too, so that each close() removes the frame of its own
        // element.
        m_stack.append(frame);
    }
    void close() { m_stack.removeLast(); }
    void text(QStringView text)
    {
        if (m_stack.isEmpty())
            return;
        const Frame &frame = m_stack.last();
        // Appended, because the reader may deliver one text in several pieces. Text inside a child
        // of the href meets that child's frame and is ignored.
        if (frame.kind == Kind::Href)
            response(frame).href += text;
        else if (frame.kind == Kind::Status)
            response(frame).propstats.last().status += text;
    }
    QList<ResponseRecord> take() { return std::move(m_responses); }

private:
    ResponseRecord &response(const Frame &frame) { return m_responses[frame.response]; }

    QList<ResponseRecord> m_responses;
    QList<Frame> m_stack;
};

std::optional<QList<ResponseRecord>> readRecords(const QByteArray &body, QString &error)
{
    RecordReader reader;
    QXmlStreamReader xml(body);
    // With this off an undeclared prefix is no error, and the qualified name keeps its prefix for
    // localName() to cut.
    xml.setNamespaceProcessing(false);
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: reader.open(localName(xml.qualifiedName())); break;
        case QXmlStreamReader::EndElement: reader.close(); break;
        case QXmlStreamReader::Characters: reader.text(xml.text()); break;
        default: break;
        }
    }
    // atEnd() is also true after an error, so only this tells a truncated body from a complete
    // one.
    if (xml.hasError()) {
        error = QStringLiteral("listing is not well-formed XML: %1").arg(xml.errorString());
        return std::nullopt;
    }
    return reader.take();
}

// Name of an entry: the decoded href's last segment, "/" when nothing is left.
std::optional<QString> entryName(const QString &href)
{
    // Trimmed before decoding: layout whitespace around the href goes, while an escaped space at
    // the end of a name stays.
    std::optional<QString> decoded = decodeHref(href.trimmed());
    if (!decoded)
        return std::nullopt;
    QString name = *decoded;
    // A folder's href ends with a slash, which would leave an empty last segment:
    // "/dav/My%20Docs/" gives "My Docs".
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty())
        name = QStringLiteral("/");
    return name;
}

Listing failed(const QString &why)
{
    return Listing{false, why, {}};
}

// Turns the response's 200 propstats into entries, the listed folder (first, while first
// holds) dropped; why the listing is bad, when it is.
std::optional<QString> addEntries(QList<Entry> &entries, const ResponseRecord &response, const QString &folder,
                                  bool &first)
{
    for (const PropstatRecord &propstat : response.propstats) {
        if (propstat.statuses != 1)
            return QStringLiteral("a propstat without exactly one status");
        // A propstat with another status, such as 404 for properties the server lacks, is skipped
        // before its props are checked.
        if (!propstat.status.contains(u"200"))
            continue;
        if (propstat.props.isEmpty() || propstat.props.first().resourceTypes != 1)
            return QStringLiteral("a prop without exactly one resourcetype");
        const bool isFolder = propstat.props.first().collection;
        if (first) {
            // The listed folder itself comes first.
            if (!isFolder)
                return QStringLiteral("the listing does not start with the folder");
            // first is the caller's variable, so the folder is dropped once for the whole listing
            // and not once per response.
            first = false;
            continue;
        }
        const std::optional<QString> name = entryName(response.href);
        if (!name)
            return QStringLiteral("an href with a bad escape or not UTF-8");
        // No slash is put between folder and name, so folder must end with its own: "docs/" and
        // "a" give "docs/a", or "docs/a/" for a folder.
        entries.append({*name, folder + *name + (isFolder ? QStringLiteral("/") : QString()), isFolder});
    }
    return std::nullopt;
}

// Checks each record and turns the 200 propstats into entries, the listed folder dropped.
Listing toEntries(const QList<ResponseRecord> &responses, const QString &folder)
{
    Listing out;
    bool first = true;
    for (const ResponseRecord &response : responses) {
        if (response.hrefs != 1)
            return failed(QStringLiteral("a response without exactly one href"));
        if (const std::optional<QString> why = addEntries(out.entries, response, folder, first))
            return failed(*why);
    }
    // Still true when there was no response at all, or none with a 200 propstat; an empty folder
    // still lists itself and passes.
    if (first)
        return failed(QStringLiteral("the listing names no folder"));
    out.ok = true;
    return out;
}

} // namespace

Listing parseListing(const QByteArray &body, const QString &folder)
{
    if (!declaresOtherEncoding(body)) {
        // Decoded only to find errors; the text is dropped and the XML reader works on the
        // original bytes.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)utf8.decode(body);
        if (utf8.hasError())
            return failed(QStringLiteral("listing is not UTF-8"));
    }
    QString error;
    const std::optional<QList<ResponseRecord>> records = readRecords(body, error);
    if (!records)
        return failed(error);
    return toEntries(*records, folder);
}

} // namespace webdav
