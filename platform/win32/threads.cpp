/*
 * Counts the processors the process may use and runs workers on Win32 threads. StartWorkerThread
 * stores the handle in the caller's WorkerThread, where JoinWorkerThread finds it, so that object
 * must outlive the thread and be joined once.
 */
#include "platform/threads.h"

#include <windows.h>

#include <bit>
#include <cstdint>

unsigned UsableProcessorCount()
{
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    unsigned count = 0;
    // The processors of the process's group that it may be scheduled on.
    if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask))
        count = static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(processMask)));
    // The mask is also 0 when the process has threads in several processor groups.
    if (count == 0)
        count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);

    // A job's hard cap on CPU time, in hundredths of a percent of all processors.
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
    // The null handle asks about the job this process runs in; without one the call fails and no
    // cap applies.
    if (QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate, nullptr) &&
        (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) &&
        (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP)) {
        unsigned all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
        // Rounded up: a rate of 2500 on 6 processors gives (15000 + 9999) / 10000 = 2.
        unsigned capped = static_cast<unsigned>((static_cast<std::uint64_t>(rate.CpuRate) * all + 9999) / 10000);
        if (capped < count)
            count = capped;
    }
    return count > 0 ? count : 1;
}

namespace {

DWORD WINAPI RunWorkerThread(LPVOID thread)
{
    auto* worker = static_cast<WorkerThread*>(thread);
    worker->run(worker->context);
    return 0;
}

}  // namespace

bool StartWorkerThread(WorkerThread& thread)
{
    HANDLE handle = CreateThread(nullptr, 0, RunWorkerThread, &thread, 0, nullptr);
    if (handle == nullptr)
        return false;
    thread.handle = reinterpret_cast<std::uintptr_t>(handle);
    return true;
}

void JoinWorkerThread(WorkerThread& thread)
{
    auto handle = reinterpret_cast<HANDLE>(thread.handle);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}
