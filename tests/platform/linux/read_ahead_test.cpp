/*
 * Checks that FileReadAhead brings a file into the page cache at least as far as Await was asked
 * for. The file is first written out and dropped from the cache, then read ahead in two steps,
 * with mincore counting the cached pages after each. It skips where the cache cannot be emptied.
 */
#include "platform/linux/file_buffer_units.h"
#include "platform/read_ahead.h"
#include "platform/run_time.h"

#include "tests/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// Pages of the file from the start that the cache holds, up to the first
// it does not.
std::uint64_t CachedFromStart(int handle, std::uint64_t length)
{
    // Mapping alone reads no page in, so the count does not change what it measures.
    void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED, handle, 0);
    if (mapped == MAP_FAILED)
        return 0;
    // One entry for each page, rounded up so that a last partial page has its own.
    std::vector<unsigned char> resident((length + PageSize() - 1) / PageSize());
    std::uint64_t pages = 0;
    // The lowest bit of each entry tells whether the page is resident. A failed call counts as no
    // pages.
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
    // Pages not yet written out stay in the cache when dropping is advised, so the data goes to
    // disk first.
    ASSERT_EQ(fdatasync(handle), 0);
    ASSERT_EQ(posix_fadvise(handle, 0, 0, POSIX_FADV_DONTNEED), 0);
    if (CachedFromStart(handle, 12 * MiB) == 12 * MiB / PageSize())
        GTEST_SKIP() << "this file system keeps the file in its cache";

    FileReadAhead reading;
    ASSERT_TRUE(reading.Start(handle, 12 * MiB));
    reading.Await(5 * MiB);
    // At least, because the reading may already be further on. With 4 KiB pages this is 1280 of
    // 3072; after the second Await there is nothing beyond, so the count must be exact.
    EXPECT_GE(CachedFromStart(handle, 12 * MiB), 5 * MiB / PageSize());
    reading.Await(12 * MiB);
    EXPECT_EQ(CachedFromStart(handle, 12 * MiB), 12 * MiB / PageSize());
    FileClose(handle);
}

}  // namespace
