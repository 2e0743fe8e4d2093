#include "platform/file_buffer.h"

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <mutex>

namespace {

// The guarded run of each thread, if any: a fault is only ever answered
// with a jump on the thread that took it.
struct GuardedRun {
    std::span<const MemoryRange> ranges;
    sigjmp_buf resume;
};
thread_local GuardedRun* currentRun = nullptr;

// The handler is installed while any thread runs guarded work.
std::mutex installMutex;
int guardedThreads = 0;
struct sigaction previousAction {};

bool IsGuarded(const GuardedRun& run, const void* address)
{
    auto at = reinterpret_cast<std::uintptr_t>(address);
    for (const MemoryRange& range : run.ranges) {
        auto start = reinterpret_cast<std::uintptr_t>(range.start);
        if (at >= start && at - start < range.length)
            return true;
    }
    return false;
}

void OnBusError(int signal, siginfo_t* info, void* machineContext)
{
    GuardedRun* run = currentRun;
    if (run != nullptr && info != nullptr && info->si_code > 0 && IsGuarded(*run, info->si_addr))
        siglongjmp(run->resume, 1);

    // Not ours: the handler that was there before decides.
    if (previousAction.sa_flags & SA_SIGINFO) {
        previousAction.sa_sigaction(signal, info, machineContext);
    } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
    } else {
        // Default action: die of it, once this handler returns and unblocks it.
        sigaction(SIGBUS, &previousAction, nullptr);
        raise(signal);
    }
}

bool StartGuarding()
{
    std::lock_guard lock(installMutex);
    if (guardedThreads == 0) {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGBUS, &action, &previousAction) != 0)
            return false;
    }
    ++guardedThreads;
    return true;
}

void StopGuarding()
{
    std::lock_guard lock(installMutex);
    if (--guardedThreads == 0)
        sigaction(SIGBUS, &previousAction, nullptr);
}

}  // namespace

bool RunGuardedCall(std::span<const MemoryRange> ranges, void (*call)(void*), void* context)
{
    if (currentRun != nullptr)
        return false;  // one guarded run per thread at a time
    if (!StartGuarding())
        return false;

    GuardedRun run{ranges, {}};
    bool completed = false;
    // Saving the signal mask: the jump leaves the handler, where SIGBUS is blocked.
    if (sigsetjmp(run.resume, 1) == 0) {
        currentRun = &run;
        call(context);
        completed = true;
    }
    currentRun = nullptr;
    StopGuarding();
    return completed;
}
