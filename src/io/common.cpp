/*
 * Sorts errno values into the failure kinds a save reports, and makes up names for temporary
 * files. Neither function touches the file system, so a name may already be taken: callers must
 * create it exclusively and try again on EEXIST.
 */
#include "io/platform_detail.h"
#include "io/safe_replace.h"

#include <cerrno>
#include <cstdint>
#include <random>

namespace io {

WriteFailure writeFailureFromError(int error)
{
    switch (error) {
    case 0:
        return WriteFailure::None;
    case ENOENT:
    case ENOTDIR:
        return WriteFailure::FolderMissing;
    case EACCES:
    case EPERM:
    case EROFS:
        return WriteFailure::NotWritable;
    case ENAMETOOLONG:
        return WriteFailure::NameTooLong;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG:
        return WriteFailure::DiskFull;
    default:
        return WriteFailure::Other;
    }
}

namespace detail {

std::string temporaryName()
{
    // One generator per thread, seeded on first use, so concurrent calls share no state.
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uint64_t value = random();
    std::string digits;
    // Tests at the end so that 0 still gives a digit; the lowest digit comes first, so 38 becomes
    // "21".
    do {
        digits += "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
        value /= 36;
    } while (value);
    return ".quilvar-" + digits + ".tmp";
}

} // namespace detail

} // namespace io
