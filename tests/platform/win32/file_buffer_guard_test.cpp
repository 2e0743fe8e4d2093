#include "platform/file_buffer.h"
#include "platform/run_time.h"

#include "tests/platform/win32/outside_change.h"
#include "tests/temp_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// What the system raises when a page of a mapped file cannot be read in:
// the address is the second parameter.
void RaiseInPageError(const void* address)
{
    const ULONG_PTR parameters[] = {0, reinterpret_cast<ULONG_PTR>(address), static_cast<ULONG_PTR>(0xC000020C)};
    RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 3, parameters);
}

TEST(RunGuarded, TurnsAnInPageErrorInsideTheRangesIntoAFailedRun)
{
    char first[64] = {};
    char second[64] = {};
    const MemoryRange ranges[] = {{first, sizeof first}, {second, sizeof second}};
    bool after = false;
    auto faultInSecond = [&] {
        RaiseInPageError(second + 63);
        after = true;
    };
    EXPECT_FALSE(RunGuarded(ranges, faultInSecond));
    EXPECT_FALSE(after);

    // The guard is sound again afterwards, for work that ends and for a second fault.
    int runs = 0;
    auto count = [&] { ++runs; };
    EXPECT_TRUE(RunGuarded(ranges, count));
    EXPECT_EQ(runs, 1);
    auto faultInFirst = [&] { RaiseInPageError(first); };
    EXPECT_FALSE(RunGuarded(ranges, faultInFirst));
}

std::atomic<int> foreignInPageErrors = 0;

LONG CALLBACK CountForeignInPageError(EXCEPTION_POINTERS* exception)
{
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_IN_PAGE_ERROR)
        return EXCEPTION_CONTINUE_SEARCH;
    ++foreignInPageErrors;
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(RunGuarded, LeavesFaultsOutsideTheRangesToTheHandlersAfterIt)
{
    void* counting = AddVectoredExceptionHandler(0, CountForeignInPageError);
    char guarded[16] = {};
    char elsewhere[16] = {};
    const MemoryRange ranges[] = {{guarded, sizeof guarded}};
    auto faultElsewhere = [&] {
        RaiseInPageError(guarded + sizeof guarded);  // just past the range
        RaiseInPageError(elsewhere);
    };
    EXPECT_TRUE(RunGuarded(ranges, faultElsewhere));
    EXPECT_EQ(foreignInPageErrors, 2);

    // Outside any guarded run, even the range's own addresses are not ours.
    RaiseInPageError(guarded);
    EXPECT_EQ(foreignInPageErrors, 3);
    RemoveVectoredExceptionHandler(counting);
}

// Each thread's fault ends only its own run, even while another thread's
// guarded run goes on.
TEST(RunGuarded, EndsOnlyTheRunOfTheThreadWithTheInPageError)
{
    char sound[16] = {};
    char failing[16] = {};
    const MemoryRange ranges[] = {{sound, sizeof sound}, {failing, sizeof failing}};
    std::atomic<bool> soundRunStarted = false;
    std::atomic<bool> faultTaken = false;
    bool soundCompleted = false;
    std::thread soundThread([&] {
        auto waitForTheFault = [&] {
            soundRunStarted = true;
            while (!faultTaken)
                std::this_thread::yield();
        };
        soundCompleted = RunGuarded(ranges, waitForTheFault);
    });
    while (!soundRunStarted)
        std::this_thread::yield();
    auto fault = [&] { RaiseInPageError(failing); };
    EXPECT_FALSE(RunGuarded(ranges, fault));
    faultTaken = true;
    soundThread.join();
    EXPECT_TRUE(soundCompleted);
}

}  // namespace
