#pragma once

// For the Qt layers above: the io layer's paths and buffers in Qt's terms. Headers only; the
// io library itself has no Qt.

#include "io/bounded_read.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>

namespace io {

// A path as the io layer takes it: the system's encoding on POSIX, UTF-8 on Windows.
inline std::string nativePath(const QString &path)
{
#ifdef Q_OS_WIN
    return path.toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

inline QString fromNativePath(const std::string &path)
{
#ifdef Q_OS_WIN
    return QString::fromStdString(path);
#else
    return QFile::decodeName(QByteArray::fromStdString(path));
#endif
}

// Reads straight into a QByteArray.
class ByteArrayBuffer final : public Buffer
{
public:
    explicit ByteArrayBuffer(QByteArray &bytes) : m_bytes(bytes) {}
    char *resize(std::size_t size) override
    {
        m_bytes.resize(qsizetype(size));
        return m_bytes.data();
    }

private:
    QByteArray &m_bytes;
};

} // namespace io
