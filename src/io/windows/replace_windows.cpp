/*
 * Replaces a file by writing a temporary beside it, flushing and closing that, and renaming it
 * over the target. replaceFile first settles which entry is meant, following a link if asked, and
 * turns away folders and devices. If the temporary cannot be created, writeInPlace may overwrite
 * the existing file instead. Failures are carried as errno values and named by
 * writeFailureFromError.
 */
#include "io/bounded_read.h"
#include "io/boundary.h"
#include "io/platform_detail.h"
#include "io/safe_replace.h"
#include "io/windows/windows_detail.h"

#include <cerrno>

namespace io {

namespace {

// Compared with the name's length in UTF-8 bytes: 86 characters of three bytes make 258 and are
// refused.
constexpr std::size_t kNameMax = 255;

WriteResult failed(int error)
{
    return WriteResult{writeFailureFromError(error), error, false};
}

// The space for growing a file to size must be there now: NTFS reserves nothing ahead
// without changing the file's size.
int reserve(const std::string &folder, std::int64_t oldSize, std::int64_t size)
{
    if (size <= oldSize)
        return 0;
    ULARGE_INTEGER available = {};
    if (!::GetDiskFreeSpaceExW(detail::widen(folder).c_str(), &available, nullptr, nullptr))
        return detail::lastErrno();
    // 64 KiB must remain beyond the growth: going from 1000 to 5000 bytes takes 69536 bytes free.
    return std::int64_t(available.QuadPart) < size - oldSize + 65536 ? ENOSPC : 0;
}

WriteResult writeInPlace(const std::string &target, const std::string &folder, const char *data, std::size_t size,
                         bool followLinks)
{
    int openError = 0;
    FileHandle file = detail::openPath(target, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
                                       followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT, &openError);
    if (!file.isOpen())
        return failed(openError);
    // Asked of the open handle, so the kind and size belong to the very file about to be written.
    const FileStatus info = statusOf(file);
    if (!info.found())
        return failed(info.error);
    if (info.kind != Kind::Regular)
        return {WriteFailure::NotRegular, EINVAL, false};
    if (const int error = reserve(folder, info.size, std::int64_t(size)))
        return failed(error);
    // The old content is cut only once the whole new content is in.
    if (const int error = writeAllAt(file, data, size, 0))
        return failed(error);
    // Writing does not shorten a file: 300 bytes over an old 500 would leave the last 200 of the
    // old text at the end.
    if (std::int64_t(size) < info.size) {
        FILE_END_OF_FILE_INFO end = {};
        end.EndOfFile.QuadPart = LONGLONG(size);
        if (!::SetFileInformationByHandle(file.native(), FileEndOfFileInfo, &end, sizeof end))
            return failed(detail::lastErrno());
    }
    if (const int error = syncFile(file))
        return failed(error);
    if (const int error = file.close())
        return failed(error);
    return WriteResult{WriteFailure::None, 0, true};
}

} // namespace

WriteResult replaceFile(const std::string &path, const char *data, std::size_t size, WriteOptions options)
{
    std::string target = path;
    // A link keeps being a link: where it leads is what gets written.
    if (options.followLinks && statusOf(path, Links::Keep).kind == Kind::Link) {
        std::string led = resolvedPath(path);
        // Empty when the link's target cannot be opened or named; target then stays the path as
        // given.
        if (!led.empty())
            target = std::move(led);
    }
    const std::size_t slash = target.find_last_of("\\/");
    // The separator stays on, so "C:\a.txt" gives "C:\", the drive's root, where "C:" would mean
    // the current folder of that drive. A bare name gives ".".
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::size_t nameLength = slash == std::string::npos ? target.size() : target.size() - slash - 1;
    if (nameLength > kNameMax)
        return failed(ENAMETOOLONG);

    // Not finding the target is no error: a new file is made the same way. A missing folder shows
    // up when the temporary is created.
    const FileStatus existing = statusOf(target, options.followLinks ? Links::Follow : Links::Keep);
    if (existing.kind == Kind::Folder)
        return failed(EISDIR);
    // A device is never replaced by a file; a link, when not followed, is.
    if (existing.kind == Kind::Special)
        return {WriteFailure::NotRegular, EINVAL, false};

    FileHandle temp;
    std::string tempPath;
    int createError = 0;
    for (int attempt = 0; attempt < 16 && !temp.isOpen(); ++attempt) {
        // In the target's own folder, because the rename below is not allowed to copy and so
        // cannot cross volumes.
        tempPath = detail::joined(folder, detail::temporaryName());
        createError = 0;
        temp = detail::openPath(tempPath, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, &createError);
        // Success leaves 0 here and ends the loop as well; only a taken name draws another.
        if (createError != EEXIST)
            break;
    }
    if (!temp.isOpen()) {
        // A user may lack the right to add files to a folder yet be able to write one already in
        // it.
        const bool noRoomForTemp = createError == EACCES || createError == ENOSPC;
        if (options.allowInPlace && existing.kind == Kind::Regular && noRoomForTemp)
            return writeInPlace(target, folder, data, size, options.followLinks);
        return failed(createError);
    }

    // The error is taken before the cleanup, so closing and deleting cannot change what is
    // reported. Closing a second time does nothing.
    auto discard = [&](int error) {
        temp.close();
        ::DeleteFileW(detail::widen(tempPath).c_str());
        return failed(error);
    };
    if (const int error = writeAllAt(temp, data, size, 0))
        return discard(error);
    // Flushed before the rename, or a power cut could leave the target's name on data that never
    // reached the disk.
    if (const int error = syncFile(temp))
        return discard(error);
    if (const int error = temp.close())
        return discard(error);
    // Write-through: the rename is on the disk when the call returns.
    if (!::MoveFileExW(detail::widen(tempPath).c_str(), detail::widen(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return discard(detail::lastErrno());
    return {};
}

int makeFolder(const std::string &path)
{
    if (::CreateDirectoryW(detail::widen(path).c_str(), nullptr))
        return 0;
    const int error = detail::lastErrno();
    // A folder already there counts as made, so calling this again does no harm.
    return error == EEXIST ? 0 : error;
}

} // namespace io
