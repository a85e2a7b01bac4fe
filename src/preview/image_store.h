#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <list>
#include <memory>

class QNetworkAccessManager;
class QTimer;

namespace markdown {

// Images of the preview, cached by address for the whole process. Nothing here
// blocks the caller: files are read and images decoded on worker threads, web
// images are fetched in the background, and each result announces itself with
// loaded(). A failed image is retried later with a growing pause.
class ImageStore : public QObject
{
    Q_OBJECT
public:
    struct Entry
    {
        enum class State { Pending, Image, Text, Nothing };
        State state = State::Nothing;
        QImage image;
        QString text;   // data:text/... addresses
    };

    struct Limits
    {
        qint64 fileBytes = 50 * 1024 * 1024;    // local files and web bodies
        qint64 pixels = 8192LL * 8192;          // decoded size
        int webMs = 20000;                      // whole web request, body included
        int settleMs = 400;                     // a typed web address must rest this long
        int retryMs = 2000;                     // first pause after a failure, doubled each time
        int retryMaxMs = 5 * 60 * 1000;
        qint64 cacheBytes = 256 * 1024 * 1024;  // decoded images kept
    };

    static ImageStore &instance();

    // The entry as known now; an unknown address starts loading (web addresses only
    // once they have rested, see hold()).
    const Entry &get(const QString &address);

    // Laid-out blocks hold their images: a web address that nobody holds any more
    // when it has rested (a half-typed address) is never fetched.
    std::shared_ptr<const void> hold(const QString &address);

    void setLimits(const Limits &limits) { m_limits = limits; }
    Limits limits() const { return m_limits; }
    // For tools and tests: bytes held by decoded images.
    qint64 cachedBytes() const { return m_bytes; }

Q_SIGNALS:
    void loaded(const QString &address);

private:
    struct Slot
    {
        Entry entry;
        std::list<QString>::iterator lru;
        qint64 bytes = 0;
        bool busy = false;          // a read or fetch is under way
        int failures = 0;
        QDeadlineTimer retryAt;     // for failed entries
        std::weak_ptr<const void> holders;
    };

    explicit ImageStore(QObject *parent = nullptr);
    ~ImageStore() override;

    Slot &slotFor(const QString &address);
    void start(const QString &address, Slot &slot);
    void startFile(const QString &address, const QString &path);
    void fetch(const QString &address);
    void afterSettling(const QString &address);
    void finish(const QString &address, const Entry &entry, bool retry);
    void touch(Slot &slot);
    void evict();

    QHash<QString, Slot> m_slots;
    std::list<QString> m_lru;   // most recent first
    qint64 m_bytes = 0;
    Limits m_limits;
    QThreadPool m_pool;
    QNetworkAccessManager *m_network = nullptr;
};

} // namespace markdown
