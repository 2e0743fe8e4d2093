/*
 * Tests how files are judged and buffered before a scan: whether the page cache holds a file,
 * where its holes are, and how buffers are aligned, filled and given back. The cache and hole
 * tests shape real files with evicted pages and sparse stretches, and the buffer tests read the
 * process's own memory map to see what a release freed. The last tests cover the processor count
 * and worker threads. The results rest on the file system, so tests that need to empty the cache
 * skip on tmpfs.
 */
#include "platform/file_buffer.h"
#include "platform/posix/memory_units.h"
#include "platform/run_time.h"

#include "tests/other_process.h"
#include "tests/temp_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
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
    // Uses a descriptor of its own, so the handle under test keeps its position and its read-ahead
    // advice.
    int fd = open(path.c_str(), O_RDONLY);
    // A failed assertion returns from this helper alone; the calling test goes on.
    ASSERT_GE(fd, 0);
    // Must come before the advice to drop, which leaves pages not yet written out in the cache.
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

bool CacheCanBeDropped(const std::string& folder)
{
    struct statfs status {};
    // On tmpfs the cache is the storage itself, so nothing can be dropped. A failed statfs also
    // counts as no.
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
    // A gibibyte of hole with four bytes of data in it. Offset 12345 lies in the fourth 4 KiB
    // page, so one page at most has to come from disk.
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
    // Reading brings the pages back into the cache, and pread does this without moving the
    // handle's position.
    ASSERT_EQ(pread(handle, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    EXPECT_TRUE(FileMostlyCached(handle)) << "read again";
    // Only a part is looked at: what it finds must hold for the whole file.
    // No read-ahead, which would bring in more than the half read.
    Evict(file);
    ASSERT_EQ(posix_fadvise(handle, 0, 0, POSIX_FADV_RANDOM), 0);
    ASSERT_EQ(pread(handle, bytes.data(), bytes.size() / 2, 0), static_cast<ssize_t>(bytes.size() / 2));
    // Half of the file does not count as mostly cached. An answer drawn from the start of the file
    // alone would be wrong here.
    EXPECT_FALSE(FileMostlyCached(handle)) << "first half read";
    ASSERT_EQ(pread(handle, bytes.data(), bytes.size() / 2, bytes.size() / 2), static_cast<ssize_t>(bytes.size() / 2));
    EXPECT_TRUE(FileMostlyCached(handle)) << "second half read too";
    FileClose(handle);

    // Holes come from no disk: a gibibyte of them with one evicted page is
    // as good as cached.
    Evict(sparse);
    // The empty file has no page that could be missing, so it counts as cached as well.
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
    // Origin 1 with offset 0 moves nothing and reports the current position.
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
    // One length on each side of the 8 MiB used below: 16 MiB of data stays evicted, 1 MiB is read
    // in.
    for (std::uint64_t length : {16 * MiB, MiB}) {
        SCOPED_TRACE(length);
        // The length is part of the name, so the second round starts with a new file.
        std::string sparse = dir.WriteSparse("sparse" + std::to_string(length), std::int64_t{1} << 30, {});
        int fd = open(sparse.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        std::string data(length, 'd');
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), 300 * MiB), static_cast<ssize_t>(data.size()));
        close(fd);
        Evict(sparse);

        int handle = Open(sparse);
        ASSERT_GE(handle, 0);
        // With 16 MiB of data the evicted part is 1/64 of the gibibyte, too little to tip the
        // answer for the whole file.
        EXPECT_TRUE(FileMostlyCached(handle)) << "holes count as cached";
        std::vector<FileRange> holes = FileHoles(handle, MiB);
        // One hole before the data, from 0 to 300 MiB, and one from its end to the end of the
        // file.
        ASSERT_EQ(holes.size(), 2u);
        bool readAhead = length < 8 * MiB;
        // With the holes left out, the data is all that is asked about. The short run is expected
        // to be cached already, though nothing here has read it since the eviction but the search
        // for holes.
        EXPECT_EQ(FileMostlyCached(handle, holes), readAhead) << "the data alone";
        ASSERT_EQ(pread(handle, data.data(), data.size(), 300 * MiB), static_cast<ssize_t>(data.size()));
        EXPECT_TRUE(FileMostlyCached(handle, holes)) << "the data read";
        FileClose(handle);
    }
}

// Pairs can be compared with == and printed by GoogleTest when a check fails.
std::vector<std::pair<std::uint64_t, std::uint64_t>> Pairs(const std::vector<FileRange>& ranges)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (const FileRange& range : ranges)
        pairs.emplace_back(range.offset, range.length);
    return pairs;
}

// Holes at the start, between data, too short to count, and at the end.
TEST(FileHoles, ListsTheHolesOfALeasedFileThatAreLongEnough)
{
    TempDir dir;
    constexpr std::uint64_t MiB = 1 << 20;
    constexpr std::uint64_t Size = 40 * MiB;
    // With 4 KiB blocks, c and d are the first and last byte of the same block, so these four
    // bytes fill three blocks.
    std::string sparse = dir.WriteSparse(
        "sparse", Size, {{8 * MiB, 'a'}, {8 * MiB + 64 * 1024, 'b'}, {30 * MiB, 'c'}, {30 * MiB + 4095, 'd'}});
    std::string dense = dir.Write("dense", std::string(3 * MiB, 'x'));
    std::string empty = dir.Write("empty", "");

    int handle = Open(sparse);
    ASSERT_GE(handle, 0);
    // A position other than 0, so that the check below would notice one left at the start or at
    // the end.
    ASSERT_EQ(FileSeek(handle, 4096, 0), 4096);
    using Holes = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    // The block that holds b starts 64 KiB past 8 MiB and is 4 KiB long, so the next hole starts
    // at 68 KiB.
    constexpr std::uint64_t AfterB = 8 * MiB + 68 * 1024;
    const std::pair<std::uint64_t, std::uint64_t> first{0, 8 * MiB};
    const std::pair<std::uint64_t, std::uint64_t> between{AfterB, 30 * MiB - AfterB};
    const std::pair<std::uint64_t, std::uint64_t> last{30 * MiB + 4096, Size - 30 * MiB - 4096};
    // The hole between a and b is 60 KiB long, below the asked 1 MiB, and is left out. With 4096
    // as the least length it appears as the second entry.
    EXPECT_EQ(Pairs(FileHoles(handle, MiB)), (Holes{first, between, last}));
    EXPECT_EQ(Pairs(FileHoles(handle, 4096)), (Holes{first, {8 * MiB + 4096, 60 * 1024}, between, last}));
    EXPECT_EQ(FileSeek(handle, 0, 1), 4096) << "the position is put back";
    FileClose(handle);

    for (const std::string& path : {dense, empty}) {
        SCOPED_TRACE(path);
        handle = Open(path);
        ASSERT_GE(handle, 0);
        // With a least length of 1 no hole is too short to list, so an empty list means that there
        // is none.
        EXPECT_TRUE(FileHoles(handle, 1).empty());
        FileClose(handle);
    }
}

// A hole between every two blocks: up to the bound all are listed, past it
// none, and the file is read as dense.
TEST(FileHoles, TakesAFileWithTooManyHolesForDense)
{
    TempDir dir;
    // Two 4 KiB blocks: the x fills the first and the second stays a hole, so a file of n steps
    // has n holes, the last one at its end.
    constexpr std::uint64_t Step = 8192;
    for (unsigned holes : {MostHoles, MostHoles + 1}) {
        SCOPED_TRACE(holes);
        std::vector<std::pair<std::int64_t, char>> bytes;
        for (unsigned i = 0; i < holes; ++i)
            bytes.emplace_back(static_cast<std::int64_t>(i * Step), 'x');
        std::string file = dir.WriteSparse("file" + std::to_string(holes), holes * Step, bytes);
        int handle = Open(file);
        ASSERT_GE(handle, 0);
        // One hole past MostHoles empties the whole list instead of shortening it.
        EXPECT_EQ(FileHoles(handle, 1).size(), holes == MostHoles ? holes : 0);
        FileClose(handle);
    }
}

// Without a lease, a hole filled meanwhile would go unseen: the file is
// read whole instead.
TEST(FileHoles, FindsNoneInAFileHeldWithoutALease)
{
    // Linux grants a lease to the file's owner or to a process with the matching privilege, so the
    // test must start as root and give that up.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can open a file as a user who owns it not";
    TempDir dir;
    // The one byte fills the first block, and the rest of the 64 MiB is a single hole.
    std::string sparse = dir.WriteSparse("sparse", std::int64_t{64} << 20, {{5, 'x'}});
    // Giving up root cannot be undone, so it must not happen in the test's own process.
    bool none = InAnotherProcess([&] {
        constexpr uid_t Nobody = 65534;
        // Groups and group id go first, because after setuid the process no longer has the right
        // to change them.
        if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0)
            return false;
        int handle = Open(sparse);
        // A failed open must not pass for a file without holes, so the handle is checked first.
        bool found = handle >= 0 && FileHoles(handle, 1).empty();
        FileClose(handle);
        return found;
    });
    EXPECT_TRUE(none);
    // The same file opened with root's rights does show its hole, so the empty list above came
    // from the missing lease and not from the file.
    int handle = Open(sparse);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(FileHoles(handle, 1).size(), 1u) << "leased";
    FileClose(handle);
}

TEST(FileBuffer, LargeBuffersStartOnAHugeUnitBoundary)
{
    // Exactly one unit, one byte more, and a size of many units.
    for (std::int64_t size : {std::int64_t{HugeUnit}, std::int64_t{HugeUnit} + 1, std::int64_t{100} << 20}) {
        SCOPED_TRACE(size);
        std::vector<void*> buffers;
        // Several in a row, so that a lucky placement cannot pass for one.
        for (int i = 0; i < 4; ++i) {
            buffers.push_back(AllocFileBuffer(size));
            ASSERT_NE(buffers.back(), nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffers.back()) % HugeUnit, 0u);
            // Writes the last byte, which would fault if the alignment had been paid for with the
            // buffer's end.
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
    // Three whole units and a part of a fourth, whose end lies on no page boundary.
    const std::size_t size = 3 * HugeUnit + 12345;
    std::string content(size, '\0');
    // i * 13 alone repeats every 256 bytes and would make all pages alike. Adding the page number
    // tells neighbours apart: page 0 starts with 0, page 1 with 1.
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>(i * 13 + i / 4096);
    std::string file = dir.Write("file", content);

    int handle = Open(file);
    ASSERT_GE(handle, 0);
    void* mapped = AllocFileBuffer(static_cast<std::int64_t>(size));
    ASSERT_EQ(FileRead(handle, mapped, static_cast<std::int64_t>(size)), static_cast<std::int64_t>(size));
    // Closed before the releases, so the mapped bytes must come back from the file without the
    // handle.
    FileClose(handle);

    void* filled = AllocFileBuffer(static_cast<std::int64_t>(size));
    ASSERT_NE(filled, nullptr);
    // These bytes have no file behind them; if a release dropped their pages, they would read as
    // zeros.
    std::copy(content.begin(), content.end(), static_cast<char*>(filled));

    for (void* buffer : {mapped, filled}) {
        SCOPED_TRACE(buffer == mapped ? "mapped" : "filled");
        // The arguments are an offset and a length. The first range ends 5 bytes into the second
        // unit, the next overlaps it and runs 100 bytes past the buffer's size, and the last
        // starts right at that size. None may change what is read.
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
        // The first line of a mapping gives its address range, and its first space comes before
        // its first colon. In a detail line such as "Rss: 4 kB" the colon comes first.
        if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2 && line.find(':') > line.find(' ')) {
            // Mappings are taken by their start address, and the lines that follow belong to this
            // one until the next such line. One that starts before the range is not counted, even
            // if it reaches into it.
            inside = begin >= from && begin < from + length;
            continue;
        }
        unsigned long kib = 0;
        if (inside && std::sscanf(line.c_str(), "Rss: %lu kB", &kib) == 1)
            total += kib;
    }
    // Stays 0 if the map could not be opened or no mapping starts in the range.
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
    // Reads one byte in every 4096 to make each page resident; the volatile sum keeps the compiler
    // from dropping the reads.
    for (std::size_t i = 0; i < size; i += 4096)
        sum = sum + static_cast<char*>(buffer)[i];
    EXPECT_EQ(ResidentKibIn(buffer, size), size / 1024);

    // Units 1 and 2 whole, unit 0 and unit 3 only in part.
    ReleaseScannedBytes(buffer, 4096, static_cast<std::int64_t>(3 * HugeUnit));
    // The release covers 4096 up to three units plus 4096. Units 0 and 3 are covered in part and
    // stay whole, which leaves half of the four units resident.
    EXPECT_EQ(ResidentKibIn(buffer, size), 2 * HugeUnit / 1024);
    FreeFileBuffer(buffer);
    FileClose(handle);
}

TEST(UsableProcessorCount, IsAtLeastOneAndAtMostTheAffinity)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    unsigned count = UsableProcessorCount();
    EXPECT_GE(count, 1u);
    // An upper bound and not an equality, as the count may be lower than the affinity allows.
    EXPECT_LE(count, static_cast<unsigned>(CPU_COUNT(&set)));
}

TEST(StartWorkerThread, RunsTheCallOnAThreadOfItsOwnUntilJoined)
{
    // Shared by all eight threads, hence the atomics. caller is set here on the main thread,
    // before any worker starts, and is not written again.
    struct Work {
        std::atomic<int> ran{0};
        pthread_t caller = pthread_self();
        std::atomic<bool> elsewhere{true};
    } work;
    std::vector<WorkerThread> threads(8);
    for (WorkerThread& thread : threads) {
        // The lambda captures nothing, as its data comes through context.
        thread.run = [](void* context) {
            auto* shared = static_cast<Work*>(context);
            if (pthread_equal(pthread_self(), shared->caller))
                shared->elsewhere = false;
            ++shared->ran;
        };
        thread.context = &work;
        ASSERT_TRUE(StartWorkerThread(thread));
    }
    // Joins all threads before the counts are read and before work, which they point to, goes out
    // of scope.
    for (WorkerThread& thread : threads)
        JoinWorkerThread(thread);
    EXPECT_EQ(work.ran.load(), 8);
    EXPECT_TRUE(work.elsewhere.load());
}

}  // namespace
