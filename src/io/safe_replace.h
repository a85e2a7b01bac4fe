#pragma once

#include <cstddef>
#include <string>

namespace io {

// Why a file write failed, in terms a notice can name.
enum class WriteFailure {
    None,
    FolderMissing, // the folder does not exist, or a part of its path is not a folder
    NotWritable,   // read-only file system or folder, or no permission
    NameTooLong,
    DiskFull,      // no space or no free inode left
    LinkOutside,   // the name is a link that leads outside the documents folder
    NotRegular,    // the name is a device, FIFO or socket
    Other,
};

struct WriteResult
{
    WriteFailure failure = WriteFailure::None;
    int error = 0;        // the errno behind the failure
    bool inPlace = false; // written over the existing file because no temporary could be made

    bool ok() const { return failure == WriteFailure::None; }
};

WriteFailure writeFailureFromError(int error);

struct WriteOptions
{
    // An existing regular file in a folder where no temporary can be created is
    // overwritten in place instead, with its space reserved first so that a full disk
    // fails before a byte of it changes.
    bool allowInPlace = false;
    // A link at path has its target written. Otherwise the entry itself is replaced,
    // whatever it has become since the caller looked.
    bool followLinks = true;
};

// Writes data to path through a temporary file in the same folder: every write is
// checked, the data is synced, and only then does it replace path. On any failure path
// is left exactly as it was and the temporary is removed. Only a regular file is ever
// replaced: a device, FIFO or socket fails with NotRegular. Blocking.
[[nodiscard]] WriteResult replaceFile(const std::string &path, const char *data, std::size_t size,
                                      WriteOptions options = {});

// Makes one folder (not its parents): 0 when it is there afterwards, else the error.
int makeFolder(const std::string &path);

} // namespace io
