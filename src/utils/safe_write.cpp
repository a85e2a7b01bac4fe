/*
 * Converts the Qt path and bytes for io::replaceFile and returns its result unchanged.
 */
#include "utils/safe_write.h"

#include "io/qt/bridge.h"

WriteResult writeFileSafely(const QString &path, const QByteArray &data, WriteOptions options)
{
    return io::replaceFile(io::nativePath(path), data.constData(), std::size_t(data.size()), options);
}
