#pragma once

// Small POSIX helpers the local side of the sync shares. Not for other layers.

#include "webdav/local_file.h"

#include <sys/stat.h>

namespace webdav {

// Closes its descriptor when it goes.
struct Descriptor
{
    int fd = -1;
    ~Descriptor() { reset(); }
    Descriptor() = default;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    // Closes the one held; the result of close, 0 when none was held.
    int reset(int next = -1);
};

// Which file info describes, and when it last changed; no digest.
FileState stateOf(const struct stat &info);

// Whether two states name the same file, unchanged in size and times.
bool sameFileAndTimes(const FileState &a, const FileState &b);

// Reads a whole regular file from fd, open for reading, of at most maxBytes, with its state
// and digest. A FIFO, device or socket fails without a read.
LocalRead readOpened(int fd, qint64 maxBytes);

} // namespace webdav
