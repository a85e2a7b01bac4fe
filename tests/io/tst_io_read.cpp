/*
 * Tests of reading files under a size limit. readPrefix() cuts a longer file at the limit, while
 * readWhole() refuses it as TooLarge; both take a path, and readOpened() does the same as
 * readWhole() on a handle already open. The bytes go into a string through StringBuffer, and the
 * result carries a status, a size and whether the file was read to its end. The remaining tests
 * cover what is not a regular file, links followed or kept, and the errors for missing files.
 */
#include "io_fixture.h"

#include "io/bounded_read.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

struct Bounded
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char *name;
    std::size_t fileSize;
    std::int64_t limit;
    bool prefix;
    io::ReadStatus status;
    std::size_t size;
    // True when the file ends within the limit: 4 bytes under a limit of 4 are whole, 10 bytes are
    // not.
    bool whole;
};

class BoundedRead : public testing::TestWithParam<Bounded>
{
};

TEST_P(BoundedRead, readsNoMoreThanTheLimit)
{
    const Bounded &c = GetParam();
    TempFolder dir;
    std::string content;
    // The letters repeat every 26 bytes, so pieces read twice or out of place show up: a 4096-byte
    // piece repeated would shift the letters by 14.
    for (std::size_t i = 0; i < c.fileSize; ++i)
        content += char('a' + i % 26);
    writeBytes(dir / "file", content);

    std::string out;
    io::StringBuffer buffer(out);
    const io::ReadResult read = c.prefix ? io::readPrefix(dir / "file", c.limit, buffer)
                                         : io::readWhole(dir / "file", c.limit, buffer);
    EXPECT_EQ(read.status, c.status);
    // After a refusal size and content are not compared; the zeros in the "tooLarge" row are only
    // placeholders.
    if (read.ok()) {
        EXPECT_EQ(read.size, c.size);
        EXPECT_EQ(read.whole, c.whole);
        EXPECT_EQ(out, content.substr(0, c.size));
    }
}

// The rows go around the limit: below it, exactly at it and above it. The big ones, 100000 and
// 300000 bytes, are there for reads that may take more than one step.
INSTANTIATE_TEST_SUITE_P(Cases, BoundedRead,
                         testing::Values(Bounded{"emptyPrefix", 0, 4, true, io::ReadStatus::Ok, 0, true},
                                         Bounded{"shortPrefix", 3, 4, true, io::ReadStatus::Ok, 3, true},
                                         Bounded{"exactPrefix", 4, 4, true, io::ReadStatus::Ok, 4, true},
                                         Bounded{"cutPrefix", 10, 4, true, io::ReadStatus::Ok, 4, false},
                                         Bounded{"bigPrefix", 100000, 5000, true, io::ReadStatus::Ok, 5000, false},
                                         Bounded{"exactWhole", 9, 9, false, io::ReadStatus::Ok, 9, true},
                                         Bounded{"bigWhole", 300000, 1 << 20, false, io::ReadStatus::Ok, 300000, true},
                                         Bounded{"tooLarge", 10, 9, false, io::ReadStatus::TooLarge, 0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Read, onlyRegularFilesAreRead)
{
    TempFolder dir;
    std::string out;
    io::StringBuffer buffer(out);
    EXPECT_EQ(io::readWhole(dir / "absent", 10, buffer).status, io::ReadStatus::Missing);
    EXPECT_EQ(io::readPrefix(dir / "absent", 10, buffer).status, io::ReadStatus::Missing);
    EXPECT_EQ(io::readWhole(text(dir.path()), 10, buffer).status, io::ReadStatus::NotRegular);
    EXPECT_EQ(io::readPrefix(kDevice, 10, buffer).status, io::ReadStatus::NotRegular);
    EXPECT_EQ(io::readWhole(kDevice, 10, buffer).status, io::ReadStatus::NotRegular);
#ifndef _WIN32
    // A FIFO with no writer: the open must not wait for one.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(io::readPrefix(dir / "fifo", 10, buffer).status, io::ReadStatus::NotRegular);
    EXPECT_EQ(io::statusOf(dir / "fifo", io::Links::Keep).kind, io::Kind::Special);
#endif
    // All the refusals above shared this buffer, and none of them may have put a byte into it.
    EXPECT_TRUE(out.empty());
}

TEST(Read, aLinkIsFollowedUnlessKept)
{
    TempFolder dir;
    writeBytes(dir / "file", "linked");
    SKIP_WITHOUT_LINK(dir.path() / "file", dir.path() / "link");
    std::string out;
    io::StringBuffer buffer(out);
    EXPECT_TRUE(io::readWhole(dir / "link", 10, buffer).ok());
    EXPECT_EQ(out, "linked");
    // With Links::Keep a link is not opened at all, while statusOf() still describes the link
    // itself.
    EXPECT_FALSE(io::openForReading(dir / "link", io::Links::Keep).isOpen());
    EXPECT_EQ(io::statusOf(dir / "link", io::Links::Keep).kind, io::Kind::Link);
    EXPECT_EQ(io::statusOf(dir / "link", io::Links::Follow).kind, io::Kind::Regular);
}

TEST(Read, anOpenedFileIsReadWithItsStatus)
{
    TempFolder dir;
    writeBytes(dir / "file", "twelve bytes");
    const io::FileHandle file = io::openForReading(dir / "file", io::Links::Follow);
    ASSERT_TRUE(file.isOpen());
    std::string out;
    io::StringBuffer buffer(out);
    // The limit equals the length of "twelve bytes", so this is the largest file that still
    // passes.
    const io::ReadResult read = io::readOpened(file, 12, buffer);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(out, "twelve bytes");
    EXPECT_EQ(read.file.kind, io::Kind::Regular);
    EXPECT_EQ(read.file.size, 12);
    // The same file named another way is the same file, until it changes.
    const io::FileStatus byName = io::statusOf(dir / "file", io::Links::Follow);
    EXPECT_TRUE(io::sameFileAndTimes(read.file, byName));
    // The file is truncated and rewritten in place, so it is still the same file on disk; only its
    // size, 12 to 14 bytes, and its times can give the change away.
    writeBytes(dir / "file", "thirteen bytes");
    EXPECT_FALSE(io::sameFileAndTimes(read.file, io::statusOf(dir / "file", io::Links::Follow)));

    const io::FileHandle again = io::openForReading(dir / "file", io::Links::Follow);
    // 14 bytes against a limit of 12: an opened file is refused just as one read by path.
    EXPECT_EQ(io::readOpened(again, 12, buffer).status, io::ReadStatus::TooLarge);
}

TEST(Read, missingNamesTheError)
{
    TempFolder dir;
    int error = 0;
    EXPECT_FALSE(io::openForReading(dir / "absent", io::Links::Follow, &error).isOpen());
    EXPECT_EQ(error, ENOENT);
    const io::FileStatus status = io::statusOf(dir / "absent", io::Links::Keep);
    EXPECT_FALSE(status.found());
    EXPECT_EQ(status.error, ENOENT);
}

} // namespace
