#include "io/bounded_read.h"
#include "io/platform_detail.h"
#include "io/safe_replace.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace io {

namespace {

WriteResult failed(int error)
{
    return WriteResult{writeFailureFromError(error), error, false};
}

// "a/./b/../c" as "a/c", without asking the file system, as a link's target is shown.
std::string cleaned(const std::string &path)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (path[0] != '/')
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string out = path[0] == '/' ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? "/" : "") + parts[i];
    return out.empty() ? "." : out;
}

// Where the link at path leads, one step, as an absolute path; empty when it is no link
// or leads to nothing that exists.
std::string linkTarget(const std::string &path)
{
    struct stat info = {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) || ::stat(path.c_str(), &info) != 0)
        return {};
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || std::size_t(n) >= target.size())
        return {};
    target.resize(std::size_t(n));
    if (target[0] != '/') {
        const std::size_t slash = path.rfind('/');
        std::string base = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        if (base.empty() || base[0] != '/') {
            char here[PATH_MAX];
            if (!::getcwd(here, sizeof here))
                return {};
            base = std::string(here) + "/" + base;
        }
        target = base + target;
    }
    return cleaned(target);
}

int syncFolder(const std::string &folder)
{
    const FileHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.isOpen() ? syncFile(dir) : errno;
}

// Makes sure the file can grow to size without running out of space, before anything in
// it changes: 0 or the error.
int reserve(const FileHandle &file, off_t oldSize, off_t size)
{
    if (size <= oldSize)
        return 0;
#if QUILVAR_HAVE_FALLOCATE
    if (::fallocate(file.native(), FALLOC_FL_KEEP_SIZE, 0, size) == 0)
        return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return errno;
#elif QUILVAR_HAVE_POSIX_FALLOCATE
    // Grows the file to size; the write that follows fills exactly that.
    const int rc = ::posix_fallocate(file.native(), 0, size);
    if (rc == 0)
        return 0;
    if (rc != EOPNOTSUPP && rc != EINVAL && rc != ENOSYS)
        return rc;
#endif
    // No reservation on this file system: the free space must at least be there now.
    struct statvfs fs {};
    if (::fstatvfs(file.native(), &fs) != 0)
        return errno;
    if (std::int64_t(fs.f_bavail) * std::int64_t(fs.f_frsize) < std::int64_t(size - oldSize) + 65536)
        return ENOSPC;
    return 0;
}

WriteResult writeInPlace(const std::string &target, const char *data, std::size_t size, bool followLinks)
{
    FileHandle file(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW)));
    if (!file.isOpen())
        return failed(errno);
    const FileStatus info = statusOf(file);
    if (!info.found())
        return failed(info.error);
    if (info.kind != Kind::Regular)
        return {WriteFailure::NotRegular, EINVAL, false};
    if (const int error = reserve(file, off_t(info.size), off_t(size)))
        return failed(error);
    // The old content is cut only once the whole new content is in.
    if (const int error = writeAllAt(file, data, size, 0))
        return failed(error);
    if (off_t(size) < info.size && ::ftruncate(file.native(), off_t(size)) != 0)
        return failed(errno);
    if (const int error = syncFile(file))
        return failed(error);
    if (const int error = file.close())
        return failed(error);
    return WriteResult{WriteFailure::None, 0, true};
}

// A link keeps being a link: its target is what gets written.
std::string writeTarget(const std::string &path, bool followLinks)
{
    if (followLinks) {
        std::string led = linkTarget(path);
        if (!led.empty())
            return led;
    }
    return path;
}

// A new file beside the target, under a name no file has yet, and its path; or the error.
struct Temporary
{
    FileHandle file;
    std::string path;
    int error = 0;
};

Temporary createTemporary(const std::string &folder)
{
    Temporary temp;
    for (int attempt = 0; attempt < 16 && !temp.file.isOpen(); ++attempt) {
        temp.path = folder + "/" + detail::temporaryName();
        temp.file = FileHandle(::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        temp.error = temp.file.isOpen() ? 0 : errno;
        if (temp.error != EEXIST)
            break;
    }
    return temp;
}

// The folder has no room for another file, or lets none be made: the file itself may
// still be written in place.
bool noRoomForTemporary(int error)
{
    return error == EACCES || error == EPERM || error == ENOSPC
#ifdef EDQUOT
        || error == EDQUOT
#endif
        ;
}

// The whole content written and on disk, the file closed: 0 or the first error.
int fill(FileHandle &file, const char *data, std::size_t size)
{
    if (const int error = writeAllAt(file, data, size, 0))
        return error;
    if (const int error = syncFile(file))
        return error;
    return file.close();
}

} // namespace

WriteResult replaceFile(const std::string &path, const char *data, std::size_t size, WriteOptions options)
{
    const std::string target = writeTarget(path, options.followLinks);
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::size_t nameLength = slash == std::string::npos ? target.size() : target.size() - slash - 1;
    if (nameLength > NAME_MAX)
        return failed(ENAMETOOLONG);

    const FileStatus existing = statusOf(target, options.followLinks ? Links::Follow : Links::Keep);
    if (existing.kind == Kind::Folder)
        return failed(EISDIR);
    // A device or FIFO is never replaced by a file; a link, when not followed, is.
    if (existing.kind == Kind::Special)
        return {WriteFailure::NotRegular, EINVAL, false};

    Temporary temp = createTemporary(folder);
    if (!temp.file.isOpen()) {
        if (options.allowInPlace && existing.kind == Kind::Regular && noRoomForTemporary(temp.error))
            return writeInPlace(target, data, size, options.followLinks);
        return failed(temp.error);
    }

    auto discard = [&](int error) {
        temp.file.close();
        ::unlink(temp.path.c_str());
        return failed(error);
    };
    if (existing.kind == Kind::Regular)
        ::fchmod(temp.file.native(), existing.permissions);
    if (const int error = fill(temp.file, data, size))
        return discard(error);
    if (::rename(temp.path.c_str(), target.c_str()) != 0)
        return discard(errno);
    syncFolder(folder);
    return {};
}

int makeFolder(const std::string &path)
{
    return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST ? 0 : errno;
}

} // namespace io
