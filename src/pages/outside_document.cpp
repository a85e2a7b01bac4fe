#include "pages/outside_document.h"

#include "utils/app_state.h"
#include "utils/regular_file.h"

#include <QCoroFuture>
#include <QStringDecoder>
#include <QtConcurrent>

namespace {

OutsideDocument readNow(const QString &path)
{
    const FileRead read = readRegularFile(path, kMaxOutsideDocumentBytes);
    switch (read.status) {
    case FileRead::Status::Ok:
        break;
    case FileRead::Status::Missing:
        return {OutsideDocument::Failure::Missing, {}};
    case FileRead::Status::NotRegular:
        return {OutsideDocument::Failure::NotRegular, {}};
    case FileRead::Status::TooLarge:
        return {OutsideDocument::Failure::TooLarge, {}};
    case FileRead::Status::Failed:
        return {OutsideDocument::Failure::Unreadable, {}};
    }
    // A byte order mark stays in the text, as when a document is opened from the list.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(read.data);
    if (decoder.hasError())
        return {OutsideDocument::Failure::NotText, {}};
    return {OutsideDocument::Failure::None, std::move(text)};
}

} // namespace

QCoro::Task<OutsideDocument> readOutsideDocument(QString path)
{
    // The file may sit on a slow or stalled mount: never wait for it on the UI thread.
    QFuture<OutsideDocument> reading = QtConcurrent::run([path] { return readNow(path); });
    co_return co_await reading;
}

QString outsideDocumentFailureText(OutsideDocument::Failure failure)
{
    switch (failure) {
    case OutsideDocument::Failure::Missing:
        return str("open_missing");
    case OutsideDocument::Failure::NotRegular:
        return str("open_not_regular");
    case OutsideDocument::Failure::TooLarge:
        return str("open_too_large");
    case OutsideDocument::Failure::NotText:
        return str("open_not_text");
    case OutsideDocument::Failure::None:
    case OutsideDocument::Failure::Unreadable:
        break;
    }
    return str("open_unreadable");
}
