// Feeds arbitrary bytes to the listing parser and checks what it promises.
#include "webdav/listing.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString folder = QStringLiteral("/Quilvar/");
    const webdav::Listing listing = webdav::parseListing(body, folder);
    if (listing.ok != listing.error.isEmpty())
        std::abort();
    for (const webdav::Entry &entry : listing.entries) {
        // A name is one path segment (or "/"), and the remote path stays in the folder.
        if (entry.name.isEmpty() || (entry.name != u"/" && entry.name.contains(QLatin1Char('/'))))
            std::abort();
        if (!entry.remotePath.startsWith(folder + entry.name))
            std::abort();
    }
    (void)webdav::decodeHref(QString::fromUtf8(body));
    return 0;
}
