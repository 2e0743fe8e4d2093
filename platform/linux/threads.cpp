/*
 * Counts the processors open to this process, within its CPU quota, and runs a caller's
 * WorkerThread on a pthread. A successful start stores the handle that the join needs.
 */
#include "platform/threads.h"

#include "platform/linux/threads_quota.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace {

unsigned AffinityCount()
{
    // Large enough for any machine; the kernel says when the set is too small.
    for (int processors = 1024; processors <= (1 << 16); processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (set == nullptr)
            break;
        std::size_t size = CPU_ALLOC_SIZE(processors);
        // A failed call gives -1, which doubles the set and tries again: 1024, 2048, up to 65536.
        int count = sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : -1;
        CPU_FREE(set);
        if (count > 0)
            return static_cast<unsigned>(count);
        if (count == 0)
            break;
    }
    return 1;
}

}  // namespace

unsigned UsableProcessorCount()
{
    unsigned processors = AffinityCount();
    // A quota cannot make one processor fewer.
    if (processors <= 1)
        return 1;
    unsigned quota = QuotaBoundFrom("/proc/self/cgroup", "/sys/fs/cgroup");
    // With 8 processors, a quota of 3 gives 3, and 0 (no bound) leaves 8.
    return std::max(1u, quota > 0 ? std::min(processors, quota) : processors);
}

namespace {

void* RunWorkerThread(void* thread)
{
    auto* worker = static_cast<WorkerThread*>(thread);
    worker->run(worker->context);
    return nullptr;
}

}  // namespace

bool StartWorkerThread(WorkerThread& thread)
{
    pthread_t handle{};
    // The new thread reads run and context through this address, perhaps before handle is stored,
    // so the object must stay alive meanwhile.
    if (pthread_create(&handle, nullptr, RunWorkerThread, &thread) != 0)
        return false;
    thread.handle = static_cast<std::uintptr_t>(handle);
    return true;
}

void JoinWorkerThread(WorkerThread& thread) { pthread_join(static_cast<pthread_t>(thread.handle), nullptr); }
