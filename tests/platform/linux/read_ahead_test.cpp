/*
 * Checks reading a file ahead into the page cache, from the outside and one step at a time. The
 * first test evicts a file, lets FileReadAhead run and asks the kernel which pages are resident
 * after each Await. The others take the step apart: OpenNullSink must refuse every path but the
 * null device, and ReadIntoCacheThrough must then still read, into scratch memory, when it is
 * given the refused sink.
 */
#include "platform/internal/read_ahead_system.h"
#include "platform/linux/file_buffer_units.h"
#include "platform/linux/read_ahead_sink.h"
#include "platform/read_ahead.h"
#include "platform/run_time.h"

#include "tests/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// Pages of the file from the start that the cache holds, up to the first
// it does not.
std::uint64_t CachedFromStart(int handle, std::uint64_t length)
{
    // Mapping the file reads none of it, and mincore only reports what is resident, so the
    // measurement does not change what it measures. A failed mmap or mincore counts as no pages.
    void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED, handle, 0);
    if (mapped == MAP_FAILED)
        return 0;
    // Rounded up, as mincore writes one byte for a page held only in part. Only the lowest bit of
    // each byte has a meaning.
    std::vector<unsigned char> resident((length + PageSize() - 1) / PageSize());
    std::uint64_t pages = 0;
    if (mincore(mapped, length, resident.data()) == 0) {
        while (pages < resident.size() && (resident[pages] & 1) != 0)
            ++pages;
    }
    munmap(mapped, length);
    return pages;
}

TEST(FileReadAhead, LeavesWhatWasAwaitedInTheCache)
{
    TempDir dir;
    struct statfs status {};
    if (statfs(dir.Path(".").c_str(), &status) != 0 || status.f_type == TMPFS_MAGIC)
        GTEST_SKIP() << "the temporary folder is memory: nothing leaves its cache";
    std::string file = dir.Write("file", std::string(12 * MiB, 'x'));
    int handle = FileOpen(AnsiString::FromUtf8(file), fmOpenRead);
    ASSERT_GE(handle, 0);
    // Dirty pages are not dropped by POSIX_FADV_DONTNEED, so the file is written out first.
    ASSERT_EQ(fdatasync(handle), 0);
    ASSERT_EQ(posix_fadvise(handle, 0, 0, POSIX_FADV_DONTNEED), 0);
    if (CachedFromStart(handle, 12 * MiB) == 12 * MiB / PageSize())
        GTEST_SKIP() << "this file system keeps the file in its cache";

    FileReadAhead reading;
    ASSERT_TRUE(reading.Start(handle, 12 * MiB));
    reading.Await(5 * MiB);
    // At least, since reading may already be past the awaited point. With 4096-byte pages this
    // asks for 1280 pages without a gap; after the second Await all 3072 must be there.
    EXPECT_GE(CachedFromStart(handle, 12 * MiB), 5 * MiB / PageSize());
    reading.Await(12 * MiB);
    EXPECT_EQ(CachedFromStart(handle, 12 * MiB), 12 * MiB / PageSize());
    FileClose(handle);
}

// Only the null device takes the bytes: a regular file there would be
// filled with them, and the open of a FIFO nobody reads would block.
TEST(FileReadAhead, SendsToNothingButTheNullDevice)
{
    TempDir dir;
    std::string regular = dir.Write("regular", "");
    std::string lonelyFifo = dir.Path("lonely fifo");
    std::string readFifo = dir.Path("read fifo");
    ASSERT_EQ(mkfifo(lonelyFifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(readFifo.c_str(), 0600), 0);
    // O_NONBLOCK lets this open return with no writer present. With a reader in place an open for
    // writing would succeed, so this FIFO has to be refused for what it is.
    int fifoReader = open(readFifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifoReader, 0);
    struct stat null {};
    bool nullDevice = stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode);
    const struct {
        const char* name;
        std::string path;
        bool taken;
    } cases[] = {
        {"regular file", regular, false},
        {"FIFO nobody reads", lonelyFifo, false},
        {"FIFO with a reader", readFifo, false},
        {"another character device", "/dev/zero", false},
        {"nothing", dir.Path("missing"), false},
        {"the null device", "/dev/null", nullDevice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int sink = OpenNullSink(c.path.c_str());
        EXPECT_EQ(sink >= 0, c.taken);
        if (sink >= 0)
            close(sink);
    }
    char left[1];
    // With no writer the read returns 0, and it fails if one is still open; a result of 1 would
    // mean a byte came through.
    EXPECT_LE(read(fifoReader, left, sizeof left), 0) << "bytes were sent into the FIFO";
    close(fifoReader);
}

// Without a sink, a read goes into scratch, and says what it read; an errno
// left from before, whatever it is, changes nothing.
TEST(FileReadAhead, ReadsIntoScratchWithoutASink)
{
    TempDir dir;
    std::string file = dir.Write("file", std::string(MiB + 5, 'x'));
    std::string regular = dir.Write("would-be sink", "");
    int handle = FileOpen(AnsiString::FromUtf8(file), fmOpenRead);
    ASSERT_GE(handle, 0);
    int sink = OpenNullSink(regular.c_str());
    ASSERT_EQ(sink, -1);
    ReadScratch scratch;
    // Each case asks for a whole MiB and gets what is left of the MiB + 5 bytes: all of it, then
    // 5, then 0 at the end.
    const struct {
        const char* name;
        std::uint64_t offset;
        std::uint64_t bytes;
    } cases[] = {
        {"a whole step", 0, MiB},
        {"the file's last bytes", MiB, 5},
        {"its end", MiB + 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set afresh for each case, as a read that succeeds, or returns 0 at the end, leaves errno
        // alone: the old EINTR must not be taken for an interruption.
        errno = EINTR;
        CacheRead got = ReadIntoCacheThrough(sink, handle, c.offset, MiB, scratch);
        EXPECT_EQ(got.bytes, c.bytes);
        EXPECT_FALSE(got.interrupted);
    }
    EXPECT_EQ(scratch.Bytes()[0], 'x');
    FileClose(handle);
    struct stat status {};
    // The refused file must still be empty, which shows the bytes went to scratch alone.
    ASSERT_EQ(stat(regular.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0);
}

}  // namespace
