/*
 * Follows every link in a path with realpath; any failure gives an empty string.
 */
#include "io/boundary.h"

#include <climits>
#include <cstdlib>

namespace io {

std::string resolvedPath(const std::string &path)
{
    char buffer[PATH_MAX];
    const char *out = ::realpath(path.c_str(), buffer);
    return out ? std::string(out) : std::string();
}

} // namespace io
