#pragma once

#include "io/file_status.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace io {

// Where a read puts its bytes, grown as they arrive, so a caller's own byte array is filled
// without a copy.
class Buffer
{
public:
    // The start of the storage after it has been made size bytes long.
    virtual char *resize(std::size_t size) = 0;

protected:
    ~Buffer() = default;
};

class StringBuffer final : public Buffer
{
public:
    explicit StringBuffer(std::string &bytes) : m_bytes(bytes) {}
    char *resize(std::size_t size) override
    {
        m_bytes.resize(size);
        return m_bytes.data();
    }

private:
    std::string &m_bytes;
};

enum class ReadStatus { Ok, Missing, NotRegular, TooLarge, Failed };

struct ReadResult
{
    ReadStatus status = ReadStatus::Failed;
    std::size_t size = 0; // bytes read; the buffer may be longer
    bool whole = false;   // they are the entire file, not a prefix
    FileStatus file;      // readOpened only
    bool ok() const { return status == ReadStatus::Ok; }
};

// Only regular files are read: a FIFO, a device or a link to one fails at once instead of
// blocking or streaming without end. Safe on any thread.

// At most maxBytes from the start of the file; whole tells whether that was all of it.
ReadResult readPrefix(const std::string &path, std::int64_t maxBytes, Buffer &out);
// The entire file, failing with TooLarge when it holds more than maxBytes.
ReadResult readWhole(const std::string &path, std::int64_t maxBytes, Buffer &out);

// Opens for reading without ever waiting (a FIFO with no writer); links followed or not.
// error is set when the result is not open.
FileHandle openForReading(const std::string &path, Links links, int *error = nullptr);

// Reads a whole regular file from an open handle, of exactly the size it has at the start,
// at most maxBytes; the file's status comes with it. A file that shrinks meanwhile fails.
ReadResult readOpened(const FileHandle &file, std::int64_t maxBytes, Buffer &out);

// Some of the file from where it stands: the count, 0 at its end, -1 with error set.
std::int64_t readSome(const FileHandle &file, char *data, std::size_t size, int *error);

// Writes all of data at offset, retrying short writes: 0, or the error.
int writeAllAt(const FileHandle &file, const char *data, std::size_t size, std::int64_t offset);

// Puts the file's data (and, with metadata, its size and times) on the disk: 0 or the error.
int syncFile(const FileHandle &file, bool metadata = true);

} // namespace io
