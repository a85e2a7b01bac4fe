#pragma once

#include <string>

namespace io {

// The documents folder is a trust boundary: a link in it may lead to another entry of the
// folder, never outside it, and only regular files are read or written. The folder itself
// may be a link (kept in a synced folder, say): the boundary is the folder as it resolved
// the first time it was asked for.
struct DocumentEntry
{
    enum class Kind {
        Missing,     // nothing there yet: a save creates it
        Regular,     // a regular file, or a link to one inside the folder
        Folder,
        Special,     // a device, FIFO or socket, or a link to one inside the folder
        LinkOutside, // a link that leads outside the folder, or nowhere
    };
    Kind kind = Kind::Missing;
    std::string target; // what to read or write: the path itself, or where its link leads
};

// What path, an entry below folder, is. Blocking.
DocumentEntry documentEntry(const std::string &folder, const std::string &path);

// The path with every link on the way followed; empty when it leads nowhere.
std::string resolvedPath(const std::string &path);

} // namespace io
