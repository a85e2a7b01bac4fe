#pragma once

// Shared by the Windows half of the io layer; not for other layers.

#include "io/file_status.h"

#include <string>
#include <windows.h>

namespace io::detail {

std::wstring widen(const std::string &path);
std::string narrow(const std::wstring &path);

// The errno value that names a Win32 error the way the POSIX half would.
int errnoFrom(DWORD error);
inline int lastErrno()
{
    return errnoFrom(::GetLastError());
}

// CreateFileW with every sharing mode: renaming or deleting a file another handle holds is
// what POSIX allows too. Not open (and the error set) on failure.
FileHandle openPath(const std::string &path, DWORD access, DWORD disposition, DWORD flags, int *error);

// Whether the handle, opened without following a reparse point, is a link of any kind (a
// symbolic link or a junction); files that merely carry a reparse point are not.
bool isLink(HANDLE handle);

std::string joined(const std::string &folder, const std::string &name);

} // namespace io::detail
