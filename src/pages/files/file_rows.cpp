#include "pages/files/file_rows.h"

#include "utils/document_entry.h"

#include <QStringDecoder>

namespace {

// A text longer than this many code units is cut.
constexpr qsizetype kWholeLimit = 33;
constexpr qsizetype kCut = 32;
// One UTF-8 sequence gives at least one code unit from at most three bytes, so this
// prefix always decodes to more than kWholeLimit units when the file is longer.
constexpr qint64 kPrefixBytes = 3 * (kWholeLimit + 1) + 3;
// A larger document is not opened: its text would not fit the editor usefully and
// reading it would hold the window.
constexpr qint64 kDocumentLimit = 256LL * 1024 * 1024;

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

QString readSubtitle(const QString &folder, const QString &path)
{
    const FileRead prefix = readDocumentPrefix(folder, path, kPrefixBytes);
    if (!prefix.ok())
        return {};
    // A whole file that ends inside a sequence shows one replacement character for it, as
    // decoding the whole file would; a prefix drops a sequence its end cuts.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           prefix.whole ? kBomKept | QStringDecoder::Flag::Stateless : kBomKept);
    return fileSubtitle(decoder.decode(prefix.data));
}

std::optional<QString> readDocument(const QString &folder, const QString &path)
{
    const FileRead file = readDocumentFile(folder, path, kDocumentLimit);
    if (!file.ok())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, kBomKept | QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(file.data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QList<FileRow> buildRows(const QString &folder, const QStringList &paths)
{
    QList<FileRow> rows;
    rows.reserve(paths.size());
    for (const QString &path : paths)
        rows.append(FileRow{path, fileTitle(path), readSubtitle(folder, path)});
    return rows;
}

QList<FileRow> namedRows(const QStringList &paths)
{
    QList<FileRow> rows;
    rows.reserve(paths.size());
    for (const QString &path : paths)
        rows.append(FileRow{path, fileTitle(path), QString(), true});
    return rows;
}
