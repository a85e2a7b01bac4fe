/*
 * Tests of the append-only file: it opens only what exists, adds at the end, and can be cut back
 * to a known length after a failed append.
 */
#include "io_fixture.h"

#include "io/append_file.h"

namespace {

TEST(AppendFile, appendsToTheEndAndTakesBack)
{
    TempFolder dir;
    io::AppendFile file;
    EXPECT_FALSE(file.open(dir / "absent"));
    writeBytes(dir / "journal", "head");
    ASSERT_TRUE(file.open(dir / "journal"));
    ASSERT_TRUE(file.append("one", 3));
    ASSERT_TRUE(file.append("two", 3));
    EXPECT_TRUE(file.syncData());
    EXPECT_EQ(readBytes(dir / "journal"), "headonetwo");
    // "head" and "one" make 4 + 3 = 7 bytes, so only "two" goes, and the next append must start at
    // byte 7.
    ASSERT_TRUE(file.truncate(7));
    ASSERT_TRUE(file.append("three", 5));
    EXPECT_EQ(readBytes(dir / "journal"), "headonethree");
    file.close();
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.syncData());
}

TEST(AppendFile, aFullVolumeRefusesAndTheTailIsTakenBack)
{
    TempFolder scratch;
    SmallVolume volume(scratch);
    SKIP_UNLESS_READY(volume);
    writeBytes(volume / "journal", "head");
    io::AppendFile file;
    ASSERT_TRUE(file.open(volume / "journal"));
    volume.fill();
    EXPECT_FALSE(file.append(std::string(64 << 10, 'x').data(), 64 << 10));
    // The refused append may have written part of its 64 KiB; cutting to the 4 bytes of "head"
    // removes any such tail.
    ASSERT_TRUE(file.truncate(4));
    EXPECT_EQ(readBytes(volume / "journal"), "head");
}

} // namespace
