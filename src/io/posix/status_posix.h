/*
 * Makes a FileStatus from a stat result or an error.
 */
#pragma once

#include "io/file_status.h"

#include <sys/stat.h>

namespace io::detail {

FileStatus statusFrom(const struct stat &info);
FileStatus missing(int error);

} // namespace io::detail
