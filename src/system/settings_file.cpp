#include "system/settings_file.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

// RapidJSON's SSE2 scan of a text loads whole aligned 16-byte blocks, past the end of the
// data within the block holding its terminating zero; the address sanitizer reports that,
// so its builds scan byte by byte.
#if defined(__SANITIZE_ADDRESS__)
#define QUILVAR_BYTEWISE_SCAN
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILVAR_BYTEWISE_SCAN
#endif
#endif
#if defined(__SSE2__) && !defined(QUILVAR_BYTEWISE_SCAN)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

namespace {

bool isBlank(const QByteArray &data)
{
    // Blank as QByteArray::trimmed() sees it.
    return std::all_of(data.cbegin(), data.cend(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Takes the members of the top object as RapidJSON reads them. Anything that is not a
// member of a flat object as this program writes it stops the reading: nesting, numbers
// other than integers in int's range, a repeated key, bytes that are not UTF-8 (RapidJSON
// passes them on unchecked; so does a lone low surrogate escape, as three bytes no decoder
// takes), and a text that starts with U+FEFF, which QJsonDocument drops when it is written
// as is and keeps when escaped.
class FlatHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, FlatHandler>
{
public:
    QMap<QString, QVariant> values;

    bool Default() { return false; }
    bool StartObject() { return !std::exchange(m_open, true); }
    bool EndObject(rapidjson::SizeType) { return true; }
    bool Key(const char *text, rapidjson::SizeType length, bool)
    {
        if (!decode(text, length, m_key) || m_keys.contains(m_key))
            return false;
        m_keys.insert(m_key);
        return true;
    }
    bool String(const char *text, rapidjson::SizeType length, bool)
    {
        QString value;
        return decode(text, length, value) && put(std::move(value));
    }
    bool Bool(bool value) { return put(value); }
    bool Int(int value) { return put(value); }
    bool Uint(unsigned value) { return value <= unsigned(INT_MAX) && put(int(value)); }
    // Reads as absent, as from the general reader.
    bool Null() { return m_open; }

private:
    // A value at the top is no object.
    bool put(QVariant value)
    {
        if (!m_open)
            return false;
        values.insert(m_key, std::move(value));
        return true;
    }
    bool decode(const char *text, rapidjson::SizeType length, QString &to)
    {
        to = m_utf8.decode(QByteArrayView(text, length));
        return !m_utf8.hasError() && !to.startsWith(QChar(0xfeff));
    }

    bool m_open = false;
    QString m_key;
    QSet<QString> m_keys;
    QStringDecoder m_utf8{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
};

} // namespace

std::optional<QMap<QString, QVariant>> readFlatSettings(const QByteArray &data)
{
    // One text at a time is unescaped on the reader's stack: room for the largest at once
    // instead of growing it step by step through a 20 MB draft.
    rapidjson::Reader reader(nullptr, size_t(data.size()) + 1);
    FlatHandler handler;
    // RapidJSON takes a zero byte for the end of the data: what follows the object is
    // checked here, up to the data's real end.
    rapidjson::StringStream stream(data.constData());
    if (reader.Parse<rapidjson::kParseStopWhenDoneFlag>(stream, handler).IsError())
        return std::nullopt;
    const auto rest = data.cbegin() + qsizetype(stream.Tell());
    if (!std::all_of(rest, data.cend(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }))
        return std::nullopt;
    return std::move(handler.values);
}

bool readSettingsGeneral(const QByteArray &data, QMap<QString, QVariant> &values)
{
    if (isBlank(data))
        return true;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue v = it.value();
        if (v.isBool()) {
            values.insert(it.key(), v.toBool());
        } else if (v.isString()) {
            values.insert(it.key(), v.toString());
        } else if (v.isDouble()) {
            const double d = v.toDouble();
            if (std::trunc(d) == d && d >= INT_MIN && d <= INT_MAX)
                values.insert(it.key(), static_cast<int>(d));
            else
                values.insert(it.key(), d);
        }
        // Arrays, objects and nulls are nothing this program stores; they read as absent.
    }
    return true;
}

bool readSettings(const QByteArray &data, QMap<QString, QVariant> &values)
{
    if (isBlank(data))
        return true;
    if (std::optional<QMap<QString, QVariant>> flat = readFlatSettings(data)) {
        values = std::move(*flat);
        return true;
    }
    return readSettingsGeneral(data, values);
}
