#include "platform/threads.h"

#include <atomic>

namespace {

// Kept without a lock or a guard, which a child forked meanwhile would find
// held: two threads may both count.
std::atomic<unsigned> keptProcessors{0};

}  // namespace

unsigned ProcessorsToShareWith()
{
    unsigned counted = keptProcessors.load(std::memory_order_relaxed);
    if (counted == 0) {
        counted = UsableProcessorCount();
        keptProcessors.store(counted, std::memory_order_relaxed);
    }
    return counted;
}
