#include "platform/run_time.h"
#include "platform/shared_extents.h"

#include "tests/loop_file_system.h"
#include "tests/reflinked_files.h"
#include "tests/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t Size = 16 * MiB;
constexpr std::uint64_t Half = Size / 2;
constexpr std::uint64_t NearTheEnd = Size - 100;

std::string Bytes(bool compressible) { return PairBytes(Size, compressible); }

bool WriteFile(const std::string& path, const std::string& bytes) { return WriteToDisk(path, bytes); }

bool ChangeOneByte(const std::string& path, std::uint64_t offset, bool writtenBack)
{
    return WriteByte(path, offset, '\xA5', writtenBack);
}

std::vector<FileRange> SharedExtentsOfFiles(const std::string& first, const std::string& second)
{
    int firstHandle = FileOpen(AnsiString::FromUtf8(first), fmOpenRead);
    int secondHandle = FileOpen(AnsiString::FromUtf8(second), fmOpenRead);
    std::vector<FileRange> shared;
    if (firstHandle >= 0 && secondHandle >= 0)
        shared = SharedExtents(firstHandle, secondHandle, Size, 64 * 1024);
    else
        ADD_FAILURE() << "cannot open " << first << " or " << second;
    if (firstHandle >= 0)
        FileClose(firstHandle);
    if (secondHandle >= 0)
        FileClose(secondHandle);
    return shared;
}

bool Covers(const std::vector<FileRange>& stretches, std::uint64_t offset, std::uint64_t length)
{
    for (const FileRange& stretch : stretches) {
        if (offset >= stretch.offset && offset < stretch.offset + stretch.length) {
            std::uint64_t covered = std::min(length, stretch.offset + stretch.length - offset);
            offset += covered;
            length -= covered;
        }
    }
    return length == 0;
}

bool Misses(const std::vector<FileRange>& stretches, std::uint64_t offset, std::uint64_t length)
{
    for (const FileRange& stretch : stretches) {
        if (offset < stretch.offset + stretch.length && stretch.offset < offset + length)
            return false;
    }
    return true;
}

std::string Listed(const std::vector<FileRange>& stretches)
{
    std::string listed;
    for (const FileRange& stretch : stretches)
        listed += " [" + std::to_string(stretch.offset) + ", +" + std::to_string(stretch.length) + ")";
    return listed.empty() ? " none" : listed;
}

// The pairs every file system is tried with: how the second file is made
// from the first, which bytes must be found shared and which must not.
struct PairCase {
    const char* name;
    std::function<bool(const std::string& first, const std::string& second)> makeSecond;
    FileRange shared;
    FileRange read;
};

// A page found not yet written back is read with the piece of the map
// around it.
constexpr std::uint64_t Piece = 2 * MiB;

const PairCase Pairs[] = {
    {"a whole copy that shares all", [](const std::string& first, const std::string& second) {
         return Clone(first, second, 0, 0);
     }, {0, Size}, {0, 0}},
    {"one byte changed near the end and written back", [](const std::string& first, const std::string& second) {
         return Clone(first, second, 0, 0) && ChangeOneByte(second, NearTheEnd, true);
     }, {0, Size - Piece}, {NearTheEnd, 1}},
    {"one byte changed near the end, not yet written back",
     [](const std::string& first, const std::string& second) {
         return Clone(first, second, 0, 0) && ChangeOneByte(second, NearTheEnd, false);
     }, {0, Size - Piece}, {NearTheEnd, 1}},
    {"sharing only its first half", [](const std::string& first, const std::string& second) {
         std::string bytes = Bytes(false);
         return WriteFile(second, bytes) && Clone(first, second, 0, Half);
     }, {0, Half}, {Half, Size - Half}},
    {"a plain copy", [](const std::string&, const std::string& second) {
         return WriteFile(second, Bytes(false));
     }, {0, 0}, {0, Size}},
};

void CheckPairs(const LoopFileSystem& system, const std::string& bytes, bool compressed)
{
    for (const PairCase& pair : Pairs) {
        SCOPED_TRACE(pair.name);
        std::string first = system.Path(std::string("first ") + pair.name);
        std::string second = system.Path(std::string("second ") + pair.name);
        ASSERT_TRUE(WriteFile(first, bytes));
        ASSERT_TRUE(pair.makeSecond(first, second));
        std::vector<FileRange> shared = SharedExtentsOfFiles(first, second);
        if (compressed) {
            // A compressed extent's address says nothing of which of its
            // bytes a file holds.
            EXPECT_TRUE(shared.empty()) << Listed(shared);
            continue;
        }
        EXPECT_TRUE(Covers(shared, pair.shared.offset, pair.shared.length)) << Listed(shared);
        EXPECT_TRUE(Misses(shared, pair.read.offset, pair.read.length)) << Listed(shared);
    }
}

TEST(SharedExtents, FindsWhatAReflinkedCopySharesOnXfs)
{
    LoopFileSystem system("xfs", "mkfs.xfs -q -m reflink=1");
    if (!system.Mounted())
        GTEST_SKIP() << system.Why();
    CheckPairs(system, Bytes(false), false);
}

TEST(SharedExtents, FindsWhatAReflinkedCopySharesOnBtrfs)
{
    LoopFileSystem system("btrfs", "mkfs.btrfs -q");
    if (!system.Mounted())
        GTEST_SKIP() << system.Why();
    CheckPairs(system, Bytes(false), false);
}

TEST(SharedExtents, TrustsNoCompressedExtent)
{
    LoopFileSystem system("btrfs", "mkfs.btrfs -q", "compress");
    if (!system.Mounted())
        GTEST_SKIP() << system.Why();
    CheckPairs(system, Bytes(true), true);
}

// Where trusting the map takes writing the pages back first, a pair with
// more than a few megabytes not yet written back is read instead; where
// the cache tells which pages those are, only they are read.
TEST(SharedExtents, WritesBackNoMoreThanAFewMegabytes)
{
    const struct {
        const char* name;
        const char* type;
        const char* mkfs;
        bool someShared;
    } systems[] = {
        {"btrfs", "btrfs", "mkfs.btrfs -q", false},
        {"xfs", "xfs", "mkfs.xfs -q -m reflink=1", true},
    };
    for (const auto& s : systems) {
        SCOPED_TRACE(s.name);
        LoopFileSystem system(s.type, s.mkfs);
        if (!system.Mounted()) {
            std::printf("skipped %s: %s\n", s.name, system.Why().c_str());
            continue;
        }
        std::string first = system.Path("first");
        std::string second = system.Path("second");
        ASSERT_TRUE(WriteFile(first, Bytes(false)));
        ASSERT_TRUE(Clone(first, second, 0, 0));
        // 9 MiB of each file written again, the same bytes, not yet on disk.
        std::string again = Bytes(false).substr(0, 9 * MiB);
        for (const std::string& path : {first, second}) {
            int fd = open(path.c_str(), O_WRONLY);
            ASSERT_EQ(pwrite(fd, again.data(), again.size(), 0), static_cast<ssize_t>(again.size()));
            close(fd);
        }
        std::vector<FileRange> shared = SharedExtentsOfFiles(first, second);
        EXPECT_EQ(!shared.empty(), s.someShared) << Listed(shared);
        EXPECT_TRUE(Misses(shared, 0, 9 * MiB)) << Listed(shared);
    }
}

// Copies on a file system that shares no extents, and the same file under
// two names' worth of FileOpen on the temporary folder, share nothing.
TEST(SharedExtents, FindsNothingWhereNoExtentIsShared)
{
    TempDir dir;
    std::string bytes = Bytes(false);
    std::string first = dir.Path("first");
    std::string second = dir.Path("second");
    ASSERT_TRUE(WriteFile(first, bytes));
    // A reflink where the folder's file system makes one, a plain copy elsewhere.
    if (!Clone(first, second, 0, 0)) {
        ASSERT_TRUE(WriteFile(second, bytes));
    }
    int firstHandle = FileOpen(AnsiString::FromUtf8(first), fmOpenRead);
    int secondHandle = FileOpen(AnsiString::FromUtf8(second), fmOpenRead);
    ASSERT_GE(firstHandle, 0);
    ASSERT_GE(secondHandle, 0);
    EXPECT_TRUE(SharedExtents(firstHandle, secondHandle, 0, 1).empty()) << "no length";
    EXPECT_TRUE(SharedExtents(firstHandle, -1, Size, 1).empty()) << "a handle not open";
    FileClose(firstHandle);
    FileClose(secondHandle);
}

// Two file systems made alike place their first files alike: a copy on
// each, of bytes that differ, maps to the same addresses, each on its own
// disk.
TEST(SharedExtents, ComparesNoAddressesOfTwoFileSystems)
{
    LoopFileSystem one("xfs", "mkfs.xfs -q -m reflink=1");
    LoopFileSystem other("xfs", "mkfs.xfs -q -m reflink=1");
    if (!one.Mounted() || !other.Mounted())
        GTEST_SKIP() << one.Why() << other.Why();
    std::string bytes = Bytes(false);
    std::string changed = bytes;
    changed[0] = static_cast<char>(~changed[0]);
    ASSERT_TRUE(WriteFile(one.Path("original"), bytes));
    ASSERT_TRUE(WriteFile(other.Path("original"), changed));
    for (const LoopFileSystem* system : {&one, &other})
        ASSERT_TRUE(Clone(system->Path("original"), system->Path("copy"), 0, 0));
    EXPECT_TRUE(SharedExtentsOfFiles(one.Path("copy"), other.Path("copy")).empty());
}

// Where the kernel has no cachestat, a byte written a moment ago is still
// found: the map is taken once the pages are written back.
TEST(SharedExtents, FindsAByteNotWrittenBackWithoutCachestat)
{
    LoopFileSystem system("xfs", "mkfs.xfs -q -m reflink=1");
    if (!system.Mounted())
        GTEST_SKIP() << system.Why();
    std::string first = system.Path("first");
    std::string second = system.Path("second");
    ASSERT_TRUE(WriteFile(first, Bytes(false)));
    ASSERT_TRUE(Clone(first, second, 0, 0));
    ASSERT_TRUE(ChangeOneByte(second, NearTheEnd, false));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // cachestat answers ENOSYS, as on kernels before it.
        constexpr unsigned CachestatCall = 451;
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, CachestatCall, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(2);
        std::vector<FileRange> shared = SharedExtentsOfFiles(first, second);
        _exit(Misses(shared, NearTheEnd, 1) && Covers(shared, 0, Size / 2) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no seccomp filter could be set here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// shortRuns blocks of 8 KiB, each a byte of data and a hole after it, then
// 16 MiB of data, a hole of 16 MiB, a block of data and a hole of 8 MiB to
// the end; on disk.
constexpr std::uint64_t PastTheRuns(unsigned shortRuns) { return shortRuns * std::uint64_t{8192}; }

bool WriteRunsAndHoles(const std::string& path, unsigned shortRuns)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool written = fd >= 0;
    for (unsigned run = 0; written && run < shortRuns; ++run)
        written = pwrite(fd, "r", 1, static_cast<off_t>(PastTheRuns(run))) == 1;
    std::string data = Bytes(false);
    auto from = static_cast<off_t>(PastTheRuns(shortRuns));
    written = written && pwrite(fd, data.data(), data.size(), from) == static_cast<ssize_t>(data.size()) &&
              pwrite(fd, "e", 1, from + static_cast<off_t>(32 * MiB)) == 1 &&
              ftruncate(fd, from + static_cast<off_t>(40 * MiB)) == 0 && fsync(fd) == 0;
    if (fd >= 0)
        close(fd);
    return written;
}

// How long reading the whole of the file's map takes, the way the looks
// read it.
std::chrono::nanoseconds MapReadTime(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return std::chrono::hours(1);
    constexpr std::uint32_t PerCall = 256;
    std::vector<std::uint64_t> request((sizeof(fiemap) + PerCall * sizeof(fiemap_extent) + 7) / 8);
    auto* map = reinterpret_cast<fiemap*>(request.data());
    auto start = std::chrono::steady_clock::now();
    for (std::uint64_t at = 0;;) {
        std::memset(map, 0, sizeof(fiemap));
        map->fm_start = at;
        map->fm_length = FIEMAP_MAX_OFFSET - at;
        map->fm_extent_count = PerCall;
        if (ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0)
            break;
        const fiemap_extent& last = map->fm_extents[map->fm_mapped_extents - 1];
        if ((last.fe_flags & FIEMAP_EXTENT_LAST) != 0 || last.fe_logical + last.fe_length <= at)
            break;
        at = last.fe_logical + last.fe_length;
    }
    auto took = std::chrono::steady_clock::now() - start;
    close(fd);
    return took;
}

// Holes found in offset order, up to a bound: the first of those expected.
bool FirstOf(const std::vector<FileRange>& found, const std::vector<FileRange>& expected)
{
    if (found.size() > expected.size())
        return false;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i].offset != expected[i].offset || found[i].length != expected[i].length)
            return false;
    }
    return true;
}

// A sparse file and its reflinked copy, as a comparison asks about them:
// from one walk of each map, what they share is what SharedExtents finds,
// and their holes are what FileHoles finds. With many short holes in
// front, which cost the search for holes no seek, what they share past
// them is still found, where the walk ends within the few milliseconds
// that each search takes at most.
TEST(HolesAndSharedExtents, FindsWhatTheSearchesApartFind)
{
    const struct {
        const char* name;
        unsigned shortRuns;
    } layouts[] = {
        {"long holes alone", 0},
        {"300 short holes first", 300},
    };
    for (const auto& s : ReflinkingFileSystems) {
        SCOPED_TRACE(s.name);
        LoopFileSystem system(s.type, s.mkfs);
        if (!system.Mounted()) {
            std::printf("skipped %s: %s\n", s.name, system.Why().c_str());
            continue;
        }
        for (const auto& layout : layouts) {
            SCOPED_TRACE(layout.name);
            std::string first = system.Path(std::string("first ") + layout.name);
            std::string second = system.Path(std::string("second ") + layout.name);
            ASSERT_TRUE(WriteRunsAndHoles(first, layout.shortRuns));
            ASSERT_TRUE(Clone(first, second, 0, 0));
            int firstHandle = FileOpen(AnsiString::FromUtf8(first), fmOpenRead);
            int secondHandle = FileOpen(AnsiString::FromUtf8(second), fmOpenRead);
            ASSERT_GE(firstHandle, 0);
            ASSERT_GE(secondHandle, 0);
            std::uint64_t data = PastTheRuns(layout.shortRuns);
            std::uint64_t length = data + 40 * MiB;
            // Each look gives up after a few milliseconds: half of that is
            // left for a loaded machine.
            bool inTime = MapReadTime(first) < std::chrono::microseconds(2500) &&
                          MapReadTime(second) < std::chrono::microseconds(2500);
            HolesAndShared found = HolesAndSharedExtents(firstHandle, secondHandle, length, 4 * MiB, MiB);
            std::vector<FileRange> shared = SharedExtents(firstHandle, secondHandle, length, MiB);
            FileClose(firstHandle);
            FileClose(secondHandle);

            // A look at a map that runs out of time leaves the rest to the
            // scan: it finds less, never what is not shared.
            EXPECT_TRUE(Misses(found.shared, data + 16 * MiB, 24 * MiB)) << Listed(found.shared);
            if (!inTime) {
                std::printf("%s, %s: the maps take too long to read here for what was found to be checked\n",
                            s.name, layout.name);
                continue;
            }
            EXPECT_EQ(Listed(found.shared), Listed(shared));
            EXPECT_TRUE(Covers(found.shared, data, 16 * MiB)) << Listed(found.shared);
            const std::vector<FileRange> holes = {{data + 16 * MiB, 16 * MiB},
                                                  {data + 32 * MiB + 4096, 8 * MiB - 4096}};
            for (const std::vector<FileRange>* inFile : {&found.firstHoles, &found.secondHoles}) {
                if (layout.shortRuns == 0)
                    EXPECT_EQ(Listed(*inFile), Listed(holes));
                else
                    EXPECT_TRUE(FirstOf(*inFile, holes)) << Listed(*inFile);
            }
        }
    }
}

}  // namespace
