/*
 * Tests of how a folder for the user alone is chosen, and of two process helpers. privateFolder()
 * takes a runtime folder and a temporary folder: the first is used when it is absolute and closed
 * to others, otherwise a folder is made or found in the second. The result must stay the same from
 * call to call, and is empty when no folder can be made.
 */
#include "io_fixture.h"

#include "io/private_folder.h"
#include "io/process.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

TEST(PrivateFolder, oneOfOurOwnInTheTemporaryFolder)
{
    TempFolder temp;
    const std::string folder = io::privateFolder("", text(temp.path()));
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::is_directory(fs::u8path(folder)));
    EXPECT_TRUE(io::isPrivateFolder(folder, false));
    // The next start finds the same one.
    EXPECT_EQ(io::privateFolder("", text(temp.path())), folder);
    EXPECT_TRUE(io::privateFolder("", text(temp.path() / "absent")).empty());
}

#ifndef _WIN32
TEST(PrivateFolder, onlyAPrivateRuntimeFolderIsUsed)
{
    TempFolder temp;
    TempFolder runtime;
    ::chmod(runtime.path().c_str(), 0755);
    EXPECT_NE(io::privateFolder(text(runtime.path()), text(temp.path())), text(runtime.path()));
    ::chmod(runtime.path().c_str(), 0700);
    EXPECT_EQ(io::privateFolder(text(runtime.path()), text(temp.path())), text(runtime.path()));
    EXPECT_NE(io::privateFolder("relative", text(temp.path())), "relative");
}

TEST(PrivateFolder, anOpenFolderOfOursIsClosedAndALinkRefused)
{
    TempFolder temp;
    // The name carries the user's id and must match the one privateFolder() builds, or the folder
    // opened up below would never be looked at.
    const std::string own = text(temp.path() / ("quilvar-" + std::to_string(::getuid())));
    fs::create_directory(own);
    ::chmod(own.c_str(), 0777);
    EXPECT_EQ(io::privateFolder("", text(temp.path())), own);
    struct stat info = {};
    ASSERT_EQ(::stat(own.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the mode: 0777 must have become 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // Someone's link in our name: a folder beside it instead.
    TempFolder other;
    // The folder is empty, so it can be removed to free its name for the link.
    fs::remove(own);
    fs::create_directory_symlink(other.path(), own);
    const std::string beside = io::privateFolder("", text(temp.path()));
    EXPECT_EQ(beside.rfind(own + "-", 0), 0u);
    EXPECT_TRUE(io::isPrivateFolder(beside, false));
    // The substitute is found again too, not made anew at each call.
    EXPECT_EQ(io::privateFolder("", text(temp.path())), beside);
}
#endif

TEST(Process, lowersAThreadAndTrims)
{
    io::releaseFreedMemory();
#ifdef __linux__
    EXPECT_TRUE(io::lowerThreadPriority(1));
#else
    // Outside Linux the result is not checked, only that the call returns.
    io::lowerThreadPriority(1);
#endif
}

} // namespace
