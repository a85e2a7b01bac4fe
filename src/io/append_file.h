#pragma once

#include "io/file_handle.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace io {

// An existing file opened for appending, as a journal is kept.
class AppendFile
{
public:
    bool open(const std::string &path);
    bool isOpen() const { return m_file.isOpen(); }
    void close() { m_file.close(); }

    // All of data at the end, or false: a part may then be there, for truncate to take back.
    bool append(const char *data, std::size_t size);
    bool truncate(std::int64_t size);
    // The data appended so far survives the system (not necessarily the file's times).
    bool syncData();

private:
    FileHandle m_file;
};

} // namespace io
