/*
 * Works out how many processors this process may use, and runs workers on pthreads.
 * UsableProcessorCount takes the smaller of the affinity mask's count and the tightest CPU quota
 * among the control groups, unified and legacy, where 0 stands for no quota. A quota that cannot
 * be read sets no bound, and the result is at least 1. A worker gets its function and context
 * through its WorkerThread, which also keeps the handle that the join needs.
 */
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

unsigned AffinityCount()
{
    // Large enough for any machine; the kernel says when the set is too small.
    for (int processors = 1024; processors <= (1 << 16); processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (set == nullptr)
            break;
        std::size_t size = CPU_ALLOC_SIZE(processors);
        // A failed call gives -1, which passes both tests below and leads to a retry with a set
        // twice as large, up to 65536 processors.
        int count = sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : -1;
        CPU_FREE(set);
        if (count > 0)
            return static_cast<unsigned>(count);
        if (count == 0)
            break;
    }
    return 1;
}

// The whole processors a quota of quota per period allows, rounded up, or 0
// when it sets no bound.
unsigned QuotaProcessors(double quota, double period)
{
    // A legacy quota of -1, which means unlimited, ends here as 0.
    if (quota <= 0 || period <= 0)
        return 0;
    // 150000 per 100000 is 1.5 and gives 2; 50000 per 100000 gives 1.
    return static_cast<unsigned>(std::max(1.0, std::ceil(quota / period)));
}

// The control group path of this process in the hierarchy that holds
// controller (empty for the unified hierarchy), or "" when there is none.
std::string ControlGroupPath(const std::string& controller, bool& found)
{
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    found = false;
    while (std::getline(groups, line)) {
        auto first = line.find(':');
        auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        std::string controllers = line.substr(first + 1, second - first - 1);
        // The unified hierarchy's line looks like 0::/group, with an empty controller list. The
        // added commas make only whole names match: cpu is found in cpu,cpuacct but not in cpuset.
        bool matches = controller.empty() ? line.compare(0, first, "0") == 0 && controllers.empty()
                                          : ("," + controllers + ",").find("," + controller + ",") != std::string::npos;
        if (matches) {
            found = true;
            return line.substr(second + 1);
        }
    }
    return {};
}

// Every folder from the group's own up to the hierarchy's root: a parent's
// quota bounds its children too.
std::vector<std::string> GroupAndParents(const std::string& mount, std::string path)
{
    std::vector<std::string> folders;
    while (true) {
        // For /a/b this adds mount/a/b, mount/a and mount/ in turn, then stops.
        folders.push_back(mount + path);
        if (path.empty() || path == "/")
            break;
        auto slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    return folders;
}

unsigned QuotaBound()
{
    unsigned bound = 0;
    auto take = [&bound](unsigned processors) {
        // The smallest bound wins and a 0 is skipped: 4, then 0, then 2 leaves 2.
        if (processors > 0)
            bound = bound == 0 ? processors : std::min(bound, processors);
    };

    bool found = false;
    std::string unified = ControlGroupPath("", found);
    if (found) {
        for (const std::string& folder : GroupAndParents("/sys/fs/cgroup", unified)) {
            std::ifstream limit(folder + "/cpu.max");
            std::string quota;
            double period = 0;
            if (limit >> quota >> period && quota != "max")
                take(QuotaProcessors(std::strtod(quota.c_str(), nullptr), period));
        }
    }
    std::string legacy = ControlGroupPath("cpu", found);
    if (found) {
        for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
            for (const std::string& folder : GroupAndParents(mount, legacy)) {
                double quota = 0;
                double period = 0;
                std::ifstream quotaFile(folder + "/cpu.cfs_quota_us");
                std::ifstream periodFile(folder + "/cpu.cfs_period_us");
                if (quotaFile >> quota && periodFile >> period)
                    take(QuotaProcessors(quota, period));
            }
        }
    }
    return bound;
}

}  // namespace

unsigned UsableProcessorCount()
{
    unsigned processors = AffinityCount();
    unsigned quota = QuotaBound();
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

// The new thread is given the address of thread, so that object must stay alive and in place until
// the join. The worker may run before handle is stored, so run must not rely on it. After false
// there is nothing to join.
bool StartWorkerThread(WorkerThread& thread)
{
    pthread_t handle{};
    if (pthread_create(&handle, nullptr, RunWorkerThread, &thread) != 0)
        return false;
    thread.handle = static_cast<std::uintptr_t>(handle);
    return true;
}

void JoinWorkerThread(WorkerThread& thread) { pthread_join(static_cast<pthread_t>(thread.handle), nullptr); }
