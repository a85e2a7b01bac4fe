/*
 * Loads images by address off the calling thread and caches what came of each, failures included.
 * get() finds or makes the slot of an address and lets start() choose the route: a data: address
 * is split here, a file is read on the pool, a web address first rests and is then fetched. Each
 * route that leaves the calling thread comes back through finish(), which stores the entry, plans
 * a retry, evicts old entries and emits loaded(). The jobs on the pool work on captured copies and
 * post their result back, so the slots, the list and the byte count need no lock.
 */
#include "preview/image_store.h"

#include "io/bounded_read.h"
#include "io/qt/bridge.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace markdown {

namespace {

// Why an image is not shown; off unless turned on (QT_LOGGING_RULES="quilvar.preview.info=true").
Q_LOGGING_CATEGORY(lcPreview, "quilvar.preview", QtWarningMsg)

using State = ImageStore::Entry::State;

constexpr qint64 kSlotOverhead = 128;   // bookkeeping per address, so that failures count too

ImageStore::Entry failed()
{
    return {};
}

// An address as it may be logged: a web address without the user and password it may hold.
QString loggable(const QString &address)
{
    const QUrl url(address);
    if (url.scheme() == u"data")
        return QStringLiteral("data:…");
    // Only an address with a scheme other than file is rewritten. A relative path has no scheme
    // and is logged as it stands.
    return url.isValid() && !url.isLocalFile() && !url.scheme().isEmpty() ? url.toString(QUrl::RemoveUserInfo) : address;
}

// The error's name: its text may repeat the address with its password.
const char *networkError(QNetworkReply::NetworkError error)
{
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return name ? name : "network error";
}

ImageStore::Entry failed(const QString &address, const char *why)
{
    qCInfo(lcPreview, "no image for %s: %s", qUtf8Printable(loggable(address)), why);
    return {};
}

// Decodes only what declares a size within the pixel limit: a tiny file can claim
// a huge canvas.
ImageStore::Entry decode(const QByteArray &data, qint64 maxPixels)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size comes from the header, before any pixels are decoded. A format that cannot tell its
    // size in advance is refused.
    const QSize size = reader.size();
    // The product is taken in 64 bits, since 100000 x 100000 would overflow an int. With the
    // default limit of 67108864 pixels, 10000 x 6000 passes and 10000 x 7000 does not.
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > maxPixels)
        return failed();
    ImageStore::Entry e;
    // A read that breaks off may leave part of a picture in e, so a fresh empty entry is returned
    // instead.
    if (!reader.read(&e.image) || e.image.isNull())
        return failed();
    e.state = State::Image;
    return e;
}

// Only a regular file is read, and only up to the limit.
bool readRegularFile(const QString &path, qint64 limit, QByteArray *out)
{
    if (path.startsWith(u':')) {   // the program's own assets, in memory
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
            return false;
        *out = file.read(limit);
        return true;
    }
    io::ByteArrayBuffer buffer(*out);
    const io::ReadResult read = io::readWhole(io::nativePath(path), limit, buffer);
    out->truncate(qsizetype(read.size));
    return read.ok();
}

struct DataAddress
{
    QString mediaType;
    QByteArray data;
};

// data:[<media type>][;base64],<data>
bool splitDataAddress(const QString &address, DataAddress *out)
{
    const qsizetype comma = address.indexOf(u',');
    if (comma < 0)
        return false;
    // Skips the five characters of "data:", which start() has already matched. In
    // "data:image/png;base64,..." the comma is at 21, so the header is the 16 characters
    // "image/png;base64".
    const QString header = address.mid(5, comma - 5);
    const QStringList params = header.split(u';');
    out->mediaType = params.value(0).trimmed().toLower();
    // The base64 mark counts only as the last parameter after a media type; alone in the header it
    // would be read as the media type.
    const bool base64 = params.size() > 1 && params.last().trimmed().compare(u"base64", Qt::CaseInsensitive) == 0;
    const QByteArray raw = address.mid(comma + 1).toUtf8();
    // Percent escapes are undone first, because the +, / and = of base64 may be written as escapes
    // in an address.
    out->data = base64 ? QByteArray::fromBase64(QByteArray::fromPercentEncoding(raw))
                       : QByteArray::fromPercentEncoding(raw);
    return true;
}

qint64 entryBytes(const QString &address, const ImageStore::Entry &e)
{
    // Strings count two bytes per UTF-16 unit. A 30-character address with a 100 x 100 image of
    // 32-bit pixels comes to 128 + 60 + 40000 = 40188.
    return kSlotOverhead + address.size() * 2 + e.image.sizeInBytes() + e.text.size() * 2;
}

} // namespace

ImageStore::ImageStore(QObject *parent)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(2);
}

// Queued jobs are dropped and running ones waited for, because they hold a plain pointer to this
// object and post to it when done.
ImageStore::~ImageStore()
{
    m_pool.clear();
    m_pool.waitForDone();
}

// The application object owns the store and deletes it, so the first call belongs after that
// object is made and no call may follow its end.
ImageStore &ImageStore::instance()
{
    static auto *store = new ImageStore(QCoreApplication::instance());
    return *store;
}

// Finds the slot of an address or makes one at the front of the list. m_bytes stays the sum of all
// slots' bytes, so whoever changes an entry must adjust both. The reference is good only until the
// hash next gains or loses an address.
ImageStore::Slot &ImageStore::slotFor(const QString &address)
{
    auto it = m_slots.find(address);
    if (it == m_slots.end()) {
        m_lru.push_front(address);
        it = m_slots.insert(address, Slot{});
        it->lru = m_lru.begin();
        it->bytes = entryBytes(address, it->entry);
        it->failures = -1;   // never started
        m_bytes += it->bytes;
    }
    return *it;
}

// The slot keeps only a weak pointer, so the token lives as long as some caller keeps it. Its
// value means nothing; what counts is whether it still exists. Holding an address does not start
// loading it.
std::shared_ptr<const void> ImageStore::hold(const QString &address)
{
    Slot &slot = slotFor(address);
    std::shared_ptr<const void> token = slot.holders.lock();
    if (!token) {
        token = std::make_shared<const char>(0);
        slot.holders = token;
    }
    return token;
}

const ImageStore::Entry &ImageStore::get(const QString &address)
{
    Slot &slot = slotFor(address);
    touch(slot);
    const bool fresh = slot.failures < 0;
    // Nothing with zero failures is final: a malformed address or a data: image that does not
    // decode would fail the same way again. Only failures counted by finish() come due for another
    // try.
    const bool retryDue = slot.entry.state == State::Nothing && slot.failures > 0 && slot.retryAt.hasExpired();
    if (!slot.busy && (fresh || retryDue))
        start(address, slot);
    return slot.entry;
}

// Returning early leaves the state at Nothing and the failures at zero, which get() takes as
// final. The paths that do start work set busy, so that a second get() does not start it twice.
void ImageStore::start(const QString &address, Slot &slot)
{
    if (slot.failures < 0)
        slot.failures = 0;
    if (address.startsWith(u"data:", Qt::CaseInsensitive)) {
        DataAddress data;
        if (!splitDataAddress(address, &data))
            return;
        // Text is ready at once, so loaded() is not emitted: the get() that led here already
        // returns the finished entry.
        if (data.mediaType.startsWith(u"text/")) {
            slot.entry.state = State::Text;
            slot.entry.text = QString::fromUtf8(data.data);
            m_bytes += entryBytes(address, slot.entry) - slot.bytes;
            slot.bytes = entryBytes(address, slot.entry);
            return;
        }
        if (!data.mediaType.startsWith(u"image/"))
            return;
        slot.busy = true;
        slot.entry.state = State::Pending;
        const qint64 maxPixels = m_limits.pixels;
        m_pool.start([this, address, bytes = std::move(data.data), maxPixels] {
            Entry e = decode(bytes, maxPixels);
            QMetaObject::invokeMethod(this, [this, address, e] { finish(address, e, false); }, Qt::QueuedConnection);
        });
        return;
    }

    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        return;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https") {
        slot.busy = true;
        slot.entry.state = State::Pending;
        if (slot.failures > 0) {   // a retry: the address has long been in the text
            fetch(address);
        } else {
            // Each keystroke in a web address makes a new address with its own wait. When the wait
            // ends, afterSettling() fetches only those still held.
            QTimer::singleShot(m_limits.settleMs, this, [this, address] { afterSettling(address); });
        }
        return;
    }
    QString path;
    if (scheme == u"resource")
        path = u":/" + url.path().section(u'/', 0, -1, QString::SectionSkipEmpty);
    else if (scheme == u"file")
        path = url.toLocalFile();
    else
        path = address;   // relative paths are relative to the working directory
    if (path.isEmpty())
        return;
    startFile(address, path);
}

void ImageStore::startFile(const QString &address, const QString &path)
{
    // The slot exists already, since start() was handed it; the lookup adds nothing.
    Slot &slot = m_slots[address];
    slot.busy = true;
    slot.entry.state = State::Pending;
    const qint64 maxBytes = m_limits.fileBytes;
    const qint64 maxPixels = m_limits.pixels;
    m_pool.start([this, address, path, maxBytes, maxPixels] {
        QByteArray bytes;
        const Entry e = readRegularFile(path, maxBytes, &bytes) ? decode(bytes, maxPixels)
                                                               : failed(address, "not a regular file, unreadable or too large");
        QMetaObject::invokeMethod(this, [this, address, e] { finish(address, e, true); }, Qt::QueuedConnection);
    });
}

void ImageStore::afterSettling(const QString &address)
{
    auto it = m_slots.find(address);
    if (it == m_slots.end())
        return;
    if (it->holders.expired()) {
        // Typed past, or its block is gone: forget it, so that it settles afresh if it comes back.
        m_lru.erase(it->lru);
        m_bytes -= it->bytes;
        m_slots.erase(it);
        return;
    }
    fetch(address);
}

void ImageStore::fetch(const QString &address)
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request{QUrl(address)};
    QNetworkReply *reply = m_network->get(request);
    // Qt's own buffer stays small; the body is collected here, against the limit.
    reply->setReadBufferSize(64 * 1024);
    // Shared with the handlers below and later with the decoding job, which outlives the reply.
    auto body = std::make_shared<QByteArray>();
    auto tooBig = std::make_shared<bool>(false);
    const qint64 limit = m_limits.fileBytes;
    // A child of the reply, so it goes when the reply does. Aborting ends in finished() like any
    // other error, so a timeout is handled there.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(m_limits.webMs);
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, tooBig] {
        // Refuses a large body before it arrives. A reply may come without a declared length, and
        // then the running total in readyRead is the limit.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit) {
            *tooBig = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, limit, body, tooBig] {
        const QByteArray chunk = reply->readAll();
        if (body->size() + chunk.size() > limit) {
            *tooBig = true;
            body->clear();
            // Aborting emits finished(), so the flag is set before it and nothing is appended
            // after it.
            reply->abort();
            return;
        }
        body->append(chunk);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, address, body, tooBig] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError || *tooBig) {
            // The flag is asked first, because an abort for size would otherwise be logged as a
            // cancelled request.
            finish(address, failed(address, *tooBig ? "too large" : networkError(reply->error())), true);
            return;
        }
        body->append(reply->readAll());
        if (body->size() > m_limits.fileBytes) {
            finish(address, failed(address, "too large"), true);
            return;
        }
        const qint64 maxPixels = m_limits.pixels;
        m_pool.start([this, address, body, maxPixels] {
            Entry e = decode(*body, maxPixels);
            QMetaObject::invokeMethod(this, [this, address, e] { finish(address, e, true); }, Qt::QueuedConnection);
        });
    });
}

// Takes every result that arrives later, on the store's own thread. retry is false for data:
// addresses, whose bytes cannot change.
void ImageStore::finish(const QString &address, const Entry &entry, bool retry)
{
    auto it = m_slots.find(address);
    if (it == m_slots.end())
        return;
    Slot &slot = *it;
    slot.busy = false;
    slot.entry = entry;
    m_bytes += entryBytes(address, entry) - slot.bytes;
    slot.bytes = entryBytes(address, entry);
    if (entry.state == State::Nothing && retry) {
        ++slot.failures;
        // With the defaults the pauses run 2000, 4000, 8000 ms and so on; the ninth would be
        // 512000 and is cut to 300000. The shift stops at 20 so that a long row of failures cannot
        // overflow.
        const int pause = int(std::min<qint64>(qint64(m_limits.retryMs) << std::min(slot.failures - 1, 20),
                                               m_limits.retryMaxMs));
        slot.retryAt = QDeadlineTimer(pause);
        QTimer::singleShot(pause, this, [this, address] {
            auto it = m_slots.find(address);
            if (it == m_slots.end() || it->busy || it->entry.state != State::Nothing || it->holders.expired())
                return;   // whoever asks next starts it again
            start(address, *it);
        });
    } else if (entry.state != State::Nothing) {
        slot.failures = 0;
    }
    // Moved to the front before evicting, because evict() spares the front entry and this one has
    // just arrived.
    touch(slot);
    evict();
    Q_EMIT loaded(address);
}

void ImageStore::touch(Slot &slot)
{
    // Splicing moves the list node itself, so the iterators kept in the slots stay valid.
    m_lru.splice(m_lru.begin(), m_lru, slot.lru);
}

void ImageStore::evict()
{
    // Least recently used first; what is being read or fetched stays, and so does the
    // latest one, so that an image larger than the whole bound is not loaded in a loop.
    auto it = m_lru.end();
    while (m_bytes > m_limits.cacheBytes && it != std::next(m_lru.begin())) {
        // Walks from the old end towards the front. Erasing yields the entry behind the erased
        // one, so the next step back lands on its newer neighbour; a busy slot is just stepped
        // over.
        --it;
        auto slot = m_slots.find(*it);
        if (slot->busy)
            continue;
        m_bytes -= slot->bytes;
        m_slots.erase(slot);
        it = m_lru.erase(it);
    }
}

} // namespace markdown
