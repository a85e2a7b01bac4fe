#pragma once

// Between the portable code of this layer and its two halves; not for other layers.

#include "io/file_handle.h"

#include <string>

namespace io::detail {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// The read of a few bytes wants no read-ahead.
void adviseSmallRead(const FileHandle &file);

// A random name for a temporary beside a file: short, since the file's own name may already
// be at the length limit.
std::string temporaryName();

} // namespace io::detail
