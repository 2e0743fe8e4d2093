#include "platform/file_buffer.h"

#include "platform/internal/read_guard.h"

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <pthread.h>

namespace {

// The guarded run of each thread, if any: a fault is only ever answered
// with a jump on the thread that took it.
struct GuardedRun {
    std::span<const MemoryRange> ranges;
    sigjmp_buf resume;
};
thread_local GuardedRun* currentRun = nullptr;

struct sigaction previousAction {};

void OnBusError(int signal, siginfo_t* info, void* machineContext)
{
    GuardedRun* run = currentRun;
    if (run != nullptr && info != nullptr && info->si_code > 0 &&
        InRanges(run->ranges, reinterpret_cast<std::uintptr_t>(info->si_addr)))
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

// A child forked while another thread took or gave back the handler would
// find the portable half's lock held forever.
const bool forkHandled =
    pthread_atfork(LockGuardingForFork, UnlockGuardingAfterFork, ForgetOtherGuardedRunsInChild) == 0;

}  // namespace

bool AddFaultHandler()
{
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &previousAction) == 0;
}

void RemoveFaultHandler() { sigaction(SIGBUS, &previousAction, nullptr); }

bool RunUntilFault(std::span<const MemoryRange> ranges, void (*call)(void*), void* context)
{
    GuardedRun run{ranges, {}};
    bool completed = false;
    // Saving the signal mask: the jump leaves the handler, where SIGBUS is blocked.
    if (sigsetjmp(run.resume, 1) == 0) {
        currentRun = &run;
        call(context);
        completed = true;
    }
    currentRun = nullptr;
    return completed;
}
