#include "platform/file_buffer.h"

#include "tests/compare/report_lines.h"
#include "tests/other_process.h"
#include "tests/private_tmpfs.h"
#include "tests/writer_during_scan.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;

struct Written {
    std::int64_t offset;
    std::string bytes;
};

// A file of size bytes that is holes but for the bytes written.
std::string WriteWithHoles(const std::string& path, std::int64_t size, const std::vector<Written>& writes)
{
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

std::int64_t BlocksOf(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<std::int64_t>(status.st_blocks) : -1;
}

// Runs compare as nobody, who owns neither file and so gets no lease.
bool AsAnotherUser(const std::function<bool()>& compare)
{
    return InAnotherProcess([&] {
        constexpr uid_t Nobody = 65534;
        return setgroups(0, nullptr) == 0 && setgid(Nobody) == 0 && setuid(Nobody) == 0 && compare();
    });
}

// On a tmpfs, a fault on a hole through a mapping allocates a page for the
// file, where a read does not: a comparison leaves each file's blocks and
// the tmpfs's use as they were. Holes longer than a chunk, shorter ones,
// and one in the first 64 KiB, which is scanned before any hole is known;
// leased, and held without a lease, where no hole is known at all; on the
// tmpfs, and through a union over it, which maps the tmpfs's file.
TEST(CompareFiles, TakesNoMemoryOfATmpfsForTheHolesOfAPair)
{
    PrivateTmpfs memory(64 * MiB);
    if (!memory.Mounted())
        GTEST_SKIP() << memory.Why();
    UnionMount overTheTmpfs(memory.Folder());
    constexpr std::int64_t Size = 48 * MiB;
    const std::string Page(4096, 'p');
    const std::vector<Written> data{
        {0, "head"}, {32 * 1024, Page}, {MiB, std::string(64 * 1024, 'r')}, {4 * MiB, std::string(MiB, 's')},
        {20 * MiB, Page}, {Size - 4096, Page},
    };
    const Lines expected{DifferenceLine(20 * MiB + 7, 'p', 'x')};
    const struct {
        const char* name;
        std::string folder;
        bool asAnotherUser;
    } cases[] = {
        {"leased", memory.Folder().Path("."), false},
        {"held without a lease", memory.Folder().Path("."), true},
        {"through a union, leased", overTheTmpfs.Path(), false},
        {"through a union, held without a lease", overTheTmpfs.Path(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder.empty() || (c.asAnotherUser && geteuid() != 0)) {
            std::printf("skipped %s: only root can mount a union or compare as another user\n", c.name);
            continue;
        }
        std::string first = WriteWithHoles(c.folder + "/first", Size, data);
        std::string second = WriteWithHoles(c.folder + "/second", Size, data);
        int fd = open(second.c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, "x", 1, 20 * MiB + 7), 1);
        close(fd);
        auto comparedRight = [&] { return Compare(first, second) == expected; };
        std::int64_t firstBlocks = BlocksOf(first);
        std::int64_t secondBlocks = BlocksOf(second);
        std::int64_t used = memory.UsedBytes();
        EXPECT_TRUE(c.asAnotherUser ? AsAnotherUser(comparedRight) : comparedRight());
        EXPECT_EQ(BlocksOf(first), firstBlocks);
        EXPECT_EQ(BlocksOf(second), secondBlocks);
        EXPECT_EQ(memory.UsedBytes(), used);
        unlink(first.c_str());
        unlink(second.c_str());
    }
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
    std::string probe = dir.Write("probe", "");
    if (std::string why = WhyNoLease(probe); !why.empty())
        GTEST_SKIP() << why << ": unleased files are scanned whole";
    if (truncate(probe.c_str(), Size) != 0)
        GTEST_SKIP() << "no file of 16 TiB here";
    const std::vector<Written> same{{0, "head"}, {Size / 2, "middle"}};
    std::string first = WriteWithHoles(dir.Path("first"), Size, same);
    std::string second = WriteWithHoles(dir.Path("second"), Size, same);
    int fd = open(second.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, "x", 1, Size - 10), 1);
    close(fd);

    // A thread sanitizer's shadow leaves no room for such buffers.
    void* firstBuffer = AllocFileBuffer(Size);
    void* secondBuffer = AllocFileBuffer(Size);
    FreeFileBuffer(firstBuffer);
    FreeFileBuffer(secondBuffer);
    if (firstBuffer == nullptr || secondBuffer == nullptr)
        GTEST_SKIP() << "no room for two buffers of 16 TiB in this process's address space";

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
