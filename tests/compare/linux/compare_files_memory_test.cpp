#include "tests/compare/report_lines.h"
#include "tests/other_process.h"
#include "tests/private_tmpfs.h"
#include "tests/writer_during_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;

struct Written {
    std::int64_t offset;
    std::string bytes;
};

// A file of size bytes that is holes but for the bytes written.
std::string WriteWithHoles(const TempDir& dir, const std::string& name, std::int64_t size,
                           const std::vector<Written>& writes)
{
    std::string path = dir.Path(name);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, size) != 0)
        ADD_FAILURE() << "cannot make " << path;
    for (const Written& write : writes) {
        if (pwrite(fd, write.bytes.data(), write.bytes.size(), write.offset) != static_cast<ssize_t>(write.bytes.size()))
            ADD_FAILURE() << "cannot write " << path;
    }
    close(fd);
    return path;
}

// The highest resident memory of this process so far.
std::int64_t PeakResidentBytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

// 16 TiB apparent, all holes but a few bytes: what the scan keeps while it
// goes follows the data and the threads, never the length (a result for
// each 4 MiB chunk would have been 700 MB). Measured in a child of its own,
// whose peak starts from what this process holds.
TEST(CompareFiles, KeepsItsMemoryToTheDataOfAHugeSparsePair)
{
    // Just under 16 TiB, the most ext4 takes at 4 KiB blocks.
    constexpr std::int64_t Size = (std::int64_t{16} << 40) - 4096;
    PrivateTmpfs memory(64 * MiB);
    TempDir disk;
    const TempDir& dir = memory.Mounted() ? memory.Folder() : disk;
    if (std::string why = WhyNoLease(dir.Write("probe", "")); !why.empty())
        GTEST_SKIP() << why << ": unleased files are scanned whole";
    const std::vector<Written> same{{0, "head"}, {Size / 2, "middle"}};
    std::string first = WriteWithHoles(dir, "first", Size, same);
    std::string second = WriteWithHoles(dir, "second", Size, same);
    if (first.empty() || ::testing::Test::HasFailure())
        GTEST_SKIP() << "no file of 16 TiB here";
    int fd = open(second.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, "x", 1, Size - 10), 1);
    close(fd);

    constexpr std::int64_t Bound = 64 * MiB;
    bool bounded = InAnotherProcess([&] {
        std::int64_t before = PeakResidentBytes();
        bool right = Compare(first, second) == Lines{DifferenceLine(Size - 10, 0, 'x')};
        std::int64_t grown = PeakResidentBytes() - before;
        std::printf("peak resident memory grew by %lld KiB\n", static_cast<long long>(grown / 1024));
        std::fflush(stdout);
        return right && grown < Bound;
    });
    EXPECT_TRUE(bounded);
}

}  // namespace
