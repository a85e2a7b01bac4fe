#pragma once

#include "io/file_status.h"

#include <string>

namespace io {

// A folder opened once. Its entries are reached through it by name (one name, no
// separator), never through a symbolic link; its own path may be a link, followed once,
// when it is opened.
class Folder
{
public:
    Folder() = default;
    explicit Folder(const std::string &path);

    bool isOpen() const { return m_handle.isOpen(); }

    // What the entry itself is, a link not followed.
    FileStatus status(const std::string &name) const;
    // A sub-folder, not through a link: then it is not open and error is ELOOP or ENOTDIR.
    Folder sub(const std::string &name, int *error = nullptr) const;
    // Opens a file for reading, not through a link and without waiting on a FIFO.
    FileHandle openForReading(const std::string &name, int *error = nullptr) const;
    // A new, empty file under a short name of our own ("name" may already be at the length
    // limit), open for writing; the name it got in tempName.
    FileHandle createTemporary(std::string *tempName, int *error = nullptr) const;

    // Renames from to to, never over an entry there: 0, EEXIST, or the error. Where the
    // file system cannot refuse atomically, a look just before has to do.
    int moveNew(const std::string &from, const std::string &to) const;
    // Renames from over to, whatever to is: 0 or the error.
    int moveOver(const std::string &from, const std::string &to) const;
    int remove(const std::string &name) const;
    // Makes the renames and creations in it survive the system: 0 or the error.
    int sync() const;

private:
    FileHandle m_handle;
    std::string m_path; // where the system has no calls relative to a handle
};

// Gives file the POSIX permissions mode (nothing on Windows): 0 or the error.
int setPermissions(const FileHandle &file, unsigned mode);

} // namespace io
