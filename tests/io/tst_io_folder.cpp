/*
 * Tests of the io layer's folder handle and of the check that keeps document links inside their
 * folder. The Folder tests open a scratch directory once and then pass bare names to the handle:
 * it reports kinds, opens subfolders and files, and makes, moves and removes entries, returning
 * errno values or 0. The Boundary test instead passes full paths and looks at where a link finally
 * lands. Tests that need links skip where the system cannot make them.
 */
#include "io_fixture.h"

#include "io/bounded_read.h"
#include "io/boundary.h"
#include "io/folder.h"

#include <cerrno>

namespace {

TEST(Folder, entriesAreReachedOnlyThroughIt)
{
    TempFolder dir;
    fs::create_directory(dir.path() / "sub");
    writeBytes(dir / "sub/file", "inside");
    const io::Folder folder(text(dir.path()));
    ASSERT_TRUE(folder.isOpen());
    EXPECT_EQ(folder.status("sub").kind, io::Kind::Folder);
    EXPECT_EQ(folder.status("absent").error, ENOENT);

    const io::Folder sub = folder.sub("sub");
    ASSERT_TRUE(sub.isOpen());
    const io::FileStatus status = sub.status("file");
    EXPECT_EQ(status.kind, io::Kind::Regular);
    EXPECT_EQ(status.size, 6);
    const io::FileHandle file = sub.openForReading("file");
    ASSERT_TRUE(file.isOpen());
    std::string out;
    io::StringBuffer buffer(out);
    ASSERT_TRUE(io::readOpened(file, 100, buffer).ok());
    EXPECT_EQ(out, "inside");
    EXPECT_FALSE(io::Folder(text(dir.path() / "absent")).isOpen());
}

TEST(Folder, noLinkIsFollowed)
{
    TempFolder dir;
    TempFolder outside;
    writeBytes(outside / "secret", "secret");
    SKIP_WITHOUT_LINK(outside.path(), dir.path() / "away");
    // The line above has shown that links can be made here, so a failure now is an error and not a
    // reason to skip.
    ASSERT_TRUE(makeLink(outside.path() / "secret", dir.path() / "file"));
    const io::Folder folder(text(dir.path()));
    EXPECT_EQ(folder.status("away").kind, io::Kind::Link);
    EXPECT_EQ(folder.status("file").kind, io::Kind::Link);
    EXPECT_FALSE(folder.sub("away").isOpen());
    int error = 0;
    EXPECT_FALSE(folder.openForReading("file", &error).isOpen());
    // The link is refused as a link: ELOOP, not the ENOENT of a missing name.
    EXPECT_EQ(error, ELOOP);
    // The folder itself may be a link, followed once.
    EXPECT_TRUE(io::Folder(dir / "away").isOpen());
}

TEST(Folder, temporariesArePutInPlace)
{
    TempFolder dir;
    const io::Folder folder(text(dir.path()));
    std::string first, second;
    io::FileHandle a = folder.createTemporary(&first);
    io::FileHandle b = folder.createTemporary(&second);
    ASSERT_TRUE(a.isOpen());
    ASSERT_TRUE(b.isOpen());
    // Both temporaries exist at the same time, so their names must differ. The prefix checked next
    // is the one leftovers() searches for.
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(".quilvar-", 0), 0u);
    ASSERT_EQ(io::writeAllAt(a, "aaa", 3, 0), 0);
    ASSERT_EQ(io::writeAllAt(b, "bbbb", 4, 0), 0);
    ASSERT_EQ(io::syncFile(a), 0);
    EXPECT_EQ(io::setPermissions(a, 0600), 0);

    // Renamed while still open, as a download is.
    EXPECT_EQ(folder.moveNew(first, "doc"), 0);
    // A taken name is refused and nothing moves: "doc" keeps "aaa" and the second file stays under
    // its temporary name, which moveOver() needs below.
    EXPECT_EQ(folder.moveNew(second, "doc"), EEXIST);
    EXPECT_EQ(readBytes(dir / "doc"), "aaa");
    // Windows replaces no file that is open.
    a.close();
    EXPECT_EQ(folder.moveOver(second, "doc"), 0);
    EXPECT_EQ(folder.sync(), 0);
    b.close();
    EXPECT_EQ(readBytes(dir / "doc"), "bbbb");
    EXPECT_EQ(folder.status(first).error, ENOENT);
    EXPECT_EQ(folder.remove("doc"), 0);
    EXPECT_EQ(folder.remove("doc"), ENOENT);
    // Nothing is left: the first temporary became "doc", the second replaced it, and "doc" was
    // removed.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Boundary, linksMayLeadOnlyInside)
{
    TempFolder dir;
    TempFolder outside;
    fs::create_directory(dir.path() / "sub");
    writeBytes(dir / "doc", "doc");
    writeBytes(outside / "secret", "secret");
    const std::string folder = text(dir.path());
    using Kind = io::DocumentEntry::Kind;
    EXPECT_EQ(io::documentEntry(folder, dir / "doc").kind, Kind::Regular);
    EXPECT_EQ(io::documentEntry(folder, dir / "doc").target, dir / "doc");
    EXPECT_EQ(io::documentEntry(folder, dir / "absent").kind, Kind::Missing);
    EXPECT_EQ(io::documentEntry(folder, dir / "sub").kind, Kind::Folder);

    // Skipping leaves the test at this point, so the checks without links above still run
    // everywhere.
    SKIP_WITHOUT_LINK(dir.path() / "doc", dir.path() / "inside");
    ASSERT_TRUE(makeLink(outside.path() / "secret", dir.path() / "out"));
    ASSERT_TRUE(makeLink(dir.path() / "gone", dir.path() / "dangling"));
    ASSERT_TRUE(makeLink(kDevice, dir.path() / "device"));
    const io::DocumentEntry inside = io::documentEntry(folder, dir / "inside");
    EXPECT_EQ(inside.kind, Kind::Regular);
    // The target of a link comes fully resolved, so it is compared with the resolved path: the
    // temporary folder may itself lie behind a link.
    EXPECT_EQ(inside.target, io::resolvedPath(dir / "doc"));
    // "dangling" names a place inside the folder, but it resolves to nothing and so counts as
    // outside, like the file and the device elsewhere.
    for (const char *name : {"out", "dangling", "device"})
        EXPECT_EQ(io::documentEntry(folder, dir / name).kind, Kind::LinkOutside) << name;
    EXPECT_EQ(io::resolvedPath(dir / "dangling"), "");
}

} // namespace
