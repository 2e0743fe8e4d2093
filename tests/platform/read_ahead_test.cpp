#include "platform/read_ahead.h"
#include "platform/run_time.h"

#include "tests/temp_dir.h"

#include <gtest/gtest.h>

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

}  // namespace
