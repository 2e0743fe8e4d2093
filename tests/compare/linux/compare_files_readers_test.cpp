// Comparisons of pairs read from disk by the readers, where the readers
// fail, are stopped, or are no longer needed.

#include "platform/internal/read_ahead_system.h"
#include "platform/linux/read_ahead_sink.h"

#include "tests/compare/report_lines.h"
#include "tests/page_cache.h"
#include "tests/replaced_read_step.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

// Two files of size bytes, equal but for differences, out of the cache, and
// the lines their comparison gives.
class ColdPair {
public:
    ColdPair(std::size_t size, const std::vector<std::size_t>& differences)
    {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 7) >> 3);
        std::string changed = bytes;
        for (std::size_t offset : differences) {
            changed[offset] = static_cast<char>(changed[offset] ^ 0x5A);
            if (expected.size() < 10)
                expected.push_back(DifferenceLine(offset, static_cast<unsigned char>(bytes[offset]),
                                                  static_cast<unsigned char>(changed[offset])));
        }
        if (differences.size() > 10)
            expected.push_back(Stopped());
        if (differences.empty())
            expected.push_back(Identical());
        first = dir_.Write("first", bytes);
        second = dir_.Write("second", changed);
    }

    // False where the temporary folder keeps its files in the cache.
    bool Evict() const { return EvictFromCache(first) && EvictFromCache(second); }

private:
    TempDir dir_{"/var/tmp"};

public:
    std::string first;
    std::string second;
    Lines expected;
};

std::atomic<unsigned> stepsTaken{0};

// The readers only warm the cache: whatever their reads come to, the scan
// faults in what they did not read, and the report is the pair's own.
TEST(CompareFilesWithReaders, ReportsAPairWhoseReadsFail)
{
    const struct {
        const char* name;
        CacheReadStep step;
    } cases[] = {
        {"every read fails", [](int, std::uint64_t, std::uint64_t, ReadScratch&) {
             ++stepsTaken;
             return CacheRead{0, false};
         }},
        {"every read is interrupted", [](int, std::uint64_t, std::uint64_t, ReadScratch&) {
             ++stepsTaken;
             return CacheRead{0, true};
         }},
        {"reads fail past the first megabytes",
         [](int handle, std::uint64_t offset, std::uint64_t length, ReadScratch& scratch) {
             ++stepsTaken;
             return offset < 8 * MiB ? ReadIntoCache(handle, offset, length, scratch) : CacheRead{0, false};
         }},
        {"every other read is interrupted",
         [](int handle, std::uint64_t offset, std::uint64_t length, ReadScratch& scratch) {
             return ++stepsTaken % 2 == 0 ? CacheRead{0, true} : ReadIntoCache(handle, offset, length, scratch);
         }},
        {"no sink to send to, and every other read is interrupted",
         [](int handle, std::uint64_t offset, std::uint64_t length, ReadScratch& scratch) {
             return ++stepsTaken % 2 == 0 ? CacheRead{0, true}
                                          : ReadIntoCacheThrough(-1, handle, offset, length, scratch);
         }},
    };
    ColdPair pair(40 * MiB, {70000, 17 * MiB + 3, 40 * MiB - 1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!pair.Evict())
            GTEST_SKIP() << "the temporary folder keeps its files in the cache";
        ReplacedReadStep replaced(c.step);
        stepsTaken = 0;
        EXPECT_EQ(Compare(pair.first, pair.second), pair.expected);
        EXPECT_GT(stepsTaken.load(), 0u) << "no reader started: the case shows nothing";
    }
}

// Closing the window mid-scan, or a file changed meanwhile, ends the
// readers with the scan: no read past it.
TEST(CompareFilesWithReaders, ReadsNoMoreOnceTheComparisonIsStopped)
{
    static std::atomic<bool> stop{false};
    static std::atomic<unsigned> readsAfterStop{0};
    // The window closes during the third read; any read after it would
    // find a file system that no longer answers.
    CacheReadStep step = [](int handle, std::uint64_t offset, std::uint64_t length, ReadScratch& scratch) {
        if (stop.load()) {
            ++readsAfterStop;
            return CacheRead{0, true};
        }
        if (++stepsTaken == 3)
            stop = true;
        return ReadIntoCache(handle, offset, length, scratch);
    };
    ColdPair pair(40 * MiB, {40 * MiB - 1});
    if (!pair.Evict())
        GTEST_SKIP() << "the temporary folder keeps its files in the cache";
    ReplacedReadStep replaced(step);
    stepsTaken = 0;
    TStringList report;
    CompareFileContents(AnsiString::FromUtf8(pair.first), AnsiString::FromUtf8(pair.second), report, &stop);
    EXPECT_EQ(report.Count(), 0);
    EXPECT_TRUE(stop.load()) << "no reader started: the case shows nothing";
    // The other reader may be in its read as the flag turns.
    EXPECT_LE(readsAfterStop.load(), 1u);
}

}  // namespace
