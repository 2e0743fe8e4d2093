/*
 * Works out afresh at each call how many bytes may be copied into memory, from what the system
 * reports as available and the process's own limit; FileRead fails with TooLarge beyond it.
 */
#include "platform/linux/memory_limit.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// MemAvailable counts the page cache the kernel can drop; without
// /proc/meminfo only the free pages are known.
std::int64_t AvailableMemory()
{
    std::ifstream meminfo("/proc/meminfo");
    const std::string key = "MemAvailable:";
    for (std::string line; std::getline(meminfo, line);) {
        if (line.compare(0, key.size(), key) == 0)
            return std::strtoll(line.c_str() + key.size(), nullptr, 10) * 1024;  // in kB
    }
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    // Zero makes the whole limit zero, so FileRead then refuses to copy even one byte.
    if (pages < 0 || pageSize < 0)
        return 0;
    return static_cast<std::int64_t>(pages) * pageSize;
}

}  // namespace

std::int64_t ReadableMemoryLimit()
{
    // Divided first, so the product cannot overflow: 1003 bytes give 250 * 3 = 750.
    std::int64_t limit = AvailableMemory() / 4 * 3;
    struct rlimit addressSpace {};
    // Capped before the cast, since a larger rlim_t would turn negative and win the outer min.
    if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY)
        limit = std::min<std::int64_t>(limit, static_cast<std::int64_t>(std::min<rlim_t>(
                                                  addressSpace.rlim_cur, std::numeric_limits<std::int64_t>::max())));
    return limit;
}
