/*
 * Picks a folder that belongs to the current user, checking ownership through the folder's
 * security descriptor and the process token. Candidates are tried in a fixed order: the runtime
 * folder, the plain name in the temporary folder, folders already there with the prefix, then a
 * new one. Apart from that last one, a candidate is returned only after isPrivateFolder has
 * accepted it.
 */
#include "io/private_folder.h"

#include "io/file_status.h"
#include "io/platform_detail.h"
#include "io/windows/windows_detail.h"

#include <aclapi.h>
#include <algorithm>
#include <memory>
#include <vector>

namespace io {

namespace {

// Whether the owner sid is the user this process runs as.
bool ownedByUs(PSID owner)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    // Closes the token on each of the returns below.
    const std::unique_ptr<void, decltype(&::CloseHandle)> tokenHandle(token, &::CloseHandle);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // The call above has no buffer and is there to fail and report the size needed; a size still 0
    // means it could not.
    std::vector<char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return false;
    return ::EqualSid(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, owner);
}

std::vector<std::string> foldersStartingWith(const std::string &folder, const std::string &prefix)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found = {};
    const HANDLE search = ::FindFirstFileW(detail::widen(detail::joined(folder, prefix + "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            names.push_back(detail::narrow(found.cFileName));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    // Sorted, so that programs started separately try the same folders in the same order and
    // settle on the same one.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The user's temporary folder on Windows is already the user's alone; what is checked here
// is that the folder is a real one, not a link or junction, and that this user owns it.
bool isPrivateFolder(const std::string &path, bool)
{
    // Opening the reparse point itself lets the attribute check below see a link instead of its
    // target. READ_CONTROL is what reading the owner requires. Attributes and owner come from this
    // one handle, so both describe the same folder even if the path is renamed meanwhile.
    const HANDLE handle = ::CreateFileW(detail::widen(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const FileHandle folder(handle);
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(handle, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor)
        != ERROR_SUCCESS)
        return false;
    // owner points into descriptor, so the comparison has to come before LocalFree.
    const bool ours = owner && ownedByUs(owner);
    ::LocalFree(descriptor);
    return ours;
}

std::string privateFolder(const std::string &runtimeFolder, const std::string &tempFolder)
{
    if (!runtimeFolder.empty() && isPrivateFolder(runtimeFolder, false))
        return runtimeFolder;
    if (tempFolder.empty())
        return {};
    const std::string own = detail::joined(tempFolder, "quilvar");
    // A folder that already exists is as good as a new one, provided the check finds it to be
    // ours.
    if ((::CreateDirectoryW(detail::widen(own).c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS)
        && isPrivateFolder(own, true))
        return own;
    // Someone else holds our name: the first folder of ours beside it, or a new one.
    for (const std::string &name : foldersStartingWith(tempFolder, "quilvar-")) {
        const std::string path = detail::joined(tempFolder, name);
        if (isPrivateFolder(path, true))
            return path;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = detail::temporaryName();
        // Keeps the temporary name without its first 9 and last 4 characters: a name of 20
        // characters leaves the 7 in the middle.
        const std::string path = detail::joined(tempFolder, "quilvar-" + name.substr(9, name.size() - 13));
        if (::CreateDirectoryW(detail::widen(path).c_str(), nullptr))
            return path;
        // Only a name already taken is worth another try; a different error would most likely meet
        // the next name too.
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return {};
}

} // namespace io
