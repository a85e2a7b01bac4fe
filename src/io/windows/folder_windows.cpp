#include "io/boundary.h"
#include "io/bounded_read.h"
#include "io/folder.h"
#include "io/platform_detail.h"
#include "io/windows/windows_detail.h"

#include <cerrno>

namespace io {

namespace {

void setError(int *error, int value)
{
    if (error)
        *error = value;
}

} // namespace

// Win32 has no calls relative to a folder handle: the handle, held without delete sharing,
// keeps the folder from being renamed or removed meanwhile, and each name below it is
// checked for a link as it is opened.
Folder::Folder(const std::string &path)
{
    const HANDLE handle = ::CreateFileW(detail::widen(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FileHandle folder(handle == INVALID_HANDLE_VALUE ? kNoHandle : handle);
    if (!folder.isOpen() || statusOf(folder).kind != Kind::Folder)
        return;
    m_path = resolvedPath(path);
    if (!m_path.empty())
        m_handle = std::move(folder);
}

FileStatus Folder::status(const std::string &name) const
{
    return statusOf(detail::joined(m_path, name), Links::Keep);
}

Folder Folder::sub(const std::string &name, int *error) const
{
    const FileStatus entry = status(name);
    if (entry.kind != Kind::Folder) {
        setError(error, entry.kind == Kind::Link ? ELOOP : entry.found() ? ENOTDIR : entry.error);
        return {};
    }
    Folder below(detail::joined(m_path, name));
    if (!below.isOpen())
        setError(error, ENOENT);
    return below;
}

FileHandle Folder::openForReading(const std::string &name, int *error) const
{
    return io::openForReading(detail::joined(m_path, name), Links::Keep, error);
}

FileHandle Folder::createTemporary(std::string *tempName, int *error) const
{
    int last = EEXIST;
    for (int attempt = 0; attempt < 16 && last == EEXIST; ++attempt) {
        const std::string name = detail::temporaryName();
        FileHandle file = detail::openPath(detail::joined(m_path, name), GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, &last);
        if (file.isOpen()) {
            *tempName = name;
            return file;
        }
    }
    setError(error, last);
    return {};
}

int Folder::moveNew(const std::string &from, const std::string &to) const
{
    // Without MOVEFILE_REPLACE_EXISTING the move itself refuses an existing entry.
    if (::MoveFileExW(detail::widen(detail::joined(m_path, from)).c_str(),
                      detail::widen(detail::joined(m_path, to)).c_str(), MOVEFILE_WRITE_THROUGH))
        return 0;
    return detail::lastErrno();
}

int Folder::moveOver(const std::string &from, const std::string &to) const
{
    if (::MoveFileExW(detail::widen(detail::joined(m_path, from)).c_str(),
                      detail::widen(detail::joined(m_path, to)).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return detail::lastErrno();
}

int Folder::remove(const std::string &name) const
{
    return ::DeleteFileW(detail::widen(detail::joined(m_path, name)).c_str()) ? 0 : detail::lastErrno();
}

int Folder::sync() const
{
    // Every rename here was made with write-through; a folder cannot be flushed.
    return 0;
}

int setPermissions(const FileHandle &, unsigned)
{
    // A new file takes its folder's access rules: there are no mode bits to carry over.
    return 0;
}

} // namespace io
