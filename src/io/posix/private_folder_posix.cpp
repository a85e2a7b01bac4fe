#include "io/private_folder.h"

#include "io/file_handle.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace io {

namespace {

// Names in folder that start with prefix and are folders, not links to them, in order.
std::vector<std::string> foldersStartingWith(const std::string &folder, const std::string &prefix)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat info = {};
        if (name.compare(0, prefix.size(), prefix) == 0
            && ::lstat((folder + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Someone else holds our name in the shared temporary folder: the first folder of ours
// beside it, made by an earlier start, or a new one.
std::string folderBeside(const std::string &taken)
{
    const std::size_t slash = taken.rfind('/');
    const std::string parent = taken.substr(0, slash);
    const std::string prefix = taken.substr(slash + 1) + "-";
    for (const std::string &name : foldersStartingWith(parent.empty() ? "/" : parent, prefix)) {
        const std::string path = parent + "/" + name;
        if (isPrivateFolder(path, true))
            return path;
    }
    std::string unique = taken + "-XXXXXX";
    if (!::mkdtemp(unique.data()))
        return {};
    return unique;
}

} // namespace

bool isPrivateFolder(const std::string &path, bool repair)
{
    // Checked and repaired through one handle opened without following a link, so what is
    // checked is what is changed.
    const FileHandle folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isOpen())
        return false;
    struct stat info = {};
    bool ok = ::fstat(folder.native(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
    if (ok && (info.st_mode & 07777) != 0700)
        ok = repair ? ::fchmod(folder.native(), 0700) == 0 : (info.st_mode & 077) == 0;
    return ok;
}

std::string privateFolder(const std::string &runtimeFolder, const std::string &tempFolder)
{
    if (!runtimeFolder.empty() && runtimeFolder[0] == '/' && isPrivateFolder(runtimeFolder, false))
        return runtimeFolder;
    if (tempFolder.empty())
        return {};
    const std::string own = tempFolder + "/quilvar-" + std::to_string(::getuid());
    // One that is there already is checked like a new one.
    if ((::mkdir(own.c_str(), 0700) == 0 || errno == EEXIST) && isPrivateFolder(own, true))
        return own;
    return folderBeside(own);
}

} // namespace io
