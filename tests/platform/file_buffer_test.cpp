/*
 * Checks that reading a mapped buffer whose file was cut makes RunGuarded return false instead of
 * ending the process, and ends the run of the faulting thread alone. Both tests load files full of
 * ones, cut one while it is held open, and add up the bytes with Sum inside guarded runs.
 */
#include "platform/file_buffer.h"
#include "platform/run_time.h"

#include "tests/platform/cut_held_file.h"
#include "tests/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

AnsiString PathOf(const std::string& utf8) { return AnsiString::FromUtf8(utf8); }

// The work given to RunGuarded. The total stays in the object and is added to, so a new run takes
// a new Sum; with bytes of 1 a whole run totals the length.
struct Sum {
    const unsigned char* bytes;
    std::size_t length;
    unsigned total;

    void operator()()
    {
        for (std::size_t i = 0; i < length; ++i)
            total += bytes[i];
    }
};

TEST(RunGuarded, TurnsAFileTruncatedWhileMappedIntoAFailedRun)
{
    TempDir dir;
    constexpr std::size_t Size = 1 << 20;
    std::string file = dir.Write("file", std::string(Size, '\x01'));
    int handle = FileOpen(PathOf(file), fmOpenRead);
    ASSERT_GE(handle, 0);
    void* buffer = LoadFileBuffer(handle, Size);
    ASSERT_NE(buffer, nullptr);

    const MemoryRange ranges[] = {{buffer, Size}};
    Sum whole{static_cast<const unsigned char*>(buffer), Size, 0};
    // Passes before the cut, so that the failures below are owed to the cut and not to the buffer
    // or its range.
    EXPECT_TRUE(RunGuarded(ranges, whole));
    EXPECT_EQ(whole.total, Size);

    if (!CutHeldFile(file))
        GTEST_SKIP() << "a held file cannot be cut here";
    Sum vanished{static_cast<const unsigned char*>(buffer), Size, 0};
    EXPECT_FALSE(RunGuarded(ranges, vanished));

    // The signal mask came back: a second fault is caught the same way.
    Sum again{static_cast<const unsigned char*>(buffer), Size, 0};
    EXPECT_FALSE(RunGuarded(ranges, again));

    FreeFileBuffer(buffer);
    FileClose(handle);
}

// Each thread's fault ends only its own run, even while another thread's
// guarded run over a sound file goes on.
TEST(RunGuarded, EndsOnlyTheRunOfTheThreadThatFaulted)
{
    TempDir dir;
    constexpr std::size_t Size = 1 << 20;
    std::string sound = dir.Write("sound", std::string(Size, '\x01'));
    std::string shrinking = dir.Write("shrinking", std::string(Size, '\x01'));
    int soundHandle = FileOpen(PathOf(sound), fmOpenRead);
    int shrinkingHandle = FileOpen(PathOf(shrinking), fmOpenRead);
    ASSERT_GE(soundHandle, 0);
    ASSERT_GE(shrinkingHandle, 0);
    void* soundBuffer = LoadFileBuffer(soundHandle, Size);
    void* shrinkingBuffer = LoadFileBuffer(shrinkingHandle, Size);
    ASSERT_NE(soundBuffer, nullptr);
    ASSERT_NE(shrinkingBuffer, nullptr);
    if (!CutHeldFile(shrinking))
        GTEST_SKIP() << "a held file cannot be cut here";

    // Both runs are given both ranges, so the address of a fault alone does not tell whose run it
    // should end.
    const MemoryRange ranges[] = {{soundBuffer, Size}, {shrinkingBuffer, Size}};
    std::atomic<bool> soundRunStarted = false;
    std::atomic<bool> faultTaken = false;
    bool soundCompleted = false;
    Sum soundSum{static_cast<const unsigned char*>(soundBuffer), Size, 0};
    std::thread soundThread([&] {
        // Waits inside the guarded run, so that this run is open while the other thread faults,
        // and reads its bytes only afterwards.
        auto waitThenAddUp = [&] {
            soundRunStarted = true;
            while (!faultTaken)
                std::this_thread::yield();
            soundSum();
        };
        soundCompleted = RunGuarded(ranges, waitThenAddUp);
    });
    while (!soundRunStarted)
        std::this_thread::yield();
    Sum vanished{static_cast<const unsigned char*>(shrinkingBuffer), Size, 0};
    // EXPECT, not ASSERT: returning here would leave the sound thread waiting for faultTaken and
    // destroy it unjoined, which ends the program.
    EXPECT_FALSE(RunGuarded(ranges, vanished));
    faultTaken = true;
    // Has to come before the checks, as soundCompleted and soundSum are not atomic, and before the
    // buffers are freed.
    soundThread.join();

    EXPECT_TRUE(soundCompleted);
    EXPECT_EQ(soundSum.total, Size);
    FreeFileBuffer(soundBuffer);
    FreeFileBuffer(shrinkingBuffer);
    FileClose(soundHandle);
    FileClose(shrinkingHandle);
}

}  // namespace
