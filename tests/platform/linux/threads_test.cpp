/*
 * Checks the processor count against the affinity mask, and that worker threads run their call
 * with the given context on a thread other than the caller's, finished once joined.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <vector>

namespace {

TEST(UsableProcessorCount, IsAtLeastOneAndAtMostTheAffinity)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // The count may be below the mask's but never above it, as a thread cannot run on processors
    // outside its affinity.
    unsigned count = UsableProcessorCount();
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, static_cast<unsigned>(CPU_COUNT(&set)));
}

TEST(StartWorkerThread, RunsTheCallOnAThreadOfItsOwnUntilJoined)
{
    struct Work {
        std::atomic<int> ran{0};
        pthread_t caller = pthread_self();
        std::atomic<bool> elsewhere{true};
    } work;
    // Sized once, so no WorkerThread moves in memory between its start and its join.
    std::vector<WorkerThread> threads(8);
    for (WorkerThread& thread : threads) {
        thread.run = [](void* context) {
            auto* shared = static_cast<Work*>(context);
            if (pthread_equal(pthread_self(), shared->caller))
                shared->elsewhere = false;
            // Eight threads share this counter, so it is atomic; a plain one could lose counts.
            ++shared->ran;
        };
        thread.context = &work;
        ASSERT_TRUE(StartWorkerThread(thread));
    }
    for (WorkerThread& thread : threads)
        JoinWorkerThread(thread);
    EXPECT_EQ(work.ran.load(), 8);
    EXPECT_TRUE(work.elsewhere.load());
}

}  // namespace
