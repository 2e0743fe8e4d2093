#include "platform/file_buffer.h"
#include "platform/linux/file_buffer_units.h"
#include "platform/run_time.h"

#include "tests/other_process.h"
#include "tests/private_tmpfs.h"
#include "tests/temp_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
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

// The data the scan reads alone: a gibibyte of holes with evicted data is
// cached only when the holes are not known. A short run of data is read in
// as its holes are found; a long one is left to the scan.
TEST(FileMostlyCached, AsksAboutTheDataAloneGivenTheHoles)
{
    TempDir dir;
    if (!CacheCanBeDropped(dir.Path(".")))
        GTEST_SKIP() << "the temporary folder is memory: nothing leaves its cache";
    constexpr std::uint64_t MiB = 1 << 20;
    for (std::uint64_t length : {16 * MiB, MiB}) {
        SCOPED_TRACE(length);
        std::string sparse = dir.WriteSparse("sparse" + std::to_string(length), std::int64_t{1} << 30, {});
        int fd = open(sparse.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        std::string data(length, 'd');
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), 300 * MiB), static_cast<ssize_t>(data.size()));
        close(fd);
        Evict(sparse);

        int handle = Open(sparse);
        ASSERT_GE(handle, 0);
        EXPECT_TRUE(FileMostlyCached(handle)) << "holes count as cached";
        std::vector<FileRange> holes = FileHoles(handle, MiB);
        ASSERT_EQ(holes.size(), 2u);
        bool readAhead = length < 8 * MiB;
        EXPECT_EQ(FileMostlyCached(handle, holes), readAhead) << "the data alone";
        ASSERT_EQ(pread(handle, data.data(), data.size(), 300 * MiB), static_cast<ssize_t>(data.size()));
        EXPECT_TRUE(FileMostlyCached(handle, holes)) << "the data read";
        FileClose(handle);
    }
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> Pairs(const std::vector<FileRange>& ranges)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (const FileRange& range : ranges)
        pairs.emplace_back(range.offset, range.length);
    return pairs;
}

using Holes = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Whether the folder's file system gives a map of extents; a tmpfs gives
// none, and its holes are found by seeking alone.
bool MapsExtents(const TempDir& dir)
{
    int fd = open(dir.Write("probe", "x").c_str(), O_RDONLY);
    fiemap map{};
    map.fm_length = FIEMAP_MAX_OFFSET;
    bool maps = fd >= 0 && ioctl(fd, FS_IOC_FIEMAP, &map) == 0;
    close(fd);
    return maps;
}

// The temporary folder on disk, and the tmpfs where it could be mounted
// (saying so where not): holes are found along the map on the one, by
// seeking alone on the other.
std::vector<const TempDir*> DiskAndTmpfs(const TempDir& disk, const PrivateTmpfs& memory)
{
    if (!memory.Mounted()) {
        std::printf("skipped a tmpfs: %s\n", memory.Why().c_str());
        return {&disk};
    }
    return {&disk, &memory.Folder()};
}

// Holes at the start, between data, too short to count, and at the end,
// found along the map of the temporary folder's files and by seeking alone
// in a tmpfs.
TEST(FileHoles, ListsTheHolesOfALeasedFileThatAreLongEnough)
{
    constexpr std::uint64_t MiB = 1 << 20;
    constexpr std::uint64_t Size = 40 * MiB;
    TempDir disk;
    PrivateTmpfs memory(64 * MiB);
    for (const TempDir* folder : DiskAndTmpfs(disk, memory)) {
        SCOPED_TRACE(MapsExtents(*folder) ? "along the map" : "by seeking");
        std::string sparse = folder->WriteSparse(
            "sparse", Size, {{8 * MiB, 'a'}, {8 * MiB + 64 * 1024, 'b'}, {30 * MiB, 'c'}, {30 * MiB + 4095, 'd'}});
        std::string dense = folder->Write("dense", std::string(3 * MiB, 'x'));
        std::string empty = folder->Write("empty", "");

        int handle = Open(sparse);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(FileSeek(handle, 4096, 0), 4096);
        constexpr std::uint64_t AfterB = 8 * MiB + 68 * 1024;
        const std::pair<std::uint64_t, std::uint64_t> first{0, 8 * MiB};
        const std::pair<std::uint64_t, std::uint64_t> between{AfterB, 30 * MiB - AfterB};
        const std::pair<std::uint64_t, std::uint64_t> last{30 * MiB + 4096, Size - 30 * MiB - 4096};
        EXPECT_EQ(Pairs(FileHoles(handle, MiB)), (Holes{first, between, last}));
        EXPECT_EQ(Pairs(FileHoles(handle, 4096)), (Holes{first, {8 * MiB + 4096, 60 * 1024}, between, last}));
        EXPECT_EQ(FileSeek(handle, 0, 1), 4096) << "the position is put back";
        FileClose(handle);

        for (const std::string& path : {dense, empty}) {
            SCOPED_TRACE(path);
            handle = Open(path);
            ASSERT_GE(handle, 0);
            EXPECT_TRUE(FileHoles(handle, 1).empty());
            FileClose(handle);
        }
    }
}

// A hole between every two blocks, more of them than are kept: those found
// before the bound, by count or by time, are kept, each where it lies, and
// the rest of the file is left to the scan as data.
TEST(FileHoles, KeepsTheHolesFoundBeforeItsBound)
{
    constexpr std::uint64_t Step = 8192;
    constexpr unsigned Blocks = MostHoles + 1;
    TempDir disk;
    PrivateTmpfs memory(std::uint64_t{64} << 20);
    for (const TempDir* folder : DiskAndTmpfs(disk, memory)) {
        SCOPED_TRACE(MapsExtents(*folder) ? "along the map" : "by seeking");
        std::vector<std::pair<std::int64_t, char>> bytes;
        for (unsigned i = 0; i < Blocks; ++i)
            bytes.emplace_back(static_cast<std::int64_t>(i * Step), 'x');
        std::string file = folder->WriteSparse("file", Blocks * Step, bytes);
        int handle = Open(file);
        ASSERT_GE(handle, 0);
        std::vector<FileRange> holes = FileHoles(handle, 1);
        FileClose(handle);
        EXPECT_FALSE(holes.empty());
        EXPECT_LE(holes.size(), MostHoles);
        for (std::size_t i = 0; i < holes.size(); ++i) {
            ASSERT_EQ(holes[i].offset, i * Step + 4096) << i;
            ASSERT_EQ(holes[i].length, 4096u) << i;
        }
    }
}

// More short holes than are ever kept, then long ones, one of them gaps in
// the map around a range allocated but never written: a short hole costs
// no seek, so the long ones past them are still found.
TEST(FileHoles, FindsTheLongHolesPastManyShortOnes)
{
    TempDir dir;
    if (!MapsExtents(dir))
        GTEST_SKIP() << "the temporary folder's file system gives no map of extents";
    constexpr std::uint64_t MiB = 1 << 20;
    constexpr unsigned ShortHoles = MostHoles + 1000;
    constexpr std::uint64_t Long = ShortHoles * std::uint64_t{8192};
    std::vector<std::pair<std::int64_t, char>> bytes;
    for (unsigned i = 0; i < ShortHoles; ++i)
        bytes.emplace_back(static_cast<std::int64_t>(i * 8192), 'x');
    bytes.emplace_back(static_cast<std::int64_t>(Long + 8 * MiB), 'y');
    bytes.emplace_back(static_cast<std::int64_t>(Long + 24 * MiB), 'z');
    std::string file = dir.WriteSparse("file", static_cast<std::int64_t>(Long + 32 * MiB), bytes);
    int fd = open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    int allocated = fallocate(fd, 0, static_cast<off_t>(Long + 12 * MiB), static_cast<off_t>(8 * MiB));
    close(fd);
    if (allocated != 0)
        GTEST_SKIP() << "no range can be allocated here";

    int handle = Open(file);
    ASSERT_GE(handle, 0);
    // The walk takes 2-3 ms here, within the search's few milliseconds; a
    // machine too loaded to finish it in time keeps fewer holes, which is
    // sound but not what this looks for.
    Holes found;
    bool inTime = false;
    for (int attempt = 0; attempt < 5 && !inTime; ++attempt) {
        auto start = std::chrono::steady_clock::now();
        found = Pairs(FileHoles(handle, 4 * MiB));
        inTime = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(4);
    }
    FileClose(handle);
    if (!inTime)
        GTEST_SKIP() << "the map of 5,096 extents could not be walked in 4 ms on this machine now";
    EXPECT_EQ(found, (Holes{{Long - 4096, 8 * MiB + 4096},
                            {Long + 8 * MiB + 4096, 16 * MiB - 4096},
                            {Long + 24 * MiB + 4096, 8 * MiB - 4096}}));
}

// Bytes written a moment ago, not yet on disk, into a range the file
// system allocated but never wrote, which its map may still show as never
// written, and into a gap, where it may not have placed them yet: the run
// of zeros is cut where they lie, and a part left too short is data.
TEST(FileHoles, CutsARunOfZerosWhereBytesWereWrittenAMomentAgo)
{
    TempDir dir;
    if (!MapsExtents(dir))
        GTEST_SKIP() << "the temporary folder's file system gives no map of extents";
    constexpr std::uint64_t MiB = 1 << 20;
    constexpr std::uint64_t Size = 64 * MiB;
    const struct {
        const char* name;
        std::vector<std::uint64_t> written;
        Holes holes;
    } cases[] = {
        {"a byte in the allocated range", {16 * MiB}, {{0, 16 * MiB}, {16 * MiB + 4096, Size - 16 * MiB - 4096}}},
        {"two bytes in it, a mebibyte apart", {16 * MiB, 17 * MiB},
         {{0, 16 * MiB}, {17 * MiB + 4096, Size - 17 * MiB - 4096}}},
        {"a byte in a gap", {40 * MiB}, {{0, 40 * MiB}, {40 * MiB + 4096, Size - 40 * MiB - 4096}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = dir.WriteSparse(c.name, Size, {});
        Evict(file);
        int fd = open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        if (fallocate(fd, 0, static_cast<off_t>(8 * MiB), static_cast<off_t>(16 * MiB)) != 0) {
            close(fd);
            GTEST_SKIP() << "no range can be allocated here";
        }
        for (std::uint64_t offset : c.written)
            ASSERT_EQ(pwrite(fd, "w", 1, static_cast<off_t>(offset)), 1);
        close(fd);

        int handle = Open(file);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(Pairs(FileHoles(handle, 4 * MiB)), c.holes);
        FileClose(handle);
    }
}

// Without a lease, a hole filled meanwhile would go unseen: the file is
// read whole instead.
TEST(FileHoles, FindsNoneInAFileHeldWithoutALease)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can open a file as a user who owns it not";
    TempDir dir;
    std::string sparse = dir.WriteSparse("sparse", std::int64_t{64} << 20, {{5, 'x'}});
    bool none = InAnotherProcess([&] {
        constexpr uid_t Nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0)
            return false;
        int handle = Open(sparse);
        bool found = handle >= 0 && FileHoles(handle, 1).empty();
        FileClose(handle);
        return found;
    });
    EXPECT_TRUE(none);
    int handle = Open(sparse);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(FileHoles(handle, 1).size(), 1u) << "leased";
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
