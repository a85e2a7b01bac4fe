/*
 * Keeps one existing file open for appending, cutting back and syncing through a single handle,
 * which open must set first.
 */
#include "io/append_file.h"
#include "io/bounded_read.h"
#include "io/windows/windows_detail.h"

namespace io {

bool AppendFile::open(const std::string &path)
{
    // OPEN_EXISTING makes a missing file a failure: nothing is created here.
    m_file = detail::openPath(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return m_file.isOpen();
}

bool AppendFile::append(const char *data, std::size_t size)
{
    // One writer: the end is where the last append or truncate left it.
    LARGE_INTEGER end = {};
    if (!::GetFileSizeEx(m_file.native(), &end))
        return false;
    // A failed write can leave part of the data behind; truncate to the earlier size removes it.
    return writeAllAt(m_file, data, size, end.QuadPart) == 0;
}

bool AppendFile::truncate(std::int64_t size)
{
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile.QuadPart = size;
    return ::SetFileInformationByHandle(m_file.native(), FileEndOfFileInfo, &end, sizeof end);
}

bool AppendFile::syncData()
{
    return m_file.isOpen() && syncFile(m_file, false) == 0;
}

} // namespace io
