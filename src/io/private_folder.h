#pragma once

#include <string>

namespace io {

// True when path is a folder of this user's, itself and not a link, that no one else can
// enter. With repair, a folder of our own making that others could enter is made private
// (0700); without, it is only checked.
bool isPrivateFolder(const std::string &path, bool repair);

// Where the lock and socket of one running program per user live: the session's runtime
// folder when it is private, else a folder of this user's own in the temporary folder (one
// beside it when someone else holds that name). Empty when there is none.
std::string privateFolder(const std::string &runtimeFolder, const std::string &tempFolder);

} // namespace io
