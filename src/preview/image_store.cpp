#include "preview/image_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

namespace markdown {

namespace {

ImageStore::Entry fromImageData(const QByteArray &data)
{
    ImageStore::Entry e;
    e.image = QImage::fromData(data);
    e.state = e.image.isNull() ? ImageStore::Entry::State::Nothing : ImageStore::Entry::State::Image;
    return e;
}

// data:[<media type>][;base64],<data>
ImageStore::Entry fromDataAddress(const QString &address)
{
    const qsizetype comma = address.indexOf(u',');
    if (comma < 0)
        return {};
    const QString header = address.mid(5, comma - 5);
    const QStringList params = header.split(u';');
    const QString mediaType = params.value(0).trimmed().toLower();
    const bool base64 = params.size() > 1 && params.last().trimmed().compare(u"base64", Qt::CaseInsensitive) == 0;
    const QByteArray raw = address.mid(comma + 1).toUtf8();
    const QByteArray data = base64 ? QByteArray::fromBase64(QByteArray::fromPercentEncoding(raw))
                                   : QByteArray::fromPercentEncoding(raw);
    if (mediaType.startsWith(u"image/"))
        return fromImageData(data);
    if (mediaType.startsWith(u"text/")) {
        ImageStore::Entry e;
        e.state = ImageStore::Entry::State::Text;
        e.text = QString::fromUtf8(data);
        return e;
    }
    return {};
}

} // namespace

ImageStore::ImageStore(QObject *parent)
    : QObject(parent)
{
}

ImageStore &ImageStore::instance()
{
    static auto *store = new ImageStore(QCoreApplication::instance());
    return *store;
}

const ImageStore::Entry &ImageStore::get(const QString &address)
{
    auto it = m_entries.find(address);
    if (it == m_entries.end())
        it = m_entries.insert(address, load(address));
    return *it;
}

ImageStore::Entry ImageStore::load(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.isValid() ? url.scheme().toLower() : QString();
    if (address.startsWith(u"data:", Qt::CaseInsensitive))
        return fromDataAddress(address);
    if (!url.isValid())
        return {};
    if (scheme == u"http" || scheme == u"https") {
        fetch(address);
        Entry e;
        e.state = Entry::State::Pending;
        return e;
    }
    QString path;
    if (scheme == u"resource") {
        path = u":/" + url.path().section(u'/', 0, -1, QString::SectionSkipEmpty);
    } else if (scheme == u"file") {
        path = url.toLocalFile();
    } else {
        path = address;   // relative paths are relative to the working directory
    }
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return fromImageData(file.readAll());
}

void ImageStore::fetch(const QString &address)
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkReply *reply = m_network->get(QNetworkRequest(QUrl(address)));
    connect(reply, &QNetworkReply::finished, this, [this, reply, address] {
        reply->deleteLater();
        Entry e = reply->error() == QNetworkReply::NoError ? fromImageData(reply->readAll()) : Entry{};
        m_entries.insert(address, e);
        Q_EMIT loaded(address);
    });
}

} // namespace markdown
