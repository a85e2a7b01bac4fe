#include "pages/files/file_rows.h"

#include <QFile>
#include <QStringDecoder>

namespace {

// A text longer than this many code units is cut.
constexpr qsizetype kWholeLimit = 33;
constexpr qsizetype kCut = 32;
// One UTF-8 sequence gives at least one code unit from at most three bytes, so this
// prefix always decodes to more than kWholeLimit units when the file is longer.
constexpr qint64 kPrefixBytes = 3 * (kWholeLimit + 1) + 3;

// Documents carry no byte-order mark; if one is there it is part of the text.
constexpr QStringDecoder::Flags kBomKept = QStringDecoder::Flag::ConvertInitialBom;

} // namespace

QString fileTitle(const QString &path)
{
#ifdef Q_OS_WIN
    const QChar separator = QLatin1Char('\\');
#else
    const QChar separator = QLatin1Char('/');
#endif
    const QString name = path.mid(path.lastIndexOf(separator) + 1);
    const qsizetype md = name.indexOf(QLatin1String(".md"));
    return md < 0 ? name : name.left(md);
}

QString fileSubtitle(const QString &text)
{
    if (text.size() <= kWholeLimit)
        return text;
    qsizetype cut = kCut;
    if (text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate())
        --cut;
    return text.left(cut);
}

QString readSubtitle(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray prefix = file.read(kPrefixBytes);
    // A whole file that ends inside a sequence shows one replacement character for it, as
    // decoding the whole file would; a prefix drops a sequence its end cuts.
    const bool whole = file.atEnd();
    QStringDecoder decoder(QStringDecoder::Utf8, whole ? kBomKept | QStringDecoder::Flag::Stateless : kBomKept);
    return fileSubtitle(decoder.decode(prefix));
}

std::optional<QString> readDocument(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, kBomKept | QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QList<FileRow> buildRows(const QStringList &paths)
{
    QList<FileRow> rows;
    rows.reserve(paths.size());
    for (const QString &path : paths)
        rows.append(FileRow{path, fileTitle(path), readSubtitle(path)});
    return rows;
}
