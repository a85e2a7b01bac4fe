#pragma once

#include "io/file_handle.h"

#include <cstdint>
#include <string>

namespace io {

// Paths are bytes: the system's own encoding on POSIX, UTF-8 on Windows.

enum class Kind {
    Missing, // nothing there, or it could not be looked at (error says which)
    Regular,
    Folder,
    Link,    // a symbolic link; on Windows any reparse point (a junction too)
    Special, // a device, FIFO or socket
};

struct FileStatus
{
    Kind kind = Kind::Missing;
    int error = 0; // why it is Missing
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0; // status change: any write, rename or change of mode
    unsigned permissions = 0;   // POSIX mode bits; 0 on Windows

    bool found() const { return kind != Kind::Missing; }
};

enum class Links { Follow, Keep };

FileStatus statusOf(const std::string &path, Links links);
FileStatus statusOf(const FileHandle &file);

// Whether two states name the same file, unchanged in size and times.
bool sameFileAndTimes(const FileStatus &a, const FileStatus &b);

} // namespace io
