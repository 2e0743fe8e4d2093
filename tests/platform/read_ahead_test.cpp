#include "platform/internal/read_ahead_system.h"
#include "platform/read_ahead.h"
#include "platform/run_time.h"

#include "tests/replaced_read_step.h"
#include "tests/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

int Open(const std::string& path) { return FileOpen(AnsiString::FromUtf8(path), fmOpenRead); }

// A scan waits on the reading: wherever it cannot or does not read, waiting
// must end at once, or the comparison would hang.
TEST(FileReadAhead, NeverWaitsWhereNothingIsRead)
{
    TempDir dir;
    std::string file = dir.Write("file", std::string(MiB, 'x'));
    int handle = Open(file);
    ASSERT_GE(handle, 0);

    FileReadAhead notStarted;
    notStarted.Await(100 * MiB);

    // Asked for twice the file: the read past its end fails.
    FileReadAhead pastTheEnd;
    bool started = pastTheEnd.Start(handle, 2 * MiB);
    EXPECT_EQ(started, SystemReadsAhead());
    pastTheEnd.Await(2 * MiB);

    FileReadAhead stopped;
    if (stopped.Start(handle, MiB))
        stopped.Stop();
    stopped.Await(MiB);
    FileClose(handle);
}

TEST(FileReadAhead, ReadsNoFurtherThanItsLeadPastWhatWasAwaited)
{
    if (!SystemReadsAhead())
        GTEST_SKIP() << "this system reads nothing ahead";
    TempDir dir;
    std::string file = dir.Write("file", std::string(4 * MiB, 'x'));
    int handle = Open(file);
    ASSERT_GE(handle, 0);
    FileReadAhead reading(MiB);
    ASSERT_TRUE(reading.Start(handle, 4 * MiB));

    reading.Await(MiB / 2);
    EXPECT_GE(reading.ReadSoFar(), MiB / 2);
    while (reading.ReadSoFar() < MiB + MiB / 2)
        std::this_thread::yield();
    EXPECT_EQ(reading.ReadSoFar(), MiB + MiB / 2) << "went past its lead";

    reading.Await(4 * MiB);
    EXPECT_EQ(reading.ReadSoFar(), 4 * MiB);
    FileClose(handle);
}

// Stopped while it waits for the scan to catch up: it ends at once.
TEST(FileReadAhead, StopsWhileWaitingForTheScan)
{
    TempDir dir;
    std::string file = dir.Write("file", std::string(4 * MiB, 'x'));
    int handle = Open(file);
    ASSERT_GE(handle, 0);
    FileReadAhead reading(MiB);
    if (reading.Start(handle, 4 * MiB)) {
        while (reading.ReadSoFar() < MiB)
            std::this_thread::yield();
        reading.Stop();
    }
    reading.Await(4 * MiB);
    FileClose(handle);
}

// The steps below read with no file behind them: none looks at the handle.

constexpr std::uint64_t NoFile = std::uint64_t{1} << 40;
std::atomic<unsigned> steps{0};
std::atomic<bool> released{false};

// A reader whose reads make no progress ends, and its waiter with it,
// however far the file goes.
TEST(FileReadAhead, EndsWhereItsReadsMakeNoProgress)
{
    if (!SystemReadsAhead())
        GTEST_SKIP() << "this system reads nothing ahead";
    const struct {
        const char* name;
        CacheReadStep step;
        unsigned mostSteps;
    } cases[] = {
        {"a failed read", [](int, std::uint64_t, std::uint64_t, ReadScratch&) {
             ++steps;
             return CacheRead{0, false};
         }, 1},
        {"reads interrupted for ever", [](int, std::uint64_t, std::uint64_t, ReadScratch&) {
             ++steps;
             return CacheRead{0, true};
         }, 16},
        {"the file's end long before its length", [](int, std::uint64_t offset, std::uint64_t length, ReadScratch&) {
             ++steps;
             return CacheRead{offset < 3 * MiB ? length : 0, false};
         }, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReplacedReadStep replaced(c.step);
        steps = 0;
        FileReadAhead reading;
        ASSERT_TRUE(reading.Start(-1, NoFile));
        reading.Await(NoFile);
        EXPECT_EQ(reading.ReadSoFar(), UINT64_MAX);
        reading.Stop();
        EXPECT_EQ(steps.load(), c.mostSteps);
    }
}

// The comparison stopped or a file changed: the reader reads no more, and
// no scan waits for it.
TEST(FileReadAhead, EndsWithTheFlagsItWasGiven)
{
    if (!SystemReadsAhead())
        GTEST_SKIP() << "this system reads nothing ahead";
    static std::atomic<bool> flag{false};
    ReplacedReadStep replaced([](int, std::uint64_t, std::uint64_t length, ReadScratch&) {
        ++steps;
        flag = true;  // turns during the first read
        return CacheRead{length, false};
    });
    for (std::size_t which = 0; which < 3; ++which) {
        SCOPED_TRACE("flag " + std::to_string(which));
        steps = 0;
        flag = false;
        std::atomic<bool> unset = false;
        ReadAheadEnds ends = {&unset, &unset, &unset};
        ends[which] = &flag;
        FileReadAhead reading;
        ASSERT_TRUE(reading.Start(-1, NoFile, ends));
        reading.Await(NoFile);
        EXPECT_EQ(reading.ReadSoFar(), UINT64_MAX);
        reading.Stop();
        EXPECT_EQ(steps.load(), 1u);
    }
}

// Abandoned while a read is under way, as when the verdict comes: the scan
// waiting on it goes on at once, and no read follows that one.
TEST(FileReadAhead, AbandonedLetsItsWaitersGoWithoutWaitingForTheRead)
{
    if (!SystemReadsAhead())
        GTEST_SKIP() << "this system reads nothing ahead";
    ReplacedReadStep replaced([](int, std::uint64_t, std::uint64_t length, ReadScratch&) {
        ++steps;
        steps.notify_all();
        released.wait(false);
        return CacheRead{length, false};
    });
    steps = 0;
    released = false;
    FileReadAhead reading;
    ASSERT_TRUE(reading.Start(-1, NoFile));
    std::thread scan([&] { reading.Await(NoFile); });
    steps.wait(0);
    reading.Abandon();
    scan.join();
    EXPECT_EQ(reading.ReadSoFar(), UINT64_MAX);
    released = true;
    released.notify_all();
    reading.Stop();
    EXPECT_EQ(steps.load(), 1u);
    EXPECT_EQ(reading.ReadSoFar(), UINT64_MAX) << "the finished read undid the abandon";
}

}  // namespace
