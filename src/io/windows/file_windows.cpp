/*
 * Opens, inspects, reads, writes and flushes files through Win32 handles, while callers deal in
 * UTF-8 paths and errno values. Paths are widened on the way in, and opens go through openPath,
 * which turns a failure into a handle that is not open. Win32 errors pass through errnoFrom, and
 * callers branch on the result. Status by path opens the entry for its attributes and passes the
 * handle to status by handle, so both judge an entry alike.
 */
#include "io/bounded_read.h"
#include "io/file_status.h"
#include "io/platform_detail.h"
#include "io/windows/windows_detail.h"

#include <algorithm>
#include <cerrno>

namespace io {

namespace detail {

std::wstring widen(const std::string &path)
{
    // The conversion call reports zero length as an error, so an empty path is answered before it.
    if (path.empty())
        return {};
    // The first call measures and the second converts. With the length passed in, no terminator is
    // counted, so size is exactly the text's length.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), nullptr, 0);
    std::wstring out(std::size_t(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), out.data(), size);
    return out;
}

std::string narrow(const std::wstring &path)
{
    if (path.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, path.data(), int(path.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, path.data(), int(path.size()), out.data(), size, nullptr, nullptr);
    return out;
}

int errnoFrom(DWORD error)
{
    // replaceFile and createTemporary retry on EEXIST, and replaceFile may write in place on
    // EACCES or ENOSPC: moving a case to another value changes what they do.
    switch (error) {
    case ERROR_SUCCESS:
        return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return ENOSYS;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    default:
        // An error not listed becomes EIO, which sets off no retry and no write in place.
        return EIO;
    }
}

FileHandle openPath(const std::string &path, DWORD access, DWORD disposition, DWORD flags, int *error)
{
    const HANDLE handle = ::CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, disposition, flags, nullptr);
    // CreateFileW signals failure with INVALID_HANDLE_VALUE, so it is turned into an empty
    // FileHandle here and does not reach isOpen.
    if (handle == INVALID_HANDLE_VALUE) {
        if (error)
            *error = lastErrno();
        return {};
    }
    return FileHandle(handle);
}

bool isLink(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return false;
    // A directory link or junction carries one of these two tags; other reparse points count as
    // the file or folder they stand on.
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        && (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

std::string joined(const std::string &folder, const std::string &name)
{
    // A separator already there is not doubled: "C:\" and "a" give "C:\a", while "C:\x" and "a"
    // give "C:\x\a". An empty folder gives the bare name.
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/')
        return folder + name;
    return folder + "\\" + name;
}

void adviseSmallRead(const FileHandle &)
{
}

} // namespace detail

namespace {

// FILETIME counts 100 ns steps from 1601.
std::int64_t nanoseconds(const LARGE_INTEGER &time)
{
    // The constant is 1970 in those steps, so the result counts from the Unix epoch:
    // 116444736010000000 leaves 10000000 steps, which is 1000000000 ns or one second.
    return (time.QuadPart - 116444736000000000LL) * 100;
}

FileStatus missing(int error)
{
    FileStatus status;
    status.error = error;
    return status;
}

} // namespace

int FileHandle::close()
{
    if (m_handle == kNoHandle)
        return 0;
    const bool ok = ::CloseHandle(m_handle);
    // Forgotten even when closing failed, so a second close returns 0 and cannot hit a handle
    // value the system has since reused.
    m_handle = kNoHandle;
    return ok ? 0 : detail::lastErrno();
}

FileStatus statusOf(const FileHandle &file)
{
    const HANDLE handle = file.native();
    FileStatus status;
    // A console, pipe or other device: nothing that holds a document.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        status.kind = Kind::Special;
        return status;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    FILE_BASIC_INFO basic = {};
    if (!::GetFileInformationByHandle(handle, &info)
        || !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return missing(detail::lastErrno());
    // Links are tested first because a junction or directory link has the directory attribute as
    // well and would pass for a folder.
    if (detail::isLink(handle))
        status.kind = Kind::Link;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        status.kind = Kind::Folder;
    else
        status.kind = Kind::Regular;
    status.device = info.dwVolumeSerialNumber;
    // The two halves make one 64-bit number: high 1 and low 2 give 4294967298.
    status.inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    status.size = std::int64_t((std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    status.modifiedNs = nanoseconds(basic.LastWriteTime);
    status.changedNs = nanoseconds(basic.ChangeTime);
    return status;
}

FileStatus statusOf(const std::string &path, Links links)
{
    int error = 0;
    // Backup semantics let CreateFileW open a folder. With Links::Keep the link itself is opened,
    // not what it leads to.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (links == Links::Keep ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    const FileHandle file = detail::openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags, &error);
    return file.isOpen() ? statusOf(file) : missing(error);
}

FileHandle openForReading(const std::string &path, Links links, int *error)
{
    // A folder opens too, to be told apart from a file that cannot be read.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (links == Links::Keep ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    FileHandle file = detail::openPath(path, GENERIC_READ, OPEN_EXISTING, flags, error);
    // The open with Links::Keep succeeds on a link, so the refusal has to be made here, on the
    // handle just opened.
    if (file.isOpen() && links == Links::Keep && detail::isLink(file.native())) {
        if (error)
            *error = ELOOP;
        return {};
    }
    return file;
}

std::int64_t readSome(const FileHandle &file, char *data, std::size_t size, int *error)
{
    DWORD read = 0;
    // ReadFile takes a 32-bit count, so one call asks for at most 1 GiB. The caller must expect
    // fewer bytes than it wanted.
    const DWORD want = DWORD(std::min<std::size_t>(size, 1u << 30));
    if (::ReadFile(file.native(), data, want, &read, nullptr))
        return read;
    const DWORD failure = ::GetLastError();
    // A pipe whose writer has gone is at its end, as a file is: 0 means no more data and -1 an
    // error.
    if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF)
        return 0;
    if (error)
        *error = detail::errnoFrom(failure);
    return -1;
}

int writeAllAt(const FileHandle &file, const char *data, std::size_t size, std::int64_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at = {};
        const std::uint64_t position = std::uint64_t(offset) + done;
        // The position travels with the call, split in two: 4294967301 goes in as OffsetHigh 1 and
        // Offset 5.
        at.Offset = DWORD(position);
        at.OffsetHigh = DWORD(position >> 32);
        DWORD written = 0;
        const DWORD want = DWORD(std::min<std::size_t>(size - done, 1u << 30));
        if (!::WriteFile(file.native(), data + done, want, &written, &at))
            return detail::lastErrno();
        // A write that succeeds without taking a byte would repeat forever, so it ends as a full
        // disk.
        if (written == 0)
            return ENOSPC;
        done += written;
    }
    return 0;
}

int syncFile(const FileHandle &file, bool)
{
    // FlushFileBuffers writes out data and metadata together, so the flag makes no difference
    // here. The handle needs write access.
    return ::FlushFileBuffers(file.native()) ? 0 : detail::lastErrno();
}

} // namespace io
