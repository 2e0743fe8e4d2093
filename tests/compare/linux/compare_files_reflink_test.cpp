/*
 * Checks that comparing two files which share disk blocks through reflinks gives the report that
 * the same bytes give in plain files, and that a shared copy stays almost wholly out of the page
 * cache. A table couples lists of byte changes with functions that build the second file from the
 * first. CheckReports applies the same changes to a string in memory to get the expected report,
 * then compares the real files before and after evicting them from the cache. The tests need a
 * loop file system mounted first, and pass over any that cannot be mounted.
 */
#include "tests/compare/report_lines.h"
#include "tests/loop_file_system.h"
#include "tests/page_cache.h"
#include "tests/reflinked_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
// Long enough for every path of a scan from disk: threads, the cache asked,
// mappings given back as it goes.
constexpr std::uint64_t Size = 40 * MiB;

// A copy of the first file's bytes with some of them changed.
struct Change {
    // Must lie below Size: it indexes a string of that length with no bounds check.
    std::uint64_t offset;
    char byte;
};

// How the second file of a pair is made from the first; what it holds is
// the first's bytes with changes, whatever shares what.
struct PairCase {
    const char* name;
    std::vector<Change> changes;
    // Must leave in the second file exactly the first's bytes with the changes applied, since the
    // expected report is computed from the list alone. False means the pair could not be built and
    // ends the test.
    std::function<bool(const std::string& first, const std::string& second, const std::vector<Change>& changes)>
        makeSecond;
};

bool CloneAndWrite(const std::string& first, const std::string& second, const std::vector<Change>& changes,
                   bool writtenBack)
{
    if (!Clone(first, second, 0, 0))
        return false;
    for (const Change& change : changes) {
        if (!WriteByte(second, change.offset, change.byte, writtenBack))
            return false;
    }
    return true;
}

const PairCase Pairs[] = {
    {"a whole copy that shares all", {},
     [](const std::string& first, const std::string& second, const std::vector<Change>& changes) {
         return CloneAndWrite(first, second, changes, true);
     }},
    {"one byte changed near the end and written back", {{Size - 100, '\x5A'}},
     [](const std::string& first, const std::string& second, const std::vector<Change>& changes) {
         return CloneAndWrite(first, second, changes, true);
     }},
    {"one byte changed near the end, not yet written back", {{Size - 100, '\x5A'}},
     [](const std::string& first, const std::string& second, const std::vector<Change>& changes) {
         return CloneAndWrite(first, second, changes, false);
     }},
    {"eleven bytes changed, some not yet written back, in and around shared stretches",
     {{0, 'a'}, {70000, 'b'}, {8 * MiB - 1, 'c'}, {8 * MiB, 'd'}, {9 * MiB, 'e'}, {13 * MiB + 3, 'f'},
      {20 * MiB, 'g'}, {21 * MiB, 'h'}, {30 * MiB, 'i'}, {33 * MiB, 'j'}, {Size - 1, 'k'}},
     [](const std::string& first, const std::string& second, const std::vector<Change>& changes) {
         // Splits the list by position, so it needs at least five entries: those from 0 to 9 MiB
         // are written back, while the six from 13 MiB + 3 to Size - 1 are not.
         std::vector<Change> early(changes.begin(), changes.begin() + 5);
         if (!CloneAndWrite(first, second, early, true))
             return false;
         for (auto late = changes.begin() + 5; late != changes.end(); ++late) {
             if (!WriteByte(second, late->offset, late->byte, false))
                 return false;
         }
         return true;
     }},
    {"sharing only its first half, a byte changed in the other", {{Size / 2 + 12345, '\x01'}},
     [](const std::string& first, const std::string& second, const std::vector<Change>& changes) {
         int fd = open(first.c_str(), O_RDONLY);
         std::string bytes(Size, '\0');
         // A short read counts as a failure, and the && chain below then stops before anything is
         // written.
         bool read = fd >= 0 && pread(fd, bytes.data(), Size, 0) == static_cast<ssize_t>(Size);
         if (fd >= 0)
             close(fd);
         for (const Change& change : changes)
             bytes[change.offset] = change.byte;
         // The clone comes last and replaces the first half, so a change survives only at or past
         // Size / 2; the one here is at 20971520 + 12345 = 20983865.
         return read && WriteToDisk(second, bytes) && Clone(first, second, 0, Size / 2);
     }},
};

// Each pair reports what the same bytes in plain files report, read from
// disk and then from the cache.
void CheckReports(const LoopFileSystem& system, bool compressible)
{
    std::string bytes = PairBytes(Size, compressible);
    for (const PairCase& pair : Pairs) {
        SCOPED_TRACE(pair.name);
        std::string changed = bytes;
        for (const Change& change : pair.changes)
            changed[change.offset] = change.byte;
        Lines plain = CompareBytes(bytes, changed);
        // An empty report is what a comparison without a verdict gives; with it as the expected
        // value, the checks below would pass without proving anything.
        ASSERT_FALSE(plain.empty());

        std::string first = system.Path(std::string("first ") + pair.name);
        std::string second = system.Path(std::string("second ") + pair.name);
        ASSERT_TRUE(WriteToDisk(first, bytes));
        ASSERT_TRUE(pair.makeSecond(first, second, pair.changes));
        // Has to come before the eviction, while bytes not yet written back can still be pending.
        EXPECT_EQ(Compare(first, second), plain) << "as written";
        ASSERT_TRUE(EvictFromCache(first) && EvictFromCache(second));
        EXPECT_EQ(Compare(first, second), plain) << "from disk";
        EXPECT_EQ(Compare(first, second), plain) << "from the cache";
    }
}

TEST(CompareFiles, ReportsReflinkedPairsAsPlainFilesOnXfs)
{
    LoopFileSystem system("xfs", "mkfs.xfs -q -m reflink=1");
    if (!system.Mounted())
        GTEST_SKIP() << system.Why();
    CheckReports(system, false);
}

TEST(CompareFiles, ReportsReflinkedPairsAsPlainFilesOnBtrfs)
{
    LoopFileSystem system("btrfs", "mkfs.btrfs -q");
    if (!system.Mounted())
        GTEST_SKIP() << system.Why();
    CheckReports(system, false);
}

TEST(CompareFiles, ReportsCompressedReflinkedPairsAsPlainFiles)
{
    LoopFileSystem system("btrfs", "mkfs.btrfs -q", "compress");
    if (!system.Mounted())
        GTEST_SKIP() << system.Why();
    CheckReports(system, true);
}

// The pages of the file in the page cache, found without reading any.
std::uint64_t CachedBytes(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    struct stat status {};
    // Failure gives the largest value, so a caller checking an upper bound fails instead of
    // passing on a file that was never measured.
    if (fd < 0 || fstat(fd, &status) != 0)
        return ~std::uint64_t{0};
    auto length = static_cast<std::size_t>(status.st_size);
    void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    // The mapping keeps its own reference to the file, so the descriptor is not needed for
    // mincore.
    close(fd);
    if (mapped == MAP_FAILED)
        return ~std::uint64_t{0};
    auto pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // One entry per page, rounded up: with 4096-byte pages, a length of 4097 needs two.
    std::vector<unsigned char> resident((length + pageSize - 1) / pageSize);
    std::uint64_t cached = 0;
    if (mincore(mapped, length, resident.data()) == 0) {
        for (unsigned char page : resident)
            cached += (page & 1) * pageSize;
    }
    munmap(mapped, length);
    return cached;
}

// What both files share on disk is never read: of a whole copy compared
// from disk, no more than a few megabytes of either file reach the cache.
TEST(CompareFiles, LeavesWhatAReflinkedPairSharesOutOfTheCache)
{
    constexpr std::uint64_t MostCached = 4 * MiB;
    for (const auto& s : ReflinkingFileSystems) {
        SCOPED_TRACE(s.name);
        LoopFileSystem system(s.type, s.mkfs, "", 2048 * MiB);
        if (!system.Mounted()) {
            std::printf("skipped %s: %s\n", s.name, system.Why().c_str());
            // Goes on to the next file system, where GTEST_SKIP would return from the test and
            // leave the rest untried.
            continue;
        }
        std::string first = system.Path("first");
        std::string second = system.Path("second");
        ASSERT_TRUE(WriteToDisk(first, PairBytes(256 * MiB, false)));
        ASSERT_TRUE(Clone(first, second, 0, 0));
        // Building the files can itself leave their pages in the cache, which would be counted
        // against the bound below.
        ASSERT_TRUE(EvictFromCache(first) && EvictFromCache(second));
        // Without this verdict the low counts would mean little: a comparison that gave up early
        // would cache little too.
        EXPECT_EQ(Compare(first, second), Lines{Identical()});
        EXPECT_LE(CachedBytes(first), MostCached);
        EXPECT_LE(CachedBytes(second), MostCached);
    }
}

}  // namespace
