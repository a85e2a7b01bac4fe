#include "io/bounded_read.h"

#include "io/platform_detail.h"

#include <algorithm>
#include <cerrno>

namespace io {

namespace {

ReadResult withStatus(ReadStatus status)
{
    ReadResult result;
    result.status = status;
    return result;
}

// Reads up to limit bytes; one byte more than limit is asked for so that "exactly limit"
// and "more" can be told apart.
ReadResult readBounded(const std::string &path, std::int64_t limit, bool wholeRequired, Buffer &out)
{
    int error = 0;
    const FileHandle file = openForReading(path, Links::Follow, &error);
    if (!file.isOpen())
        return withStatus(error == ENOENT ? ReadStatus::Missing : ReadStatus::Failed);
    const FileStatus info = statusOf(file);
    if (info.kind == Kind::Missing)
        return withStatus(ReadStatus::Failed);
    if (info.kind != Kind::Regular)
        return withStatus(ReadStatus::NotRegular);
    // A prefix lives in the file's first page: no read-ahead, which would fetch four pages
    // of a file not yet cached to show a few dozen bytes.
    if (!wholeRequired && limit < 4096)
        detail::adviseSmallRead(file);
    if (wholeRequired && info.size > limit)
        return withStatus(ReadStatus::TooLarge);
    // The size may change while reading; the bound holds either way.
    const std::int64_t want = limit + 1;
    std::int64_t capacity = std::min<std::int64_t>(want, std::max<std::int64_t>(info.size, 0) + 1);
    char *data = out.resize(std::size_t(capacity));
    std::int64_t filled = 0;
    for (;;) {
        if (filled == capacity) {
            if (filled >= want)
                break;
            capacity = std::min<std::int64_t>(want, std::max<std::int64_t>(filled * 2, 4096));
            data = out.resize(std::size_t(capacity));
        }
        const std::int64_t n = readSome(file, data + filled, std::size_t(capacity - filled), &error);
        if (n < 0) {
            out.resize(0);
            return withStatus(ReadStatus::Failed);
        }
        if (n == 0)
            break;
        filled += n;
    }
    ReadResult result;
    result.status = ReadStatus::Ok;
    if (filled > limit) {
        if (wholeRequired) {
            out.resize(0);
            return withStatus(ReadStatus::TooLarge);
        }
        result.size = std::size_t(limit);
        result.whole = false;
    } else {
        result.size = std::size_t(filled);
        result.whole = true;
    }
    out.resize(result.size);
    return result;
}

} // namespace

ReadResult readPrefix(const std::string &path, std::int64_t maxBytes, Buffer &out)
{
    return readBounded(path, maxBytes, false, out);
}

ReadResult readWhole(const std::string &path, std::int64_t maxBytes, Buffer &out)
{
    return readBounded(path, maxBytes, true, out);
}

ReadResult readOpened(const FileHandle &file, std::int64_t maxBytes, Buffer &out)
{
    const FileStatus info = statusOf(file);
    if (info.kind == Kind::Missing)
        return withStatus(ReadStatus::Failed);
    if (info.kind != Kind::Regular)
        return withStatus(ReadStatus::NotRegular);
    if (info.size > maxBytes)
        return withStatus(ReadStatus::TooLarge);
    char *data = out.resize(std::size_t(info.size));
    std::int64_t done = 0;
    while (done < info.size) {
        int error = 0;
        const std::int64_t n = readSome(file, data + done, std::size_t(info.size - done), &error);
        if (n <= 0) {
            out.resize(0);
            return withStatus(ReadStatus::Failed); // an error, or the file shrank while read
        }
        done += n;
    }
    ReadResult result;
    result.status = ReadStatus::Ok;
    result.size = std::size_t(done);
    result.whole = true;
    result.file = info;
    return result;
}

bool sameFileAndTimes(const FileStatus &a, const FileStatus &b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedNs == b.modifiedNs
        && a.changedNs == b.changedNs;
}

} // namespace io
