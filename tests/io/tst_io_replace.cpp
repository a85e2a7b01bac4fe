/*
 * Tests of replacing a file's content so that a failure leaves the old content and no temporary
 * behind. Each test writes through replace(), then reads the file back and looks for leftovers. By
 * default a link is written through and a temporary is required; options replace the link itself
 * or allow writing in place when no temporary can be made. The full-disk tests need a SmallVolume
 * and skip without one. makeFolder() and the mapping from errno to WriteFailure are checked at the
 * end.
 */
#include "io_fixture.h"

#include "io/safe_replace.h"

#include <cerrno>

namespace {

io::WriteResult replace(const std::string &path, const std::string &data, io::WriteOptions options = {})
{
    return io::replaceFile(path, data.data(), data.size(), options);
}

TEST(Replace, writesNewAndExistingFiles)
{
    TempFolder dir;
    ASSERT_TRUE(replace(dir / "new", "first").ok());
    EXPECT_EQ(readBytes(dir / "new"), "first");
    ASSERT_TRUE(replace(dir / "new", "second, longer").ok());
    EXPECT_EQ(readBytes(dir / "new"), "second, longer");
    // Lengths go 5, 14, then 0: an empty write must leave an empty file, not the old content.
    ASSERT_TRUE(replace(dir / "new", "").ok());
    EXPECT_EQ(readBytes(dir / "new"), "");
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(Replace, failuresLeaveEverythingAsItWas)
{
    TempFolder dir;
    fs::create_directory(dir.path() / "folder");
    struct Case
    {
        std::string path;
        io::WriteFailure failure;
    };
    // Each path fails for its own reason: a parent that does not exist, a name of 300 characters
    // where file systems commonly stop at 255, a folder in the file's place, and a device.
    const Case cases[] = {
        {dir / "absent/file", io::WriteFailure::FolderMissing},
        {dir / std::string(300, 'n'), io::WriteFailure::NameTooLong},
        {dir / "folder", io::WriteFailure::Other},
        {kDevice, io::WriteFailure::NotRegular},
    };
    for (const Case &c : cases) {
        const io::WriteResult result = replace(c.path, "data");
        EXPECT_EQ(result.failure, c.failure) << c.path;
        // The system's error must be set as well, even where the failure is already classified.
        EXPECT_NE(result.error, 0) << c.path;
    }
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(Replace, aLinkIsWrittenThroughOrReplaced)
{
    TempFolder dir;
    writeBytes(dir / "target", "old");
    SKIP_WITHOUT_LINK(dir.path() / "target", dir.path() / "link");
    ASSERT_TRUE(replace(dir / "link", "through").ok());
    EXPECT_EQ(readBytes(dir / "target"), "through");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));

    // Now the link is what gets replaced: a regular file takes its name, and the old target keeps
    // "through".
    ASSERT_TRUE(replace(dir / "link", "instead", {.followLinks = false}).ok());
    EXPECT_FALSE(fs::is_symlink(dir.path() / "link"));
    EXPECT_EQ(readBytes(dir / "link"), "instead");
    EXPECT_EQ(readBytes(dir / "target"), "through");
}

TEST(Replace, aFullVolumeKeepsTheOldFile)
{
    TempFolder scratch;
    SmallVolume volume(scratch);
    SKIP_UNLESS_READY(volume);
    const std::string old(100000, 'o');
    // The old file must be written before fill() takes the remaining space.
    ASSERT_TRUE(replace(volume / "doc", old).ok());
    volume.fill();

    // Permission to write in place must not cost the old content: 300000 bytes need 200000 more
    // than the file has, so both rounds end in DiskFull with "doc" unchanged.
    for (const bool inPlace : {false, true}) {
        const io::WriteResult result = replace(volume / "doc", std::string(300000, 'n'), {.allowInPlace = inPlace});
        EXPECT_EQ(result.failure, io::WriteFailure::DiskFull) << "in place allowed: " << inPlace;
        EXPECT_EQ(readBytes(volume / "doc"), old);
        EXPECT_TRUE(leftovers(volume.path()).empty());
    }
}

TEST(Replace, inPlaceWhereNoTemporaryCanBeMade)
{
    TempFolder scratch;
    SmallVolume volume(scratch);
    SKIP_UNLESS_READY(volume);
    const std::string old(1000, 'o');
    ASSERT_TRUE(replace(volume / "doc", old).ok());
    // Every inode taken: not even an empty temporary can be created.
    for (int i = 0;; ++i) {
        // Ends the test if the volume never runs out; the tmpfs mounted by SmallVolume has just 64
        // inodes.
        ASSERT_LT(i, 100000);
        FILE *file = std::fopen((volume / ("n" + std::to_string(i))).c_str(), "wb");
        if (!file)
            break;
        std::fclose(file);
    }
    // Without permission to write in place, a missing temporary is a failure, although 7 bytes
    // would fit into the existing file.
    EXPECT_EQ(replace(volume / "doc", "shorter").failure, io::WriteFailure::DiskFull);
    EXPECT_EQ(readBytes(volume / "doc"), old);

    const io::WriteResult result = replace(volume / "doc", "shorter", {.allowInPlace = true});
    EXPECT_TRUE(result.ok());
    // Tells the caller that the file was overwritten directly and not swapped for a finished one.
    EXPECT_TRUE(result.inPlace);
    EXPECT_EQ(readBytes(volume / "doc"), "shorter");
    // More than the volume holds fails before a byte of the file changes.
    EXPECT_EQ(replace(volume / "doc", std::string(2 << 20, 'b'), {.allowInPlace = true}).failure,
              io::WriteFailure::DiskFull);
    EXPECT_EQ(readBytes(volume / "doc"), "shorter");
    EXPECT_TRUE(leftovers(volume.path()).empty());
}

TEST(Replace, oneFolderIsMade)
{
    TempFolder dir;
    EXPECT_EQ(io::makeFolder(dir / "one"), 0);
    // A folder that already exists counts as success.
    EXPECT_EQ(io::makeFolder(dir / "one"), 0);
    EXPECT_TRUE(fs::is_directory(dir.path() / "one"));
    // Only the last part of a path is made; a missing parent is an error.
    EXPECT_EQ(io::makeFolder(dir / "two/three"), ENOENT);
    EXPECT_EQ(io::writeFailureFromError(ENOSPC), io::WriteFailure::DiskFull);
}

} // namespace
