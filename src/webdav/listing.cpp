#include "webdav/listing.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

#include <optional>

namespace webdav {

namespace {

const QString kDav = QStringLiteral("DAV:");

struct PropRecord
{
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
enum class Kind { Other, Response, Href, Propstat, Status, Prop, ResourceType };

struct Frame
{
    Kind kind;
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
    const QByteArray prolog = body.left(end < 0 ? 0 : end).toLower();
    const qsizetype at = prolog.indexOf("encoding");
    if (at < 0)
        return false;
    const QByteArray rest = prolog.mid(at);
    return !rest.contains("utf-8") && !rest.contains("utf8");
}

} // namespace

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
        if (i + 2 >= raw.size())
            return std::nullopt;
        const int hi = hexValue(raw[i + 1]);
        const int lo = hexValue(raw[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes += char(hi * 16 + lo);
        i += 2;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

Listing parseListing(const QByteArray &body, const QString &folder)
{
    Listing out;
    const auto fail = [&out](const QString &why) {
        out.ok = false;
        out.error = why;
        out.entries.clear();
        return out;
    };

    if (!declaresOtherEncoding(body)) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)utf8.decode(body);
        if (utf8.hasError())
            return fail(QStringLiteral("listing is not UTF-8"));
    }

    QList<ResponseRecord> responses;
    QList<Frame> stack;
    QXmlStreamReader xml(body);
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            const bool dav = xml.namespaceUri() == kDav;
            const QStringView name = xml.name();
            const Frame parent = stack.isEmpty() ? Frame{Kind::Other} : stack.last();
            Frame frame{Kind::Other, parent.response};
            if (dav && name == u"response") {
                frame = {Kind::Response, responses.size()};
                responses.append(ResponseRecord{});
            } else if (dav && parent.kind == Kind::Response && name == u"href") {
                frame.kind = Kind::Href;
                ++responses[frame.response].hrefs;
            } else if (dav && parent.kind == Kind::Response && name == u"propstat") {
                frame.kind = Kind::Propstat;
                responses[frame.response].propstats.append(PropstatRecord{});
            } else if (dav && parent.kind == Kind::Propstat && name == u"status") {
                frame.kind = Kind::Status;
                ++responses[frame.response].propstats.last().statuses;
            } else if (dav && parent.kind == Kind::Propstat && name == u"prop") {
                frame.kind = Kind::Prop;
                responses[frame.response].propstats.last().props.append(PropRecord{});
            } else if (dav && parent.kind == Kind::Prop && name == u"resourcetype") {
                frame.kind = Kind::ResourceType;
                ++responses[frame.response].propstats.last().props.last().resourceTypes;
            } else if (dav && parent.kind == Kind::ResourceType && name == u"collection") {
                responses[frame.response].propstats.last().props.last().collection = true;
            }
            stack.append(frame);
            break;
        }
        case QXmlStreamReader::EndElement:
            stack.removeLast();
            break;
        case QXmlStreamReader::Characters:
            if (!stack.isEmpty() && stack.last().kind == Kind::Href)
                responses[stack.last().response].href += xml.text();
            else if (!stack.isEmpty() && stack.last().kind == Kind::Status)
                responses[stack.last().response].propstats.last().status += xml.text();
            break;
        default:
            break;
        }
    }
    if (xml.hasError())
        return fail(QStringLiteral("listing is not well-formed XML: %1").arg(xml.errorString()));

    bool first = true;
    for (const ResponseRecord &response : std::as_const(responses)) {
        if (response.hrefs != 1)
            return fail(QStringLiteral("a response without exactly one href"));
        for (const PropstatRecord &propstat : response.propstats) {
            if (propstat.statuses != 1)
                return fail(QStringLiteral("a propstat without exactly one status"));
            if (!propstat.status.contains(u"200"))
                continue;
            if (propstat.props.isEmpty() || propstat.props.first().resourceTypes != 1)
                return fail(QStringLiteral("a prop without exactly one resourcetype"));
            const bool isFolder = propstat.props.first().collection;
            if (first) {
                // The listed folder itself comes first.
                if (!isFolder)
                    return fail(QStringLiteral("the listing does not start with the folder"));
                first = false;
                continue;
            }
            std::optional<QString> decoded = decodeHref(response.href.trimmed());
            if (!decoded)
                return fail(QStringLiteral("an href with a bad escape or not UTF-8"));
            QString name = *decoded;
            while (name.endsWith(QLatin1Char('/')))
                name.chop(1);
            name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
            if (name.isEmpty())
                name = QStringLiteral("/");
            out.entries.append({name, folder + name + (isFolder ? QStringLiteral("/") : QString()), isFolder});
        }
    }
    if (first)
        return fail(QStringLiteral("the listing names no folder"));
    out.ok = true;
    return out;
}

} // namespace webdav
