#include "io/boundary.h"

#include "io/file_status.h"
#include "io/platform_detail.h"

#include <mutex>

namespace io {

namespace {

// The folder as it first resolved, per folder path (tests move the documents folder).
std::string boundaryOf(const std::string &folder)
{
    static std::mutex mutex;
    static std::string known, knownResolved;
    std::lock_guard lock(mutex);
    if (folder != known || knownResolved.empty()) {
        std::string now = resolvedPath(folder);
        if (now.empty())
            return {};
        known = folder;
        knownResolved = std::move(now);
    }
    return knownResolved;
}

DocumentEntry::Kind kindOf(Kind kind)
{
    switch (kind) {
    case Kind::Regular:
        return DocumentEntry::Kind::Regular;
    case Kind::Folder:
        return DocumentEntry::Kind::Folder;
    default:
        return DocumentEntry::Kind::Special;
    }
}

} // namespace

DocumentEntry documentEntry(const std::string &folder, const std::string &path)
{
    // Any other failure to look is left to the read or write, which names its cause.
    const FileStatus entry = statusOf(path, Links::Keep);
    if (!entry.found())
        return {DocumentEntry::Kind::Missing, path};
    if (entry.kind != Kind::Link)
        return {kindOf(entry.kind), path};
    // Where the link leads, every link on the way followed; a link that leads nowhere
    // could be made to lead anywhere later, so it counts as leading out.
    const std::string boundary = boundaryOf(folder);
    std::string target = resolvedPath(path);
    if (boundary.empty() || target.empty() || target.size() <= boundary.size() + 1
        || target.compare(0, boundary.size(), boundary) != 0 || target[boundary.size()] != detail::kSeparator)
        return {DocumentEntry::Kind::LinkOutside, path};
    const FileStatus led = statusOf(target, Links::Follow);
    if (!led.found())
        return {DocumentEntry::Kind::LinkOutside, path};
    return {kindOf(led.kind), std::move(target)};
}

} // namespace io
