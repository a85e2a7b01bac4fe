/*
 * Opens a path, following links, and asks the system for the handle's final name, so the result is
 * where the path really leads; an empty string means it could not be opened or named.
 */
#include "io/boundary.h"
#include "io/windows/windows_detail.h"

#include <vector>

namespace io {

std::string resolvedPath(const std::string &path)
{
    const FileHandle file = detail::openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                             nullptr);
    if (!file.isOpen())
        return {};
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(file.native(), buffer.data(), DWORD(buffer.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return {};
        // On success n leaves out the terminator, so it is below the buffer size; when the buffer
        // is too small, n is the size needed with it.
        if (n < buffer.size()) {
            std::wstring out(buffer.data(), n);
            // "\\?\C:\x" as "C:\x", "\\?\UNC\host\share" as "\\host\share".
            if (out.rfind(L"\\\\?\\UNC\\", 0) == 0)
                out = L"\\" + out.substr(7);
            else if (out.rfind(L"\\\\?\\", 0) == 0)
                out = out.substr(4);
            return detail::narrow(out);
        }
        buffer.resize(n);
    }
}

} // namespace io
