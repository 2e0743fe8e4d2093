#include "compare/parallel_scan.h"

#include "platform/file_buffer.h"
#include "platform/run_time.h"

#include "tests/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <span>
#include <string>
#include <vector>

namespace {

// Two files mapped into file buffers, the second one later cut short.
class MappedPair : public testing::Test {
protected:
    static constexpr std::size_t Size = 8 << 20;

    void SetUp() override
    {
        std::string bytes(Size, '\x11');
        paths_[0] = dir_.Write("first", bytes);
        for (std::size_t i = 0; i < 11; ++i)
            bytes[i] = '\x22';
        paths_[1] = dir_.Write("second", bytes);
        paths_[2] = dir_.Write("third", std::string(Size, '\x11'));
        for (int i = 0; i < 3; ++i) {
            handles_[i] = FileOpen(AnsiString::FromUtf8(paths_[i]), fmOpenRead);
            ASSERT_GE(handles_[i], 0);
            buffers_[i] = AllocFileBuffer(Size);
            ASSERT_EQ(FileRead(handles_[i], buffers_[i], Size), static_cast<std::int64_t>(Size));
        }
    }

    void TearDown() override
    {
        for (int i = 0; i < 3; ++i) {
            FreeFileBuffer(buffers_[i]);
            if (handles_[i] >= 0)
                FileClose(handles_[i]);
        }
    }

    std::span<const unsigned char> Mapped(int i) const
    {
        return {static_cast<const unsigned char*>(buffers_[i]), Size};
    }

    // The first file is scanned over its first firstLength bytes, as a
    // shorter file would be; both whole buffers stay guarded.
    ParallelScanResult Scan(int first, int second, bool contiguous, std::size_t firstLength = Size) const
    {
        return ScanGuarded(Mapped(first).first(firstLength), Mapped(second), {buffers_[first], buffers_[second]},
                           contiguous);
    }

    // The two runs on two threads, in small chunks, both whole buffers
    // guarded.
    static ParallelScanResult ScanGuarded(std::span<const unsigned char> first, std::span<const unsigned char> second,
                                          std::array<const void*, 2> buffers, bool contiguous)
    {
        const MemoryRange ranges[] = {{buffers[0], Size}, {buffers[1], Size}};
        ParallelScanOptions options;
        options.sharing.workers = 2;
        options.sharing.contiguousParts = contiguous;
        options.chunkLength = 256 << 10;
        options.firstStretch = 256 << 10;
        options.guarded = ranges;
        return ScanDifferencesInParallel(first, second, options);
    }

    // Cuts a mapped file to three quarters: its last pages are gone, in the
    // part the started thread scans when each has a contiguous part.
    void Shrink(int i) const { ASSERT_EQ(truncate(paths_[i].c_str(), Size / 4 * 3), 0); }

    TempDir dir_;
    std::string paths_[3];
    int handles_[3] = {-1, -1, -1};
    void* buffers_[3] = {};
};

TEST_F(MappedPair, AFaultInAWorkersChunkGivesNoResult)
{
    Shrink(2);
    for (bool contiguous : {false, true}) {
        SCOPED_TRACE(contiguous ? "contiguous" : "shared");
        ParallelScanResult result = Scan(0, 2, contiguous);
        EXPECT_EQ(result.end, ScanEnd::Faulted);
        EXPECT_EQ(result.threadsStarted, 1u);
    }
}

// The longer file's bytes past the shorter one's length are never read, so
// pages lost there leave the verdict: the manual pages promise it.
TEST_F(MappedPair, AFaultPastTheShorterLengthLeavesTheResult)
{
    Shrink(2);
    for (bool contiguous : {false, true}) {
        SCOPED_TRACE(contiguous ? "contiguous" : "shared");
        ParallelScanResult result = Scan(0, 2, contiguous, Size / 2);
        EXPECT_EQ(result.end, ScanEnd::Completed);
        EXPECT_EQ(result.scan.count, 0u);
        EXPECT_EQ(result.threadsStarted, 1u);
    }
}

// Bytes that cannot be read past the eleventh difference take no verdict
// away: the report is true of what was read. Short of it, there is none.
struct FaultCase {
    const char* name;
    std::vector<std::size_t> differences;  // offsets where the first file differs
    std::size_t cut;                        // the second file's length once cut
    ScanEnd end;
};

void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.name; }

class FaultPastTheVerdict : public MappedPair, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultPastTheVerdict, KeepsTheVerdictOnlyWhereItLiesBeforeTheFault)
{
    const FaultCase& row = GetParam();
    std::string bytes(Size, '\x11');
    for (std::size_t offset : row.differences)
        bytes[offset] = '\x33';
    std::string path = dir_.Write("differing", bytes);
    int handle = FileOpen(AnsiString::FromUtf8(path), fmOpenRead);
    ASSERT_GE(handle, 0);
    void* buffer = AllocFileBuffer(Size);
    ASSERT_EQ(FileRead(handle, buffer, Size), static_cast<std::int64_t>(Size));
    ASSERT_EQ(truncate(paths_[2].c_str(), static_cast<off_t>(row.cut)), 0);

    for (bool contiguous : {false, true}) {
        SCOPED_TRACE(contiguous ? "contiguous" : "shared");
        ParallelScanResult result = ScanGuarded({static_cast<const unsigned char*>(buffer), Size}, Mapped(2),
                                                {buffer, buffers_[2]}, contiguous);
        EXPECT_EQ(result.end, row.end);
        if (row.end == ScanEnd::Completed) {
            ASSERT_EQ(result.scan.count, DifferenceLimit);
            EXPECT_TRUE(result.scan.more);
            for (unsigned i = 0; i < DifferenceLimit; ++i)
                EXPECT_EQ(result.scan.differences[i].offset, row.differences[i]);
        }
    }
    FreeFileBuffer(buffer);
    FileClose(handle);
}

std::vector<std::size_t> TenFirstAnd(std::vector<std::size_t> more)
{
    std::vector<std::size_t> offsets{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    offsets.insert(offsets.end(), more.begin(), more.end());
    return offsets;
}

constexpr std::size_t MiB = 1 << 20;

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultPastTheVerdict,
    testing::Values(FaultCase{"EleventhInAnEarlierChunk", TenFirstAnd({MiB + 5}), 6 * MiB, ScanEnd::Completed},
                    FaultCase{"EleventhInTheFaultedChunkBeforeTheFault", TenFirstAnd({6 * MiB + 1000}),
                              6 * MiB + 128 * 1024, ScanEnd::Completed},
                    FaultCase{"EleventhInTheFirstStretchBeforeTheFault", TenFirstAnd({100}), 128 * 1024,
                              ScanEnd::Completed},
                    FaultCase{"TenBeforeTheFault", TenFirstAnd({}), 6 * MiB, ScanEnd::Faulted},
                    FaultCase{"EleventhPastTheFault", TenFirstAnd({7 * MiB}), 6 * MiB, ScanEnd::Faulted},
                    FaultCase{"EleventhInTheFaultedChunkPastTheFault", TenFirstAnd({6 * MiB + 200 * 1024}),
                              6 * MiB + 128 * 1024, ScanEnd::Faulted}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(MappedPair, AnEarlyEndTouchesNothingFurther)
{
    // The second file differs eleven times in its first bytes, far before
    // the part cut off.
    Shrink(1);
    ParallelScanResult early = Scan(0, 1, true);
    EXPECT_EQ(early.end, ScanEnd::Completed);
    EXPECT_EQ(early.scan.count, DifferenceLimit);
    EXPECT_TRUE(early.scan.more);
    EXPECT_EQ(early.threadsStarted, 0u);
}

}  // namespace
