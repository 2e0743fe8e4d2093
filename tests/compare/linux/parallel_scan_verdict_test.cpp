#include "compare/parallel_scan.h"

#include "platform/file_buffer.h"
#include "platform/run_time.h"

#include "tests/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <span>
#include <string>

namespace {

// A thread waiting for the bytes of a chunk that the verdict no longer
// needs stops waiting as soon as it is known, and touches none of them:
// here they are cut from under their mappings, and a touch would fault.
TEST(ParallelScanVerdict, WaitsForAndTouchesNothingPastIt)
{
    constexpr std::size_t Size = 8 << 20;
    constexpr std::uint64_t Chunk = 256 << 10;
    TempDir dir;
    std::string bytes(Size, '\x11');
    std::string first = dir.Write("first", bytes);
    for (std::size_t i = 0; i < 11; ++i)
        bytes[Chunk + i * 1000] = '\x22';  // all in the chunk after the first stretch
    std::string second = dir.Write("second", bytes);
    int handles[2] = {FileOpen(AnsiString::FromUtf8(first), fmOpenRead),
                      FileOpen(AnsiString::FromUtf8(second), fmOpenRead)};
    void* buffers[2] = {AllocFileBuffer(Size), AllocFileBuffer(Size)};
    for (int i = 0; i < 2; ++i) {
        ASSERT_GE(handles[i], 0);
        ASSERT_EQ(FileRead(handles[i], buffers[i], Size), static_cast<std::int64_t>(Size));
    }
    ASSERT_EQ(truncate(first.c_str(), 2 * Chunk), 0);
    ASSERT_EQ(truncate(second.c_str(), 2 * Chunk), 0);

    std::atomic<bool> verdictKnown = false;
    std::atomic<unsigned> toldOfVerdict = 0;
    const MemoryRange ranges[] = {{buffers[0], Size}, {buffers[1], Size}};
    ParallelScanOptions options;
    options.sharing = {2, false};
    options.chunkLength = Chunk;
    options.firstStretch = Chunk;
    options.guarded = ranges;
    // Bytes past the chunk with the differences come only once the verdict
    // is known, as from a reader abandoned then; the differences are looked
    // at only once the other thread waits for them.
    std::atomic<bool> waitingPast = false;
    options.beforeScanning = [&](std::uint64_t end) {
        if (end > 2 * Chunk) {
            waitingPast = true;
            waitingPast.notify_all();
            verdictKnown.wait(false);
        } else if (end > Chunk) {
            waitingPast.wait(false);
        }
    };
    options.verdictKnown = [&] {
        ++toldOfVerdict;
        verdictKnown = true;
        verdictKnown.notify_all();
    };
    ParallelScanResult result = ScanDifferencesInParallel(
        {static_cast<const unsigned char*>(buffers[0]), Size}, {static_cast<const unsigned char*>(buffers[1]), Size},
        options);
    EXPECT_EQ(result.end, ScanEnd::Completed);
    EXPECT_EQ(result.scan.count, DifferenceLimit);
    EXPECT_TRUE(result.scan.more);
    EXPECT_EQ(toldOfVerdict.load(), 1u);
    for (int i = 0; i < 2; ++i) {
        FreeFileBuffer(buffers[i]);
        FileClose(handles[i]);
    }
}

}  // namespace
