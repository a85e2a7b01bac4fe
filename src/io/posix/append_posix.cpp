/*
 * Appends to a file that must already exist, through the one handle that open stores and the other
 * calls use.
 */
#include "io/append_file.h"
#include "io/bounded_read.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace io {

bool AppendFile::open(const std::string &path)
{
    m_file = FileHandle(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    return m_file.isOpen();
}

bool AppendFile::append(const char *data, std::size_t size)
{
    // A short write continues from done; on failure the bytes already written stay in the file.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_file.native(), data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

bool AppendFile::truncate(std::int64_t size)
{
    return ::ftruncate(m_file.native(), off_t(size)) == 0;
}

bool AppendFile::syncData()
{
    // Passes false for metadata, so syncFile may leave out the file times.
    return m_file.isOpen() && syncFile(m_file, false) == 0;
}

} // namespace io
