/*
 * Checks that the work runs on another thread, the ending callback follows it there even after a
 * throw, and the exception waits for RethrowFailure. The callbacks write plain locals, so Join
 * must come before they are read.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

TEST(WorkerCall, RunsTheWorkElsewhereThenEndedAndKeepsWhatItThrew)
{
    std::thread::id caller = std::this_thread::get_id();
    std::thread::id workedOn;
    std::thread::id endedOn;
    bool endedAfterWork = false;
    auto work = [&] {
        workedOn = std::this_thread::get_id();
        throw std::runtime_error("work failed");
    };
    auto ended = [&] {
        endedOn = std::this_thread::get_id();
        endedAfterWork = workedOn == endedOn;
    };
    WorkerCall worker(work, ended);
    ASSERT_TRUE(worker.Start());
    worker.Join();
    EXPECT_NE(workedOn, caller);
    EXPECT_TRUE(endedAfterWork);
    EXPECT_THROW(worker.RethrowFailure(), std::runtime_error);
}

TEST(WorkerCall, WorkThatReturnsLeavesNothingToRethrow)
{
    int ran = 0;
    // The order shows in the result: (0 + 1) * 10 is 10, the reverse would give 1.
    WorkerCall worker([&] { ++ran; }, [&] { ran *= 10; });
    ASSERT_TRUE(worker.Start());
    worker.Join();
    EXPECT_EQ(ran, 10);
    EXPECT_NO_THROW(worker.RethrowFailure());
}

}  // namespace
