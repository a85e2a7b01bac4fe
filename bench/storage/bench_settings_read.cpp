// Reading a settings file that holds a 20 MB draft: the RapidJSON reader the store uses,
// against QJsonDocument (the reference, what any other file goes through) and the
// hand-written flat-object reader it replaced, kept below as it was, in the same process.
// Each reader runs QUILVAR_BENCH_ROUNDS times (default 9), in turns; medians.
#include "bench_document.h"
#include "system/settings_file.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The hand-written reader the store used before RapidJSON, as it was.
// A JSON object of texts, booleans, small integers and nulls, as this program writes it,
// read straight into values: QJsonDocument builds an escaped text one character at a
// time, tens of milliseconds for a draft of a megabyte. Anything else (nesting, other
// numbers, a repeated key, a lone surrogate, bytes that are not UTF-8) gives false, and
// the general parser decides.
class FlatObject
{
public:
    explicit FlatObject(const QByteArray &data)
        : m_at(data.constData())
        , m_end(data.constData() + data.size())
    {
    }

    bool read(QMap<QString, QVariant> &values)
    {
        QMap<QString, QVariant> out;
        QSet<QString> seen;
        skipSpace();
        if (!take('{'))
            return false;
        skipSpace();
        if (!take('}')) {
            do {
                skipSpace();
                QString key;
                if (!take('"') || !readText(key) || seen.contains(key))
                    return false;
                seen.insert(key);
                skipSpace();
                if (!take(':'))
                    return false;
                skipSpace();
                if (!readValue(key, out))
                    return false;
                skipSpace();
            } while (take(','));
            if (!take('}'))
                return false;
        }
        skipSpace();
        if (m_at != m_end)
            return false;
        values = std::move(out);
        return true;
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    void skipSpace()
    {
        while (m_at < m_end && isSpace(*m_at))
            ++m_at;
    }
    bool take(char c)
    {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }
    bool takeWord(QLatin1StringView word)
    {
        if (m_end - m_at < word.size() || QLatin1StringView(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    bool readValue(const QString &key, QMap<QString, QVariant> &out)
    {
        if (take('"')) {
            QString text;
            if (!readText(text))
                return false;
            out.insert(key, text);
            return true;
        }
        if (takeWord(QLatin1StringView("true"))) {
            out.insert(key, true);
            return true;
        }
        if (takeWord(QLatin1StringView("false"))) {
            out.insert(key, false);
            return true;
        }
        if (takeWord(QLatin1StringView("null")))
            return true; // reads as absent, as from the general parser
        // -?(0|[1-9][0-9]{0,8}), then no fraction or exponent: always an int.
        const bool negative = take('-');
        const char *digits = m_at;
        while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        const qsizetype count = m_at - digits;
        if (count == 0 || count > 9 || (count > 1 && *digits == '0'))
            return false;
        if (m_at < m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E'))
            return false;
        int value = 0;
        for (const char *d = digits; d < m_at; ++d)
            value = value * 10 + (*d - '0');
        out.insert(key, negative ? -value : value);
        return true;
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
    bool readUnit(char16_t &unit)
    {
        if (m_end - m_at < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(m_at[i]);
            if (d < 0)
                return false;
            unit = char16_t(unit * 16 + d);
        }
        m_at += 4;
        return true;
    }

    // After the opening quote, up to and past the closing one.
    bool readText(QString &text)
    {
        // No text is longer in UTF-16 units than in bytes: room for it all at once, as
        // appending run by run grows it by exact sizes.
        const char *close = m_at;
        while (close < m_end && *close != '"') {
            if (*close == '\\' && m_end - close > 1)
                ++close;
            ++close;
        }
        text.reserve(close - m_at);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        for (;;) {
            const char *run = m_at;
            bool ascii = true;
            while (m_at < m_end && *m_at != '"' && *m_at != '\\') {
                const auto byte = uchar(*m_at);
                if (byte < 0x20)
                    return false;
                ascii = ascii && byte < 0x80;
                ++m_at;
            }
            if (m_at == m_end)
                return false;
            if (ascii) {
                text += QLatin1StringView(run, m_at - run);
            } else {
                text += utf8.decode(QByteArrayView(run, m_at - run));
                if (utf8.hasError())
                    return false;
            }
            if (*m_at++ == '"')
                return true;
            if (m_at == m_end)
                return false;
            switch (*m_at++) {
            case '"': text += u'"'; break;
            case '\\': text += u'\\'; break;
            case '/': text += u'/'; break;
            case 'b': text += u'\b'; break;
            case 'f': text += u'\f'; break;
            case 'n': text += u'\n'; break;
            case 'r': text += u'\r'; break;
            case 't': text += u'\t'; break;
            case 'u': {
                char16_t unit = 0;
                if (!readUnit(unit) || QChar::isLowSurrogate(unit))
                    return false;
                text += QChar(unit);
                if (QChar::isHighSurrogate(unit)) {
                    char16_t low = 0;
                    if (!take('\\') || !take('u') || !readUnit(low) || !QChar::isLowSurrogate(low))
                        return false;
                    text += QChar(low);
                }
                break;
            }
            default:
                return false;
            }
        }
    }

    const char *m_at;
    const char *m_end;
};

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

using Values = QMap<QString, QVariant>;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = envInt("QUILVAR_BENCH_ROUNDS", 9);
    QString draft = bench::mixedDocument(20 * 1000 * 1000);
    draft.replace(QStringLiteral("> and another"), QStringLiteral("> and another, 中文的一行字"));
    const QJsonObject settings{{QStringLiteral("mds"), draft},
                               {QStringLiteral("first_boot"), false},
                               {QStringLiteral("first_boot_user"), false},
                               {QStringLiteral("lang"), QStringLiteral("en")},
                               {QStringLiteral("theme"), 2},
                               {QStringLiteral("webdav_url"), QStringLiteral("https://dav.example.org/remote.php/dav")},
                               {QStringLiteral("webdav_account"), QStringLiteral("someone")}};
    const QByteArray file = QJsonDocument(settings).toJson(QJsonDocument::Indented);

    struct Reader
    {
        const char *name;
        std::function<bool(Values &)> read;
        std::vector<double> ms;
    };
    Reader readers[] = {
        {"QJsonDocument", [&](Values &v) { return readSettingsGeneral(file, v); }, {}},
        {"hand-written", [&](Values &v) { return FlatObject(file).read(v); }, {}},
        // The fast path alone: a file it declined would not count.
        {"RapidJSON",
         [&](Values &v) {
             std::optional<Values> flat = readFlatSettings(file);
             if (flat)
                 v = std::move(*flat);
             return flat.has_value();
         },
         {}},
    };
    for (int round = 0; round < rounds; ++round) {
        for (Reader &reader : readers) {
            Values values;
            QElapsedTimer timer;
            timer.start();
            const bool ok = reader.read(values);
            reader.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (!ok || values.value(QStringLiteral("mds")).toString() != draft || values.size() != settings.size()) {
                std::fprintf(stderr, "%s did not read the file back\n", reader.name);
                return 1;
            }
        }
    }
    const double reference = bench::median(readers[0].ms);
    std::printf("settings file of %lld bytes with a %lld-character draft, median of %d rounds\n",
                static_cast<long long>(file.size()), static_cast<long long>(draft.size()), rounds);
    for (const Reader &reader : readers)
        std::printf("  %-14s %8.1f ms (%.2fx QJsonDocument)\n", reader.name, bench::median(reader.ms),
                    bench::median(reader.ms) / reference);
    std::printf("  RapidJSON / hand-written: %.2f\n", bench::median(readers[2].ms) / bench::median(readers[1].ms));
    return 0;
}
