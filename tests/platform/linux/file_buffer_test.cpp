#include "platform/file_buffer.h"
#include "platform/linux/file_buffer_units.h"
#include "platform/run_time.h"

#include "tests/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {


int Open(const std::string& path) { return FileOpen(AnsiString::FromUtf8(path), fmOpenRead); }

// Writes the file out and drops its pages from the cache, as a file that
// was last used long ago.
void Evict(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

bool CacheCanBeDropped(const std::string& folder)
{
    struct statfs status {};
    return statfs(folder.c_str(), &status) == 0 && status.f_type != TMPFS_MAGIC;
}

TEST(FileMostlyCached, FollowsWhatTheCacheHolds)
{
    TempDir dir;
    if (!CacheCanBeDropped(dir.Path(".")))
        GTEST_SKIP() << "the temporary folder is memory: nothing leaves its cache";
    std::string file = dir.Write("file", std::string(4 << 20, 'x'));
    std::string sparse = dir.Path("sparse");
    int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
    ASSERT_EQ(pwrite(fd, "data", 4, 12345), 4);
    close(fd);
    std::string empty = dir.Write("empty", "");

    int handle = Open(file);
    ASSERT_GE(handle, 0);
    EXPECT_TRUE(FileMostlyCached(handle)) << "just written";
    Evict(file);
    EXPECT_FALSE(FileMostlyCached(handle)) << "evicted";
    std::vector<char> bytes(4 << 20);
    ASSERT_EQ(pread(handle, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    EXPECT_TRUE(FileMostlyCached(handle)) << "read again";
    // Only a part is looked at: what it finds must hold for the whole file.
    // No read-ahead, which would bring in more than the half read.
    Evict(file);
    ASSERT_EQ(posix_fadvise(handle, 0, 0, POSIX_FADV_RANDOM), 0);
    ASSERT_EQ(pread(handle, bytes.data(), bytes.size() / 2, 0), static_cast<ssize_t>(bytes.size() / 2));
    EXPECT_FALSE(FileMostlyCached(handle)) << "first half read";
    ASSERT_EQ(pread(handle, bytes.data(), bytes.size() / 2, bytes.size() / 2), static_cast<ssize_t>(bytes.size() / 2));
    EXPECT_TRUE(FileMostlyCached(handle)) << "second half read too";
    FileClose(handle);

    // Holes come from no disk: a gibibyte of them with one evicted page is
    // as good as cached.
    Evict(sparse);
    for (const std::string& path : {sparse, empty}) {
        SCOPED_TRACE(path);
        handle = Open(path);
        ASSERT_GE(handle, 0);
        EXPECT_TRUE(FileMostlyCached(handle));
        FileClose(handle);
    }
}

TEST(FileMostlyCached, LeavesTheFilePositionWhereItWas)
{
    TempDir dir;
    std::string file = dir.Write("file", std::string(100000, 'x'));
    int handle = Open(file);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(FileSeek(handle, 4096, 0), 4096);
    (void)FileMostlyCached(handle);
    EXPECT_EQ(FileSeek(handle, 0, 1), 4096);
    FileClose(handle);
}

TEST(FileBuffer, LargeBuffersStartOnAHugeUnitBoundary)
{
    for (std::int64_t size : {std::int64_t{HugeUnit}, std::int64_t{HugeUnit} + 1, std::int64_t{100} << 20}) {
        SCOPED_TRACE(size);
        std::vector<void*> buffers;
        // Several in a row, so that a lucky placement cannot pass for one.
        for (int i = 0; i < 4; ++i) {
            buffers.push_back(AllocFileBuffer(size));
            ASSERT_NE(buffers.back(), nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffers.back()) % HugeUnit, 0u);
            static_cast<char*>(buffers.back())[size - 1] = 1;  // the whole size is usable
        }
        for (void* buffer : buffers)
            FreeFileBuffer(buffer);
    }
}

// Released bytes of a mapped buffer read back from the file; a buffer filled
// by reading keeps its own bytes.
TEST(FileBuffer, ReleasedBytesStillReadAsTheFile)
{
    TempDir dir;
    const std::size_t size = 3 * HugeUnit + 12345;
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>(i * 13 + i / 4096);
    std::string file = dir.Write("file", content);

    int handle = Open(file);
    ASSERT_GE(handle, 0);
    void* mapped = AllocFileBuffer(static_cast<std::int64_t>(size));
    ASSERT_EQ(FileRead(handle, mapped, static_cast<std::int64_t>(size)), static_cast<std::int64_t>(size));
    FileClose(handle);

    void* filled = AllocFileBuffer(static_cast<std::int64_t>(size));
    ASSERT_NE(filled, nullptr);
    std::copy(content.begin(), content.end(), static_cast<char*>(filled));

    for (void* buffer : {mapped, filled}) {
        SCOPED_TRACE(buffer == mapped ? "mapped" : "filled");
        ReleaseScannedBytes(buffer, 0, static_cast<std::int64_t>(HugeUnit + 5));
        ReleaseScannedBytes(buffer, 100, static_cast<std::int64_t>(size));
        ReleaseScannedBytes(buffer, static_cast<std::int64_t>(size), 10);
        EXPECT_EQ(std::string(static_cast<char*>(buffer), size), content);
    }
    FreeFileBuffer(mapped);
    FreeFileBuffer(filled);
}

// The resident KiB of this process's mappings that start within the range.
std::uint64_t ResidentKibIn(const void* start, std::size_t length)
{
    auto from = reinterpret_cast<std::uintptr_t>(start);
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    std::uint64_t total = 0;
    while (std::getline(maps, line)) {
        unsigned long begin = 0;
        unsigned long end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2 && line.find(':') > line.find(' ')) {
            inside = begin >= from && begin < from + length;
            continue;
        }
        unsigned long kib = 0;
        if (inside && std::sscanf(line.c_str(), "Rss: %lu kB", &kib) == 1)
            total += kib;
    }
    return total;
}

TEST(FileBuffer, ReleaseGivesBackTheWholeUnitsItCovers)
{
    TempDir dir;
    const std::size_t size = 4 * HugeUnit;
    std::string file = dir.Write("file", std::string(size, 'x'));
    int handle = Open(file);
    ASSERT_GE(handle, 0);
    void* buffer = AllocFileBuffer(static_cast<std::int64_t>(size));
    ASSERT_EQ(FileRead(handle, buffer, static_cast<std::int64_t>(size)), static_cast<std::int64_t>(size));
    volatile char sum = 0;
    for (std::size_t i = 0; i < size; i += 4096)
        sum = sum + static_cast<char*>(buffer)[i];
    EXPECT_EQ(ResidentKibIn(buffer, size), size / 1024);

    // Units 1 and 2 whole, unit 0 and unit 3 only in part.
    ReleaseScannedBytes(buffer, 4096, static_cast<std::int64_t>(3 * HugeUnit));
    EXPECT_EQ(ResidentKibIn(buffer, size), 2 * HugeUnit / 1024);
    FreeFileBuffer(buffer);
    FileClose(handle);
}

}  // namespace
